// flashcheck: opens, verifies and compares what flashwrap and sealfile write.
//
// The run: banner, command line, key file, input file; then the checks of the input's type,
// each reported as it passes; then the comparison with sections and the output file, both only
// after every check passed. Exit status: 0 when everything checks out (and matches), 1 when a
// check ran and failed, 2 when the check could not run (command line, unreadable file).

#include <cinttypes>
#include <cstdio>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "byte_map.h"
#include "common/command_line.h"
#include "common/error_frame.h"
#include "common/file.h"
#include "common/key_file.h"
#include "common/key_memory.h"
#include "common/program_notice.h"
#include "common/program_start.h"
#include "common/raise_error.h"
#include "common/standard_output.h"
#include "content_output.h"
#include "dfu_reader.h"
#include "flashwrap/packer_settings.h"
#include "input_type.h"
#include "key_check_value.h"
#include "memory_image.h"
#include "reproducible.h"
#include "sealed_reader.h"
#include "section_content.h"

namespace {

constexpr int EXIT_CHECK_FAILED = 1;
constexpr int EXIT_CANNOT_CHECK = 2;

struct CheckSettings {
    std::string input_file;
    std::string key_file;
    std::optional<InputType> type;  // none: recognise it
    std::string output_file;        // empty: no output
    bool compare = false;
    std::list<InputSection> sections;
};

void register_options(CommandLine &command_line) {
    command_line.add_option("--help", "Print this help screen");
    command_line.add_option("--input <input file>", "Specify the DFU image or sealed file to check");
    command_line.add_option("--key <AES key file>", "Specify the file containing the AES key");
    command_line.add_option("--type <dfu|sealed>", "Specify the input type instead of recognising it");
    command_line.add_option("--output <output file>",
                            "Write the decrypted content (.hex, .srec/.s37/.mot, .bin)");
    command_line.add_option("--compare", "Compare the image content with the sections given");
    command_line.add_option("--section <input file name> <section address>",
                            "Specify a section to compare with, as for flashwrap");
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

    StringArgumentParser key(&settings.key_file);
    if (!command_line.get_option("--key", "", key, false))
        throw CommandLineException("--key", "missing AES key file");

    std::string type;
    StringArgumentParser type_parser(&type);
    if (command_line.get_option("--type", "", type_parser, false)) {
        if (type == "dfu")
            settings.type = InputType::dfu;
        else if (type == "sealed")
            settings.type = InputType::sealed;
        else
            throw CommandLineException("--type", "unknown input type (dfu or sealed)");
    }

    StringArgumentParser output(&settings.output_file);
    if (command_line.get_option("--output", "", output, false))
        move_report_off_output(settings.output_file.c_str());

    NullArgumentParser compare;
    settings.compare = command_line.get_option("--compare", "", compare, false);

    std::string section_file;
    uint32_t section_address = NO_ADDRESS;
    SectionArgumentParser section(&section_file, &section_address);
    while (command_line.get_option("--section", "", section, true))
        settings.sections.emplace_back(section_file, section_address);
    if (settings.compare && settings.sections.empty())
        throw CommandLineException("--compare", "missing sections to compare with");
    if (!settings.compare && !settings.sections.empty())
        throw CommandLineException("--section", "sections are compared only with --compare");

    command_line.check_unused();
}

// No DFU image (20 + a 32-bit size) or sealed file (48 + the 16-byte rounded 32-bit size field
// and its data) can be longer; a larger input is refused before anything is allocated for it.
constexpr int64_t MAX_INPUT_SIZE = 48 + 0x100000000LL + 16;

// Reads the whole input, whose size has been measured; a size no image or sealed file can have
// is a failed check, refused before anything is allocated for it.
std::vector<uint8_t> read_input(File &input, int64_t size) {
    if (size > MAX_INPUT_SIZE)
        raise_check_failure("the input is too large to be a DFU image or a sealed file");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size != 0 && input.read(bytes.data(), bytes.size(), 1) != 1)
        raise_error("cannot read the input file ('%s')", input.path().c_str());
    return bytes;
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

// The chunk table, then the segments the chunks form and the totals. Returns whether chunks
// overlap.
bool print_memory_map(const DfuImage &image) {
    std::printf("\n\nChunk  Address    End        Length     CRC");
    std::vector<AddressRange> ranges;
    ranges.reserve(image.chunks().size());
    uint64_t written = 0;
    size_t index = 0;
    for (const ImageChunk &chunk : image.chunks()) {
        std::printf("\n%5zu  %08Xh  %08Xh  %08Xh  %s", index++, chunk.address,
                    chunk.address + chunk.length - 1, chunk.length, chunk.crc_ok ? "ok" : "BAD");
        ranges.push_back({chunk.address, uint64_t{chunk.address} + chunk.length});
        written += chunk.length;
    }
    std::printf("\n");
    const std::vector<AddressRange> segments = merge_ranges(std::move(ranges));
    uint64_t total = 0;
    for (const AddressRange &segment : segments) {
        std::printf("\nSegment at %08Xh to %08Xh, %" PRIu64 " bytes",
                    static_cast<uint32_t>(segment.start), static_cast<uint32_t>(segment.end - 1),
                    segment.end - segment.start);
        total += segment.end - segment.start;
    }
    std::printf("\nTotal: %zu chunks in %zu segments, %" PRIu64 " bytes\n", image.chunks().size(),
                segments.size(), total);
    return written != total;
}

// The memory the device ends up with: the chunks in image order, a later chunk winning where
// they overlap. Warns for each stretch where overlapping chunks write different values.
MemoryImage overlapping_content(const DfuImage &image) {
    MemoryImage content;
    std::vector<AddressRange> differing;
    for (const ImageChunk &chunk : image.chunks())
        content.write(chunk.address, image.chunk_data(chunk), &differing);
    differing = merge_ranges(std::move(differing));
    for (const AddressRange &range : differing)
        std::printf("\nWARNING: chunks write different values at %08Xh to %08Xh (%" PRIu64
                    " bytes); the later chunk's bytes are loaded",
                    static_cast<uint32_t>(range.start), static_cast<uint32_t>(range.end - 1),
                    range.end - range.start);
    if (!differing.empty()) std::printf("\n");
    return content;
}

// Compares the image's memory (`content` when chunks overlap, else the chunks themselves) with
// flashcheck's own reading of the sections.
void compare_with_sections(const DfuImage &image, const MemoryImage *content,
                           std::list<InputSection> &sections) {
    std::printf("\nComparing with the sections");
    ByteMap expected;
    read_section_content(sections, expected);
    MapComparison comparison(expected);
    std::vector<AddressRange> runs;
    if (content != nullptr) {
        for (const Segment &segment : content->segments()) {
            comparison.add(segment.address, segment.data);
            runs.push_back({segment.address, segment.address + uint64_t{segment.data.size()}});
        }
    } else {
        for (const ImageChunk &chunk : image.chunks()) {
            comparison.add(chunk.address, image.chunk_data(chunk));
            runs.push_back({chunk.address, uint64_t{chunk.address} + chunk.length});
        }
        runs = merge_ranges(std::move(runs));
    }
    comparison.finish(runs);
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
    }
    std::printf("\nBytes that differ: %" PRIu64, comparison.differing());
    raise_check_failure("the image content does not match the sections");
}

void check_dfu(CheckSettings &settings, std::span<uint8_t> file, const AesKey &key) {
    DfuImage image(file);
    const ImageHeader &header = image.header();
    std::printf("\nImage magic: %s", printable(header.magic).c_str());
    std::printf("\nImage firmware version: %X.%02X", header.version >> 8, header.version & 0xFF);
    std::printf("\nImage size: %u bytes after the header", header.size);

    image.check_frame();
    std::printf("\nImage CRC: %08Xh ok", header.image_crc);

    image.decrypt(key.data());
    const ImageDescriptor &descriptor = image.descriptor();
    std::printf("\nHeader CRC: %08Xh ok", descriptor.header_crc);
    if (descriptor.chunk_size == 0)
        std::printf("\nChunk size: none, one chunk per segment");
    else
        std::printf("\nChunk size: %u bytes", descriptor.chunk_size);

    const bool content_needed = settings.compare || !settings.output_file.empty();
    image.read_chunks(content_needed ? DfuImage::ChunkData::keep : DfuImage::ChunkData::drop);
    if (image.is_compressed())
        std::printf("\nCompression: ZLIB, %zu bytes inflate to %" PRIu64 " bytes",
                    image.payload_size(), image.chunk_sequence_size());
    else
        std::printf("\nCompression: none, %zu bytes of chunks", image.payload_size());
    std::printf("\nReproducible: %s", dfu_image_is_reproducible(file, key) ? "yes" : "no");

    // read_chunks has checked every chunk's CRC: the table marks each bad one, and the first
    // is then the error.
    const bool overlapping = print_memory_map(image);
    image.check_chunk_crcs();
    // Only overlapping chunks need the device's memory built: otherwise the chunks are it. Its
    // warnings need the chunks' bytes, which a compressed image gives only when inflated again.
    std::optional<MemoryImage> content;
    if (overlapping) {
        if (!content_needed && image.is_compressed()) image.read_chunks(DfuImage::ChunkData::keep);
        content = overlapping_content(image);
    }
    if (settings.compare) compare_with_sections(image, content ? &*content : nullptr, settings.sections);
    if (!settings.output_file.empty()) {
        if (!content) {
            content.emplace();
            for (const ImageChunk &chunk : image.chunks()) content->write(chunk.address, image.chunk_data(chunk));
        }
        std::fflush(stdout);  // the report may share the output's file (2>&1): it comes first
        const uint64_t written = write_memory_file(
            *content, output_format_for(settings.output_file), settings.output_file);
        std::printf("\nWrote %" PRIu64 " bytes to file '%s'\n", written,
                    settings.output_file.c_str());
    }
}

void check_sealed(const CheckSettings &settings, std::span<uint8_t> file,
                  const AesKey &key) {
    if (settings.compare) raise_error("--compare works on DFU images only");
    SealedFile sealed(file, key.data());
    std::printf("\nAES IV: ");
    for (uint8_t byte : sealed.iv()) std::printf("%02X", byte);
    std::printf("\nReproducible: %s", sealed_file_is_reproducible(sealed, key) ? "yes" : "no");
    std::printf("\nPlaintext size: %zu bytes", sealed.content().size());
    std::printf("\nSHA-256: ok\n");
    if (!settings.output_file.empty()) {
        std::fflush(stdout);  // the report may share the output's file (2>&1): it comes first
        const uint64_t written = write_bytes_file(sealed.content(), settings.output_file);
        std::printf("\nWrote %" PRIu64 " bytes to file '%s'\n", written,
                    settings.output_file.c_str());
    }
}

int run(CommandLine &command_line) {
    CheckSettings settings;
    read_options(command_line, settings);
    // Before any work: decrypted content written over the key would lose the key for good.
    if (!settings.output_file.empty() &&
        output_overwrites(settings.output_file, settings.key_file))
        raise_error("the output file must not be the AES key file ('%s')",
                    settings.key_file.c_str());
    keep_keys_out_of_dumps();
    File key_file(settings.key_file.c_str(), "rb");
    AesKey key = read_key_file(key_file);
    const WipeOnExit wipe_key(key);
    File input_file(settings.input_file.c_str(), "rb");
    input_file.open();
    const int64_t input_size = input_file.size();

    std::printf("\nInput file: '%s', %" PRId64 " bytes", settings.input_file.c_str(), input_size);
    std::printf("\nKey check value: %06X", key_check_value(key));
    std::vector<uint8_t> input = read_input(input_file, input_size);
    const std::optional<InputType> type = settings.type ? settings.type : recognise_input(input);
    if (!type && input.empty()) raise_check_failure("the input file is empty");
    if (!type)
        raise_check_failure("the input is neither a DFU image nor a sealed file (--type "
                            "tells which it should be)");
    std::printf("\nInput type: %s%s\n", *type == InputType::dfu ? "DFU image" : "sealed file",
                settings.type ? "" : " (recognised)");
    if (*type == InputType::dfu)
        check_dfu(settings, input, key);
    else
        check_sealed(settings, input, key);
    std::printf("\nCheck passed\n\n");
    return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
    program_start();
    print_program_notice("FLASHCHECK", FLASHCHECK_VERSION);
    CommandLine command_line("flashcheck", argc, argv);
    register_options(command_line);
    ErrorFrameStatus status;
    status.command_line = status.file = status.runtime = EXIT_CANNOT_CHECK;
    status.check_failed = EXIT_CHECK_FAILED;
    return run_in_error_frame(command_line, [&] { return run(command_line); }, status);
}
