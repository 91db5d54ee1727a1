// flashcheck: opens, verifies and compares what flashwrap and sealfile write, and the Intel HEX
// and S-record files the suite reads and writes.
//
// The run: banner, command line, key files, input file; then the checks of the input's type,
// each reported as it passes; then the comparison with sections and the output file, both only
// after every check passed. Exit status: 0 when everything checks out (and matches), or when
// without a key what could be checked passed; 1 when a check ran and failed; 2 when the check
// could not run (command line, unreadable file). With --json the same run prints one JSON object
// instead (json_report.h).

#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "byte_map.h"
#include "byte_source.h"
#include "common/command_line.h"
#include "common/error_frame.h"
#include "common/file.h"
#include "common/input_section.h"
#include "common/key_file.h"
#include "common/key_memory.h"
#include "common/program_notice.h"
#include "common/program_start.h"
#include "common/raise_error.h"
#include "common/sealed_format.h"
#include "common/standard_output.h"
#include "content_output.h"
#include "dfu_reader.h"
#include "hex_input.h"
#include "input_type.h"
#include "json_report.h"
#include "key_check_value.h"
#include "key_choice.h"
#include "memory_image.h"
#include "reproducible.h"
#include "sealed_reader.h"
#include "section_content.h"

namespace {

constexpr int EXIT_CHECK_FAILED = 1;
constexpr int EXIT_CANNOT_CHECK = 2;

// The input types, as --type names them and as the report shows them.
enum class Kind { dfu, sealed, ihex, srec };

const char *kind_name(Kind kind) {
    switch (kind) {
    case Kind::dfu: return "DFU image";
    case Kind::sealed: return "sealed file";
    case Kind::ihex: return "Intel HEX file";
    case Kind::srec: return "S-record file";
    }
    return "";
}

const char *kind_word(Kind kind) {
    switch (kind) {
    case Kind::dfu: return "dfu";
    case Kind::sealed: return "sealed";
    case Kind::ihex: return "ihex";
    case Kind::srec: return "srec";
    }
    return "";
}

struct CheckSettings {
    std::string input_file;
    std::vector<std::string> key_files;     // tried in this order; none: what is in the clear
    std::optional<Kind> type;               // none: recognise it
    std::string output_file;                // empty: no output
    std::optional<OutputFormat> format;     // --format, over the output's extension
    std::optional<uint8_t> fill;            // --fill
    bool compare = false;
    bool json = false;
    std::list<InputSection> sections;
};

void register_options(CommandLine &command_line) {
    command_line.add_option("--help", "Print this help screen");
    command_line.add_option("--input <input file>",
                            "Specify the DFU image, sealed file, Intel HEX or S-record file to check");
    command_line.add_option("--key <AES key file>",
                            "Specify an AES key file; give several to find the one that opens the input");
    command_line.add_option("--type <dfu|sealed|ihex|srec>",
                            "Specify the input type instead of recognising it");
    command_line.add_option("--output <output file>",
                            "Write the content (.hex .ihex .ihx, .srec .s19 .s28 .s37 .mot .s, .bin)");
    command_line.add_option("--format <ihex|srec|bin>", "Specify the output format instead of the extension");
    command_line.add_option("--fill <byte>", "Specify the gap byte of a binary output (default 0xFF)");
    command_line.add_option("--compare", "Compare the content with the sections given");
    command_line.add_option("--section <input file name> <section address>",
                            "Specify a section to compare with, as for flashwrap");
    command_line.add_option("--json", "Print the report as one JSON object");
}

void read_options(CommandLine &command_line, CheckSettings &settings) {
    NullArgumentParser help;
    if (command_line.get_option("--help", "", help, false)) {
        command_line.print_usage();
        throw 0u;
    }

    StringArgumentParser input(&settings.input_file);
    if (!command_line.get_option("--input", "", input, false))
        throw CommandLineException("--input", "missing input file");

    std::string key_file;
    StringArgumentParser key(&key_file);
    while (command_line.get_option("--key", "", key, true)) settings.key_files.push_back(key_file);

    std::string type;
    StringArgumentParser type_parser(&type);
    if (command_line.get_option("--type", "", type_parser, false)) {
        for (Kind kind : {Kind::dfu, Kind::sealed, Kind::ihex, Kind::srec})
            if (type == kind_word(kind)) settings.type = kind;
        if (!settings.type)
            throw CommandLineException("--type", "unknown input type (dfu, sealed, ihex or srec)");
    }

    NullArgumentParser json;
    settings.json = command_line.get_option("--json", "", json, false);

    // The JSON report owns standard output; otherwise an output there takes it over and the
    // report moves to standard error (standard_output.h).
    StringArgumentParser output(&settings.output_file);
    if (command_line.get_option("--output", "", output, false)) {
        if (settings.json && is_standard_output(settings.output_file.c_str()))
            throw CommandLineException("--output", "standard output carries the JSON report");
        move_report_off_output(settings.output_file.c_str());
    }

    std::string format;
    StringArgumentParser format_parser(&format);
    if (command_line.get_option("--format", "", format_parser, false)) {
        if (format == "ihex")
            settings.format = OutputFormat::intel_hex;
        else if (format == "srec")
            settings.format = OutputFormat::s_records;
        else if (format == "bin")
            settings.format = OutputFormat::binary;
        else
            throw CommandLineException("--format", "unknown output format (ihex, srec or bin)");
        if (settings.output_file.empty())
            throw CommandLineException("--format", "an output format needs --output");
    }

    uint32_t fill = 0;
    UnsignedArgumentParser fill_parser(&fill, 0);
    if (command_line.get_option("--fill", "", fill_parser, false)) {
        if (fill > 0xFF) throw CommandLineException("--fill", "the gap byte must be 0 to 0xFF");
        settings.fill = static_cast<uint8_t>(fill);
    }

    NullArgumentParser compare;
    settings.compare = command_line.get_option("--compare", "", compare, false);

    InputSection section_option;
    SectionArgumentParser section(&section_option);
    while (command_line.get_option("--section", "", section, true))
        settings.sections.push_back(section_option);
    if (settings.compare && settings.sections.empty())
        throw CommandLineException("--compare", "missing sections to compare with");
    if (!settings.compare && !settings.sections.empty())
        throw CommandLineException("--section", "sections are compared only with --compare");

    command_line.check_unused();
}

// The output's format, from --format or the output's extension, and --fill; checked against the
// input's type once that is known. A sealed file's output is its original bytes, in no format.
OutputSettings output_settings(const CheckSettings &settings, Kind kind) {
    if (kind == Kind::sealed) {
        if (settings.format)
            throw CommandLineException("--format", "a sealed file's output is its original bytes");
        if (settings.fill) throw CommandLineException("--fill", "a sealed file's output has no gaps");
        return {};
    }
    std::optional<OutputSettings> chosen = output_settings_for(settings.output_file);
    if (settings.format) {
        if (!chosen || chosen->format != *settings.format) chosen = OutputSettings{};
        chosen->format = *settings.format;
    }
    if (!chosen)
        throw CommandLineException(
            "--output", (std::string("unknown output file extension; use one of ") +
                         OUTPUT_EXTENSIONS + ", or --format")
                            .c_str());
    if (settings.fill) {
        if (chosen->format != OutputFormat::binary)
            throw CommandLineException("--fill", "the gap byte is for binary outputs only");
        chosen->fill = *settings.fill;
    }
    return *chosen;
}

const char *format_word(const OutputSettings &output) {
    switch (output.format) {
    case OutputFormat::intel_hex: return "ihex";
    case OutputFormat::s_records: return "srec";
    case OutputFormat::binary: return "bin";
    }
    return "";
}

// No DFU image (20 + a 32-bit size) or sealed file (48 + the 16-byte rounded 32-bit size field
// and its data) can be longer; a larger input is refused before it is read. A hex file of a full
// 4 GiB address space is about as long again as twice its data: the same bound leaves room for
// any file a firmware holds.
constexpr int64_t MAX_INPUT_SIZE = 48 + 0x100000000LL + 16;

// The whole input, for a hex file (text, read whole by its reader).
std::vector<uint8_t> read_whole(ByteSource &input) {
    std::vector<uint8_t> bytes(static_cast<size_t>(input.size()));
    if (!bytes.empty()) input.read(0, bytes.data(), bytes.size());
    return bytes;
}

// The input's type by its content: a DFU image by its size field and CRC, a hex file by its
// first record, a sealed file by its size, then a damaged DFU image (input_type.h).
std::optional<Kind> recognise(ByteSource &input) {
    if (looks_like_dfu_image(input)) return Kind::dfu;
    uint8_t start[4096];  // the first line decides whether it is a hex file
    const size_t length = static_cast<size_t>(std::min<uint64_t>(sizeof start, input.size()));
    input.read(0, start, length);
    if (looks_like_hex_text({start, length}, HexTextFormat::intel_hex)) return Kind::ihex;
    if (looks_like_hex_text({start, length}, HexTextFormat::s_record)) return Kind::srec;
    const std::optional<InputType> type = recognise_input(input);
    if (!type) return std::nullopt;
    return *type == InputType::dfu ? Kind::dfu : Kind::sealed;
}

// The magic as text; bytes outside printable ASCII are shown as \xNN.
std::string printable(const std::array<char, 8> &magic) {
    std::string text;
    for (char c : magic) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

ReportJson range_json(const AddressRange &range) {
    return {{"start", range.start}, {"end", range.end - 1}, {"size", range.end - range.start}};
}

// Runs one step of the checks and notes its result in the report's "checks"; a failure goes on
// to end the run.
template <typename Step>
void run_check(ReportJson &report, const char *name, Step step) {
    try {
        step();
    } catch (const CheckFailure &failure) {
        report["checks"].push_back({{"check", name}, {"result", "failed"}, {"error", failure.what()}});
        throw;
    }
    report["checks"].push_back({{"check", name}, {"result", "passed"}});
}

void not_checked(ReportJson &report, const char *name) {
    report["checks"].push_back({{"check", name}, {"result", "not checked"}});
}

// The key files, read and held for the run, wiped when it ends.
class Keys {
public:
    explicit Keys(const std::vector<std::string> &files) : files_(files) {
        keys_.reserve(files.size());  // never moved: no copy is left behind unwiped
        for (const std::string &name : files) {
            File file(name.c_str(), "rb");
            keys_.push_back(read_key_file(file));
        }
    }
    ~Keys() {
        for (AesKey &key : keys_) wipe_key_material(key.data(), key.size());
    }
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;

    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    const AesKey &key(size_t index) const { return keys_[index]; }
    std::span<const AesKey> all() const { return keys_; }
    const std::string &file(size_t index) const { return files_[index]; }

    ReportJson json(size_t index) const {
        return {{"file", files_[index]}, {"check_value", hex_text(key_check_value(keys_[index]), 6)}};
    }

private:
    std::vector<std::string> files_;
    std::vector<AesKey> keys_;
};

// Picks the key to check with (key_choice.h). With one key that key, as always. With several:
// reports the key chosen, or when none opens the input, each key tried before the failure that
// the first one then meets.
template <typename Fit>
const AesKey &pick_key(const Keys &keys, Fit fit, ReportJson &report) {
    if (keys.size() == 1) {
        report["key"] = keys.json(0);
        return keys.key(0);
    }
    std::vector<KeyFit> fits;
    const size_t chosen = choose_key(keys.all(), fit, fits);
    report["keys_tried"] = ReportJson::array();
    for (size_t i = 0; i < fits.size(); ++i) {
        ReportJson tried = keys.json(i);
        tried["opens"] = fits[i] == KeyFit::opens;
        report["keys_tried"].push_back(tried);
    }
    if (chosen < keys.size()) {
        std::printf("\nKey file: '%s', key check value %06X (key %zu of %zu)", keys.file(chosen).c_str(),
                    key_check_value(keys.key(chosen)), chosen + 1, keys.size());
        report["key"] = keys.json(chosen);
        return keys.key(chosen);
    }
    for (size_t i = 0; i < keys.size(); ++i)
        std::printf("\nKey tried: '%s', key check value %06X", keys.file(i).c_str(),
                    key_check_value(keys.key(i)));
    report["key"] = nullptr;
    return keys.key(0);
}

// The chunk table, then the segments the chunks form and the totals. Returns whether chunks
// overlap.
bool print_memory_map(const DfuImage &image, ReportJson &report) {
    std::printf("\n\nChunk  Address    End        Length     CRC");
    std::vector<AddressRange> ranges;
    ranges.reserve(image.chunks().size());
    uint64_t written = 0;
    size_t index = 0;
    ReportJson &chunks = report["chunks"] = ReportJson::array();
    for (const ImageChunk &chunk : image.chunks()) {
        std::printf("\n%5zu  %08Xh  %08Xh  %08Xh  %s", index++, chunk.address,
                    chunk.address + chunk.length - 1, chunk.length, chunk.crc_ok ? "ok" : "BAD");
        chunks.push_back({{"address", chunk.address}, {"length", chunk.length},
                          {"crc", hex_text(chunk.crc)}, {"crc_ok", chunk.crc_ok}});
        ranges.push_back({chunk.address, uint64_t{chunk.address} + chunk.length});
        written += chunk.length;
    }
    std::printf("\n");
    const std::vector<AddressRange> segments = merge_ranges(std::move(ranges));
    uint64_t total = 0;
    ReportJson &json_ranges = report["ranges"] = ReportJson::array();
    for (const AddressRange &segment : segments) {
        std::printf("\nSegment at %08Xh to %08Xh, %" PRIu64 " bytes",
                    static_cast<uint32_t>(segment.start), static_cast<uint32_t>(segment.end - 1),
                    segment.end - segment.start);
        json_ranges.push_back(range_json(segment));
        total += segment.end - segment.start;
    }
    std::printf("\nTotal: %zu chunks in %zu segments, %" PRIu64 " bytes\n", image.chunks().size(),
                segments.size(), total);
    report["total_bytes"] = total;
    return written != total;
}

// Warns for each stretch where the input writes different values to the same addresses.
void warn_differing(const std::vector<AddressRange> &differing, const char *what) {
    for (const AddressRange &range : differing)
        std::printf("\nWARNING: %s write different values at %08Xh to %08Xh (%" PRIu64
                    " bytes); the later %s's bytes are loaded",
                    what, static_cast<uint32_t>(range.start), static_cast<uint32_t>(range.end - 1),
                    range.end - range.start, what[0] == 'c' ? "chunk" : "record");
    if (!differing.empty()) std::printf("\n");
}

// The memory the device ends up with: the chunks in image order, a later chunk winning where
// they overlap. Warns for each stretch where overlapping chunks write different values.
MemoryImage overlapping_content(const DfuImage &image) {
    MemoryImage content;
    std::vector<AddressRange> differing;
    for (const ImageChunk &chunk : image.chunks())
        content.write(chunk.address, image.chunk_data(chunk), &differing);
    warn_differing(merge_ranges(std::move(differing)), "chunks");
    return content;
}

// Compares the input's memory with flashcheck's own reading of the sections. `feed` adds every
// run of the input's memory to the comparison and the stretches it covers to the list.
template <typename Feed>
void compare_with_sections(std::list<InputSection> &sections, Feed feed, ReportJson &report) {
    std::printf("\nComparing with the sections");
    ByteMap expected;
    read_section_content(sections, expected);
    MapComparison comparison(expected);
    std::vector<AddressRange> runs;
    feed(comparison, runs);
    comparison.finish(merge_ranges(std::move(runs)));
    ReportJson &json = report["comparison"] = {{"matches", comparison.differing() == 0},
                                               {"differing_bytes", comparison.differing()},
                                               {"first_differences", ReportJson::array()}};
    if (comparison.differing() == 0) {
        std::printf("\nContent matches\n");
        return;
    }
    for (const MapMismatch &m : comparison.first()) {
        if (m.expected < 0)
            std::printf("\nDifference at %08Xh: no section gives it, found %02Xh instead of FFh",
                        m.address, m.found);
        else if (m.found < 0)
            std::printf("\nDifference at %08Xh: expected %02Xh, the image does not write it",
                        m.address, m.expected);
        else
            std::printf("\nDifference at %08Xh: expected %02Xh, found %02Xh", m.address, m.expected,
                        m.found);
        json["first_differences"].push_back(
            {{"address", m.address},
             {"expected", m.expected < 0 ? ReportJson(nullptr) : ReportJson(m.expected)},
             {"found", m.found < 0 ? ReportJson(nullptr) : ReportJson(m.found)}});
    }
    std::printf("\nBytes that differ: %" PRIu64, comparison.differing());
    raise_check_failure("the image content does not match the sections");
}

void compare_memory(std::list<InputSection> &sections, const MemoryImage &content,
                    ReportJson &report) {
    compare_with_sections(
        sections,
        [&](MapComparison &comparison, std::vector<AddressRange> &runs) {
            for (const Segment &segment : content.segments()) {
                comparison.add(segment.address, segment.data);
                runs.push_back({segment.address, segment.address + uint64_t{segment.data.size()}});
            }
        },
        report);
}

void write_output(const std::string &name, const char *format, uint64_t written, ReportJson &report) {
    std::printf("\nWrote %" PRIu64 " bytes to file '%s'\n", written, name.c_str());
    report["output"] = {{"file", name}, {"format", format}, {"bytes", written}};
}

void write_memory_output(const CheckSettings &settings, const OutputSettings &output,
                         const MemoryImage &content, ReportJson &report) {
    std::fflush(stdout);  // the report may share the output's file (2>&1): it comes first
    const uint64_t written = write_memory_file(content, output, settings.output_file);
    write_output(settings.output_file, format_word(output), written, report);
}

// The end of a run without a key: what could not be checked, and a last line that no one takes
// for a full pass.
void end_without_key(const char *checked, const char *unchecked, ReportJson &report) {
    std::printf("\nNot checked without a key: %s", unchecked);
    std::printf("\n\n%s; contents not checked (no key)\n\n", checked);
    report["verdict"] = std::string(checked) + "; contents not checked (no key)";
}

void check_dfu(CheckSettings &settings, ByteSource &file, const Keys &keys,
               const OutputSettings &output, ReportJson &report) {
    DfuImage image(file);
    const ImageHeader &header = image.header();
    std::printf("\nImage magic: %s", printable(header.magic).c_str());
    std::printf("\nImage firmware version: %X.%02X", header.version >> 8, header.version & 0xFF);
    std::printf("\nImage size: %u bytes after the header", header.size);
    char version[8];
    std::snprintf(version, sizeof version, "%X.%02X", header.version >> 8, header.version & 0xFF);
    report["header"] = {{"magic", printable(header.magic)},     {"version", version},
                        {"version_field", header.version},       {"format_word", header.format_word},
                        {"size", header.size},                   {"image_crc", hex_text(header.image_crc)}};

    if (keys.empty()) std::printf("\nKey: none, only what is in the clear is checked");
    run_check(report, "frame and image CRC", [&] { image.check_frame(); });
    std::printf("\nImage CRC: %08Xh ok", header.image_crc);

    if (keys.empty()) {
        for (const char *name : {"descriptor", "chunk table", "chunk CRCs"}) not_checked(report, name);
        end_without_key("Header passed",
                        "the descriptor (header CRC, flags), the chunk table and the chunk CRCs",
                        report);
        return;
    }
    const AesKey &key = pick_key(keys, [&](const AesKey &k) { return dfu_key_fit(file, k); }, report);
    run_check(report, "descriptor", [&] { image.decrypt(key.data()); });
    const ImageDescriptor &descriptor = image.descriptor();
    std::printf("\nHeader CRC: %08Xh ok", descriptor.header_crc);
    if (descriptor.chunk_size == 0)
        std::printf("\nChunk size: none, one chunk per segment");
    else
        std::printf("\nChunk size: %u bytes", descriptor.chunk_size);

    const bool content_needed = settings.compare || !settings.output_file.empty();
    run_check(report, "chunk table", [&] {
        image.read_chunks(content_needed ? DfuImage::ChunkData::keep : DfuImage::ChunkData::drop);
    });
    if (image.is_compressed())
        std::printf("\nCompression: ZLIB, %zu bytes inflate to %" PRIu64 " bytes",
                    image.payload_size(), image.chunk_sequence_size());
    else
        std::printf("\nCompression: none, %zu bytes of chunks", image.payload_size());
    const bool reproducible = dfu_image_is_reproducible(file, key);
    std::printf("\nReproducible: %s", reproducible ? "yes" : "no");
    report["descriptor"] = {{"size", descriptor.size},
                            {"header_crc", hex_text(descriptor.header_crc)},
                            {"chunk_size", descriptor.chunk_size},
                            {"flags", descriptor.flags},
                            {"compressed", image.is_compressed()},
                            {"payload_size", image.payload_size()},
                            {"chunk_sequence_size", image.chunk_sequence_size()}};
    report["reproducible"] = reproducible;

    // read_chunks has checked every chunk's CRC: the table marks each bad one, and the first
    // is then the error.
    const bool overlapping = print_memory_map(image, report);
    run_check(report, "chunk CRCs", [&] { image.check_chunk_crcs(); });
    // Only overlapping chunks need the device's memory built: otherwise the chunks are it. Its
    // warnings need the chunks' bytes, which the image gives only when read again to keep them.
    std::optional<MemoryImage> content;
    if (overlapping) {
        if (!content_needed) image.read_chunks(DfuImage::ChunkData::keep);
        content = overlapping_content(image);
    }
    if (settings.compare)
        run_check(report, "comparison", [&] {
            if (content) return compare_memory(settings.sections, *content, report);
            compare_with_sections(
                settings.sections,
                [&](MapComparison &comparison, std::vector<AddressRange> &runs) {
                    for (const ImageChunk &chunk : image.chunks()) {
                        comparison.add(chunk.address, image.chunk_data(chunk));
                        runs.push_back({chunk.address, uint64_t{chunk.address} + chunk.length});
                    }
                },
                report);
        });
    if (!settings.output_file.empty()) {
        if (!content) {
            content.emplace();
            for (const ImageChunk &chunk : image.chunks()) content->write(chunk.address, image.chunk_data(chunk));
        }
        write_memory_output(settings, output, *content, report);
    }
}

void check_sealed(const CheckSettings &settings, ByteSource &file, const Keys &keys,
                  ReportJson &report) {
    if (settings.compare) raise_error("--compare works on DFU images and hex files only");
    if (keys.empty()) {
        std::printf("\nKey: none, only what is in the clear is checked");
        if (file.size() == 0) raise_check_failure("the sealed file is empty");
        if (!is_sealed_file_size(file.size()))
            raise_check_failure("the file size (%" PRIu64 " bytes) is not that of a sealed file (48 "
                                "plus a multiple of 16)", file.size());
        uint8_t iv_bytes[SEALED_IV_SIZE];
        file.read(0, iv_bytes, sizeof iv_bytes);
        std::string iv;
        for (uint8_t byte : iv_bytes) iv += hex_text(byte, 2);
        // The size field is encrypted: the plaintext's length (size field, bytes, fill) bounds it.
        const uint64_t plaintext = file.size() - SEALED_IV_SIZE - SEALED_DIGEST_SIZE;
        const uint64_t most = plaintext - SEALED_SIZE_FIELD_SIZE;
        const uint64_t least =
            plaintext >= 15 + SEALED_SIZE_FIELD_SIZE ? plaintext - 15 - SEALED_SIZE_FIELD_SIZE : 0;
        std::printf("\nAES IV: %s", iv.c_str());
        std::printf("\nPlaintext size: %" PRIu64 " to %" PRIu64 " bytes (the exact size is encrypted)",
                    least, most);
        report["sealed"] = {{"iv", iv}, {"plaintext_size_min", least}, {"plaintext_size_max", most}};
        not_checked(report, "SHA-256");
        std::printf("\n");
        end_without_key("Size and IV read", "the SHA-256 digest, the size field and the fill", report);
        return;
    }
    std::optional<SealedFile> sealed;
    const AesKey &key = is_sealed_file_size(file.size())
        ? pick_key(keys, [&](const AesKey &k) { return sealed_key_fit(file, k); }, report)
        : pick_key(keys, [](const AesKey &) { return KeyFit::none; }, report);
    run_check(report, "SHA-256", [&] {
        sealed.emplace(file, key.data(),
                       settings.output_file.empty() ? SealedFile::Content::drop
                                                    : SealedFile::Content::keep);
    });
    std::printf("\nAES IV: ");
    std::string iv;
    for (uint8_t byte : sealed->iv()) {
        std::printf("%02X", byte);
        iv += hex_text(byte, 2);
    }
    const bool reproducible = sealed_file_is_reproducible(file, key, sealed->content_size());
    std::printf("\nReproducible: %s", reproducible ? "yes" : "no");
    report["reproducible"] = reproducible;
    std::printf("\nPlaintext size: %" PRIu64 " bytes", sealed->content_size());
    std::printf("\nSHA-256: ok\n");
    report["sealed"] = {{"iv", iv}, {"plaintext_size", sealed->content_size()}};
    if (!settings.output_file.empty()) {
        std::fflush(stdout);  // the report may share the output's file (2>&1): it comes first
        const uint64_t written = write_bytes_file(sealed->content(), settings.output_file);
        write_output(settings.output_file, "original bytes", written, report);
    }
}

void check_hex(CheckSettings &settings, std::span<const uint8_t> file, Kind kind,
               const OutputSettings &output, ReportJson &report) {
    HexFileContent content;
    run_check(report, "records", [&] {
        content = read_hex_file(file, kind == Kind::ihex ? HexTextFormat::intel_hex
                                                         : HexTextFormat::s_record);
    });
    std::printf("\nRecords:");
    ReportJson &records = report["records"] = ReportJson::array();
    const char *separator = " ";
    for (const HexRecordCount &count : content.records) {
        std::printf("%s%" PRIu64 " %s (%s)", separator, count.count, count.name.c_str(), count.type.c_str());
        records.push_back({{"type", count.type}, {"name", count.name}, {"count", count.count}});
        separator = ", ";
    }
    if (content.start_address) {
        std::printf("\nStart address: %08Xh", *content.start_address);
        report["start_address"] = *content.start_address;
    } else {
        std::printf("\nStart address: none");
        report["start_address"] = nullptr;
    }
    std::printf("\nData bytes: %" PRIu64 " in data records\n", content.data_bytes);
    report["data_bytes"] = content.data_bytes;
    ReportJson &ranges = report["ranges"] = ReportJson::array();
    for (const Segment &segment : content.memory.segments()) {
        const AddressRange range{segment.address, segment.address + uint64_t{segment.data.size()}};
        std::printf("\nRange at %08Xh to %08Xh, %zu bytes", segment.address,
                    static_cast<uint32_t>(range.end - 1), segment.data.size());
        ranges.push_back(range_json(range));
    }
    std::printf("\nTotal: %zu ranges, %" PRIu64 " bytes\n", content.memory.segments().size(),
                content.memory.size());
    report["total_bytes"] = content.memory.size();
    for (const std::string &warning : content.warnings) std::printf("\nWARNING: %s", warning.c_str());
    if (!content.warnings.empty()) std::printf("\n");
    warn_differing(content.differing, "records");

    if (settings.compare)
        run_check(report, "comparison",
                  [&] { compare_memory(settings.sections, content.memory, report); });
    if (!settings.output_file.empty()) {
        OutputSettings with_start = output;
        with_start.start_address = content.start_address;
        write_memory_output(settings, with_start, content.memory, report);
    }
}

int run(CommandLine &command_line, CheckSettings &settings, ReportJson &report) {
    read_options(command_line, settings);
    // Before any work: decrypted content written over a key would lose the key for good.
    for (const std::string &key_file : settings.key_files)
        if (!settings.output_file.empty() && output_overwrites(settings.output_file, key_file))
            raise_error("the output file must not be the AES key file ('%s')", key_file.c_str());
    keep_keys_out_of_dumps();
    const Keys keys(settings.key_files);
    File input_file(settings.input_file.c_str(), "rb");
    input_file.open();
    const int64_t input_size = input_file.size();

    std::printf("\nInput file: '%s', %" PRId64 " bytes", settings.input_file.c_str(), input_size);
    report["input"] = {{"file", settings.input_file}, {"size", input_size}};
    if (keys.size() == 1) std::printf("\nKey check value: %06X", key_check_value(keys.key(0)));
    if (input_size > MAX_INPUT_SIZE)
        raise_check_failure("the input is too large to be a DFU image or a sealed file");
    FileSource input(input_file, static_cast<uint64_t>(input_size));
    const std::optional<Kind> kind = settings.type ? settings.type : recognise(input);
    if (!kind && input_size == 0) raise_check_failure("the input file is empty");
    if (!kind)
        raise_check_failure("the input is neither a DFU image, a sealed file nor a hex file "
                            "(--type tells which it should be)");
    std::printf("\nInput type: %s%s\n", kind_name(*kind), settings.type ? "" : " (recognised)");
    report["type"] = kind_word(*kind);
    report["type_recognised"] = !settings.type;
    const bool hex = *kind == Kind::ihex || *kind == Kind::srec;
    if (keys.empty() && !hex && (settings.compare || !settings.output_file.empty()))
        throw CommandLineException(settings.compare ? "--compare" : "--output",
                                   "needs the AES key (--key)");
    const OutputSettings output =
        settings.output_file.empty() ? OutputSettings{} : output_settings(settings, *kind);
    if (*kind == Kind::dfu)
        check_dfu(settings, input, keys, output, report);
    else if (*kind == Kind::sealed)
        check_sealed(settings, input, keys, report);
    else
        check_hex(settings, read_whole(input), *kind, output, report);
    if (!report.contains("verdict")) std::printf("\nCheck passed\n\n");
    return 0;
}

// Whether the run prints JSON: --json among the words, and no --help (the help screen is text).
bool wants_json(int argc, char *argv[]) {
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) return false;
        json = json || std::strcmp(argv[i], "--json") == 0;
    }
    return json;
}

}  // namespace

int main(int argc, char *argv[]) {
    program_start();
    std::optional<OutputCatcher> catcher;
    if (wants_json(argc, argv)) catcher.emplace();
    print_program_notice("FLASHCHECK", FLASHCHECK_VERSION);
    CommandLine command_line("flashcheck", argc, argv);
    register_options(command_line);
    ErrorFrameStatus status;
    status.command_line = status.file = status.runtime = EXIT_CANNOT_CHECK;
    status.check_failed = EXIT_CHECK_FAILED;
    CheckSettings settings;
    ReportJson report = ReportJson::object();
    const int result = run_in_error_frame(
        command_line, [&] { return run(command_line, settings, report); }, status);
    if (catcher) {
        finish_json_report(report, catcher->finish(), result);
        std::printf("%s\n", report.dump(2, ' ', false, ReportJson::error_handler_t::replace).c_str());
    }
    return result;
}
