/*
 * Prints a finished CheckReport with printf, letting the parts that are filled in decide which
 * lines appear. print_findings writes the warnings and the input, then hands over to the printer
 * for the input type and last to the comparison. The DFU and sealed printers return at the first
 * part that is unset, so after a failed check the text stops where the checks stopped. Most lines
 * begin with a newline instead of ending with one, so a block that wants a blank line after it
 * prints an extra newline. print_ending runs afterwards and closes the report with one of three
 * endings.
 */
#include "text_report.h"

#include <cinttypes>
#include <cstdio>

#include "common/key_file.h"
#include "common/count_text.h"
#include "common/printable_name.h"
#include "common/signature.h"

namespace {

// `writer` is the word for what wrote the bytes: "chunk", "record" or "section". The closing
// newline is printed only if there was a warning, so an empty list leaves no stray blank line.
void print_warnings(const std::vector<AddressRange> &differing, const char *writer) {
    for (const AddressRange &range : differing)
        std::printf("\nWARNING: %s", differing_warning(range, writer).c_str());
    if (!differing.empty()) std::printf("\n");
}

// With several keys there are two outcomes: the chosen key gets one line with its place counted
// from 1 (index 1 of three prints "key 2 of 3"), or, if none was chosen, every key tried is
// listed. `chosen` must be a valid index into `keys`.
void print_key_choice(const KeyChoice &choice) {
    if (!choice.several) return;  // one key: named by its check value with the input
    if (choice.chosen) {
        const KeyName &key = choice.keys[*choice.chosen].key;
        std::printf("\nKey file: '%s', key check value %06X (key %zu of %zu)",
                    printable_name(key.file).c_str(), key.check_value, *choice.chosen + 1,
                    choice.keys.size());
        return;
    }
    for (const KeyChoice::Tried &tried : choice.keys)
        std::printf("\nKey tried: '%s', key check value %06X", printable_name(tried.key.file).c_str(),
                    tried.key.check_value);
}

// Prints one line per status. For a bad signature, `file_size` tells the reasons apart: set means
// the file has the wrong length, unset means the length was right but no key verified it. It must
// therefore stay unset for a file of exactly SIGNATURE_SIZE bytes, or the line would say it holds
// that many bytes, "not" that many.
void print_signature(const SignatureReport &signature) {
    const std::string file = printable_name(signature.file);
    switch (signature.status) {
    case SignatureReport::Status::good:
        std::printf("\nSignature: good (key %s, %s)", signature.key_id.c_str(), printable_name(signature.key_file).c_str());
        break;
    case SignatureReport::Status::bad:
        if (signature.file_size && *signature.file_size > SIGNATURE_SIZE)
            std::printf("\nSignature: bad ('%s' holds more than %zu bytes)", file.c_str(), SIGNATURE_SIZE);
        else if (signature.file_size)
            std::printf("\nSignature: bad ('%s' holds %" PRIu64 " bytes, not %zu)", file.c_str(),
                        *signature.file_size, SIGNATURE_SIZE);
        else
            std::printf("\nSignature: bad ('%s' verifies under none of the public keys)", file.c_str());
        break;
    case SignatureReport::Status::missing: std::printf("\nSignature: missing (no file '%s')", file.c_str()); break;
    case SignatureReport::Status::unchecked:
        std::printf("\nSignature: '%s' present, not checked (no --public-key)", file.c_str());
        break;
    }
}

void print_chunk_table(const DfuReport &dfu) {
    std::printf("\n\nChunk  Address    End        Length     CRC");
    size_t index = 0;
    // The rows carry no number of their own; `index` counts them from 0 in the order for_each
    // gives them. The end shown is the last byte of the chunk, so address 1000h with length 100h
    // ends at 10FFh.
    dfu.chunks.for_each([&](const ChunkTable::Row &chunk) {
        std::printf("\n%5zu  %08Xh  %08Xh  %08Xh  %s", index++, chunk.address,
                    chunk.address + chunk.length - 1, chunk.length, chunk.crc_ok ? "ok" : "BAD");
    });
    std::printf("\n");
    // Ranges are half-open and their end is wider than 32 bits, as it may be 100000000h. Taking 1
    // off gives the last address, here FFFFFFFFh, which fits the eight digits.
    for (const AddressRange &segment : dfu.segments)
        std::printf("\nSegment at %08Xh to %08Xh, %s", static_cast<uint32_t>(segment.start),
                    static_cast<uint32_t>(segment.end - 1), byte_count(segment.end - segment.start).c_str());
    std::printf("\nTotal: %s in %s, %s\n", count_text(dfu.chunks.size(), "chunk", "chunks").c_str(),
                count_text(dfu.segments.size(), "segment", "segments").c_str(),
                byte_count(dfu.total_bytes).c_str());
}

// Follows the stages of the check: frame, descriptor, payload. Each early return guards the lines
// below it, so a new line belongs after the test for the stage that fills its data.
void print_dfu(const CheckReport &report, const DfuReport &dfu) {
    const ImageHeader &header = dfu.header;
    std::printf("\nImage magic: %s", printable_magic(header.magic).c_str());
    std::printf("\nImage firmware version: %s", version_text(header.version).c_str());
    std::printf("\nImage size: %u bytes after the header", header.size);
    if (report.no_key) std::printf("\nKey: none, only what is in the clear is checked");
    if (!dfu.frame_passed) return;
    // The "ok" is fixed text here and for the header CRC below. It holds only because the return
    // above, and the one on the descriptor, keep these lines from being reached before their stage
    // has been recorded.
    std::printf("\nImage CRC: %08Xh ok", header.image_crc);
    if (report.key) print_key_choice(*report.key);
    if (!dfu.descriptor) return;
    std::printf("\nHeader CRC: %08Xh ok", dfu.descriptor->header_crc);
    if (dfu.descriptor->chunk_size == 0)
        std::printf("\nChunk size: none, one chunk per segment");
    else
        std::printf("\nChunk size: %u bytes", dfu.descriptor->chunk_size);
    if (!dfu.payload) return;
    if (dfu.payload->compressed)
        std::printf("\nCompression: ZLIB, %" PRIu64 " bytes inflate to %" PRIu64 " bytes",
                    dfu.payload->stored_size, dfu.payload->sequence_size);
    else
        std::printf("\nCompression: none, %" PRIu64 " bytes of chunks", dfu.payload->stored_size);
    std::printf("\nReproducible: %s", dfu.payload->reproducible ? "yes" : "no");
    print_chunk_table(dfu);
    print_warnings(dfu.differing, "chunk");
}

// Without a key the content size is known only as a range, because the fill is inside the
// encryption: 32 bytes of plaintext can hold 13 to 28 bytes of content. With a key, `content_size`
// is read without a test, so whoever fills `sealed` on that path must set it.
void print_sealed(const CheckReport &report) {
    if (report.no_key) {
        std::printf("\nKey: none, only what is in the clear is checked");
        if (!report.sealed) return;
        std::printf("\nAES IV: %s", report.sealed->iv.c_str());
        std::printf("\nPlaintext size: %" PRIu64 " to %" PRIu64 " bytes (the exact size is encrypted)\n",
                    report.sealed->least_size, report.sealed->most_size);
        return;
    }
    // Comes before the test of `sealed`, so that the keys tried are still listed when none of them
    // opened the file.
    if (report.key) print_key_choice(*report.key);
    if (!report.sealed) return;
    std::printf("\nAES IV: %s", report.sealed->iv.c_str());
    std::printf("\nReproducible: %s", report.sealed->reproducible ? "yes" : "no");
    std::printf("\nPlaintext size: %s", byte_count(*report.sealed->content_size).c_str());
    std::printf("\nSHA-256: ok\n");
}

void print_hex(const HexReport &hex) {
    std::printf("\nRecords:");
    // Starts as the space after the colon and becomes a comma after the first count, so no comma
    // leads or trails the list.
    const char *separator = " ";
    for (const HexRecordCount &count : hex.records) {
        std::printf("%s%" PRIu64 " %s (%s)", separator, count.count, count.name.c_str(), count.type.c_str());
        separator = ", ";
    }
    if (hex.start_address)
        std::printf("\nStart address: %08Xh", *hex.start_address);
    else
        std::printf("\nStart address: none");
    std::printf("\nData bytes: %" PRIu64 " in data records\n", hex.data_bytes);
    for (const AddressRange &range : hex.ranges)
        std::printf("\nRange at %08Xh to %08Xh, %s", static_cast<uint32_t>(range.start),
                    static_cast<uint32_t>(range.end - 1), byte_count(range.end - range.start).c_str());
    std::printf("\nTotal: %s, %s\n", count_text(hex.ranges.size(), "range", "ranges").c_str(),
                byte_count(hex.total_bytes).c_str());
    for (const std::string &warning : hex.warnings) std::printf("\nWARNING: %s", warning.c_str());
    if (!hex.warnings.empty()) std::printf("\n");
    print_warnings(hex.differing, "record");
}

void print_elf(const ElfReport &elf) {
    std::printf("\nELF: %u-bit, %s-endian, machine %u", elf.class_bits, elf.big_endian ? "big" : "little",
                elf.machine);
    // Eight digits is a minimum: an entry point above FFFFFFFFh prints with as many digits as it
    // needs.
    std::printf("\nEntry point: %08" PRIX64 "h\n", elf.entry);
    for (const ElfReport::Section &section : elf.sections)
        std::printf("\nLoads %s at %08Xh, %u bytes", printable_name(elf_section_name(elf, section)).c_str(),
                    section.load_address, section.size);
    std::printf("\n");
    for (const AddressRange &range : elf.ranges)
        std::printf("\nRange at %08Xh to %08Xh, %s", static_cast<uint32_t>(range.start),
                    static_cast<uint32_t>(range.end - 1), byte_count(range.end - range.start).c_str());
    std::printf("\nTotal: %s, %s\n", count_text(elf.ranges.size(), "range", "ranges").c_str(),
                byte_count(elf.total_bytes).c_str());
    print_warnings(elf.differing, "section");
}

// If the comparison was not done, only the heading and the warnings appear, with no verdict.
// Otherwise `differing` decides: zero prints the match and ends, anything else lists the
// mismatches and then the total.
void print_comparison(const ComparisonReport &comparison) {
    std::printf("\nComparing with the sections");
    for (const std::string &name : comparison.without_end)
        std::printf("\n  WARNING: %s", without_end_warning(printable_name(name)).c_str());
    if (!comparison.done) return;
    if (comparison.differing == 0) {
        std::printf("\nContent matches\n");
        return;
    }
    for (const MapMismatch &m : comparison.first) {
        // A negative value marks a side that has no byte at that address. It has to be sorted out
        // before printing, since -1 under %02X would come out as FFFFFFFF. In the first case the
        // image's byte is set against FFh, the value taken for addresses that no section gives.
        if (m.expected < 0)
            std::printf("\nDifference at %08Xh: no section gives it, found %02Xh instead of FFh",
                        m.address, m.found);
        else if (m.found < 0)
            std::printf("\nDifference at %08Xh: expected %02Xh, the image does not write it",
                        m.address, m.expected);
        else
            std::printf("\nDifference at %08Xh: expected %02Xh, found %02Xh", m.address, m.expected,
                        m.found);
    }
    // The total comes from its own field, not from the length of the list printed above.
    std::printf("\nBytes that differ: %" PRIu64, comparison.differing);
}

}  // namespace

// Warnings come first because they do not depend on the input: they are printed even when the run
// ended before an input was recorded. From there each return marks how far the run got, first the
// input, then its type.
void print_findings(const CheckReport &report) {
    for (size_t i = 0; i < report.text_keys; ++i) std::printf("\nWARNING: %s", KEY_FILE_TEXT_WARNING);
    for (const std::string &warning : report.option_warnings) std::printf("\nWARNING: %s", warning.c_str());
    if (!report.input) return;
    std::printf("\nInput file: '%s', %s", printable_name(report.input->file).c_str(),
                byte_count(static_cast<uint64_t>(report.input->size)).c_str());
    if (report.signature) print_signature(*report.signature);
    if (report.key_check_value) std::printf("\nKey check value: %06X", *report.key_check_value);
    if (!report.kind) return;
    std::printf("\nInput type: %s%s\n", input_type_name(*report.kind),
                report.kind_recognised ? " (recognised)" : "");
    if (report.dfu) print_dfu(report, *report.dfu);
    // Chosen by the input type and not by whether `sealed` is set, because print_sealed has key
    // lines to print even when the file was not opened.
    if (*report.kind == InputType::sealed) print_sealed(report);
    if (report.hex) print_hex(*report.hex);
    if (report.elf) print_elf(*report.elf);
    if (report.comparison) print_comparison(*report.comparison);
}

// The output line does not depend on how the run ended, so it can stand above an error. A failure
// takes precedence over the ending without a key, and the pass is printed only when neither is
// set.
void print_ending(const CheckReport &report, const CommandLine &command_line) {
    if (report.output)
        std::printf("\nWrote %s to file '%s'\n", byte_count(report.output->bytes).c_str(),
                    printable_name(report.output->file).c_str());
    if (report.failure) {
        print_run_error(command_line, *report.failure);
    } else if (report.no_key_ending) {
        std::printf("\nNot checked without a key: %s", report.no_key_ending->unchecked);
        std::printf("\n\n%s; contents not checked (no key)\n\n", report.no_key_ending->checked);
    } else {
        std::printf("\nCheck passed\n\n");
    }
}
