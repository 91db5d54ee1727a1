// What a flashcheck run found, as one plain record: the checks fill it step by step, and the two
// renderers show it, as text (text_report.h) or as one JSON object (json_report.h). Nothing here
// prints; a part is present once its step has run, so that a run that fails half-way shows what
// it found up to the failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_map.h"
#include "chunk_table.h"
#include "common/dfu_format.h"
#include "common/error_frame.h"
#include "common/raise_error.h"
#include "dfu_reader.h"
#include "hex_input.h"
#include "input_type.h"
#include "memory_image.h"

// The input types (input_type.h), as --type names them (input_type_word) and as the report
// shows them (input_type_name).
const char *input_type_name(InputType kind);
const char *input_type_word(InputType kind);

// One step of the checks and how it ended. A step that fails ends the run.
struct CheckStep {
    enum class Result { passed, failed, not_checked };
    const char *name;   // "frame and image CRC", "descriptor", "chunk table", "chunk CRCs",
                        // "SHA-256", "records", "sections", "comparison"
    Result result;
    std::string error;  // the failure's text
};

// A key file named in the report (never the key).
struct KeyName {
    std::string file;
    uint32_t check_value;
};

// The key the input was checked with (key_choice.h).
struct KeyChoice {
    struct Tried {
        KeyName key;
        bool opens;  // known only when several keys were tried
    };
    std::vector<Tried> keys;       // every key given, in order
    bool several = false;          // several keys: tried on the input in order
    size_t tried = 0;              // how many were tried (up to the first that opens)
    std::optional<size_t> chosen;  // none: no key opens the input (the check then fails)
};

// A DFU image, step by step.
struct DfuReport {
    ImageHeader header;
    bool frame_passed = false;                  // sizes, format word, image CRC
    std::optional<ImageDescriptor> descriptor;  // decrypted and checked
    struct Payload {                            // the chunk table read
        bool compressed;
        uint64_t stored_size;
        uint64_t sequence_size;  // inflated when compressed
        bool reproducible;
    };
    std::optional<Payload> payload;
    ChunkTable chunks;                    // the chunk table, the reader's only copy
    std::vector<AddressRange> segments;   // the stretches the chunks cover, merged
    uint64_t total_bytes = 0;             // bytes in the segments
    std::vector<AddressRange> differing;  // where overlapping chunks write different values
};

// A sealed file.
struct SealedReport {
    std::string iv;  // 32 hex digits
    // Without a key: the range of sizes the file's length allows.
    uint64_t least_size = 0;
    uint64_t most_size = 0;
    // With a key, once the digest matched.
    std::optional<uint64_t> content_size;
    bool reproducible = false;
};

// An Intel HEX or S-record file, once its records are read.
struct HexReport {
    std::vector<HexRecordCount> records;
    std::optional<uint32_t> start_address;
    uint64_t data_bytes = 0;
    std::vector<AddressRange> ranges;     // the memory's runs
    uint64_t total_bytes = 0;
    std::vector<std::string> warnings;    // about the file (hex_input.h)
    std::vector<AddressRange> differing;  // where records write different values
};

// A linked ELF file, once its headers are read.
struct ElfReport {
    unsigned class_bits = 0;  // 32 or 64
    bool big_endian = false;
    unsigned machine = 0;     // e_machine
    uint64_t entry = 0;       // e_entry, as written
    bool from_segments = false;  // no section table: the pieces are loadable segments
    struct Section {
        std::string name;  // ".text", or "segment 2" (from_segments)
        uint32_t load_address;
        uint32_t size;
    };
    std::vector<Section> sections;        // the content, in section table order
    std::vector<AddressRange> ranges;     // the memory's runs
    uint64_t total_bytes = 0;
    std::vector<AddressRange> differing;  // where sections write different values
};

// The comparison with the sections, once begun.
struct ComparisonReport {
    std::vector<std::string> without_end;  // Intel HEX sections without an end-of-file record
    bool done = false;                     // every section read and compared
    uint64_t differing = 0;                // addresses in disagreement
    std::vector<MapMismatch> first;        // the lowest of them
};

// The output file written.
struct OutputReport {
    std::string file;
    const char *format;  // "ihex", "srec", "bin", or "original bytes"
    uint64_t bytes;
};

// The input's detached signature (common/signature.h), checked before anything else.
struct SignatureReport {
    enum class Status { good, bad, missing, unchecked };
    Status status;
    std::string file;                  // the signature file
    std::optional<uint64_t> file_size;  // bad: a file of the wrong size, read up to 65 bytes
    std::string key_id;                // good: the key that made it
    std::string key_file;              // good: that key's public key file
};
// "good", "bad", "missing", "unchecked".
const char *signature_status_word(SignatureReport::Status status);
// The error that ends a run whose signature is bad or missing, public keys given.
std::string signature_failure(const SignatureReport &signature);

// The end of a run without a key: what was checked and what could not be.
struct NoKeyEnding {
    const char *checked;    // "Header passed", "Size and IV read"
    const char *unchecked;  // what only the key would check
};

struct CheckReport {
    size_t text_keys = 0;  // key files that hold text (each a warning)
    std::vector<std::string> option_warnings;  // about the command line (octal section addresses)
    struct Input {
        std::string file;
        int64_t size;
    };
    std::optional<Input> input;
    std::optional<SignatureReport> signature;  // public keys given, or a signature beside the input
    std::optional<uint32_t> key_check_value;  // with exactly one key
    std::optional<InputType> kind;
    bool kind_recognised = false;
    bool no_key = false;  // checked without a key: what is in the clear
    // A good signature over the whole input from the public key given: it vouches for the
    // contents that no key could open.
    bool signature_verified = false;
    std::vector<CheckStep> checks;
    std::optional<KeyChoice> key;
    std::optional<DfuReport> dfu;
    std::optional<SealedReport> sealed;
    std::optional<HexReport> hex;
    std::optional<ElfReport> elf;
    std::optional<ComparisonReport> comparison;
    std::optional<OutputReport> output;
    std::optional<NoKeyEnding> no_key_ending;
    std::optional<RunError> failure;  // what ended the run, when not its end
};

// Whether the run verified the whole contents, the one place that decides between exit status 0
// and 3 (and the JSON verdict "passed" or "not checked") once every check that ran passed: the
// contents were opened with a key and checked, or a good signature vouches for them. A hex file
// is all in the clear and counts as verified.
bool contents_verified(const CheckReport &report);

// The run's exit status from what the report holds: 1 when the signature is bad or missing with
// public keys given (its failure is then noted in the report when nothing else failed), else by
// the failure (1 a check failed, 2 the check could not run), else 0 when the contents were
// verified and 3 when they were not.
int settle_exit_status(CheckReport &report);

// The magic as text: printable ASCII as it is, every other byte (and the backslash) as \xNN.
std::string printable_magic(const std::array<char, 8> &magic);
// The BCD version as "1.20".
std::string version_text(uint16_t version);

// Runs one step of the checks and notes how it ended in `report`; a CheckFailure goes on to end
// the run (any other error ends it without a note).
template <typename Step>
void run_check(CheckReport &report, const char *name, Step step) {
    try {
        step();
    } catch (const CheckFailure &failure) {
        report.checks.push_back({name, CheckStep::Result::failed, failure.what()});
        throw;
    }
    report.checks.push_back({name, CheckStep::Result::passed, {}});
}

// How the report names a piece of an ELF file: "section '.text'", or "segment 2".
std::string elf_section_name(const ElfReport &elf, const ElfReport::Section &section);

// The warning texts of the report, without the "WARNING: " mark, each in one place for both
// renderers. `name` is the file name as the renderer shows it.
// `writer` names what wrote the bytes: "chunk", "record" or "section".
std::string differing_warning(const AddressRange &range, const char *writer);
std::string without_end_warning(const std::string &name);
