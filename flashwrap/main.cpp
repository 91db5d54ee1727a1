// flashwrap: packs firmware sections into an encrypted DFU update image.
//
// The run: banner, command line, key file, settings report, then loading the sections and
// writing the image. Every error ends the run through the error frame with one report on
// standard output (standard error when the image goes to standard output) and exit status 1; a
// successful run and --help end with 0.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/command_line.h"
#include "common/count_text.h"
#include "common/dfu_format.h"
#include "common/error_frame.h"
#include "common/file.h"
#include "common/key_file.h"
#include "common/key_memory.h"
#include "common/printable_name.h"
#include "common/program_notice.h"
#include "common/progress.h"
#include "common/program_start.h"
#include "common/raise_error.h"
#include "common/run_files.h"
#include "common/signed_output.h"
#include "common/standard_output.h"
#include "dfu_image.h"
#include "packer_settings.h"
#include "section_loader.h"
#include "segments.h"
#include "submodules/aes256/src/aes256.h"

namespace {

constexpr unsigned MAGIC_LENGTH = 8;

void register_options(CommandLine &command_line) {
    command_line.add_option("--help", "Print this help screen");
    command_line.add_option("--output <output file>", "Specify the output file for the DFU image");
    command_line.add_option("--magic <8 character string>", "Specify the DFU image magic string");
    command_line.add_option("--version <bcd>",
                            "Specify the DFU image version in BCD format (ex. 0x0110 for 1.10)");
    command_line.add_option("--key <AES key file>", "Specify the file containing the AES key");
    command_line.add_option("--section <input file name> <section address>",
                            "Specify an input section and its load address");
    command_line.add_option("--chunks <chunk size>",
                            "Generate the output using DFU sections of specified size");
    command_line.add_option("--compress", "Compress the output image");
    command_line.add_option("--reproducible", "Make the same image for the same inputs and key");
    add_sign_options(command_line);
    command_line.add_option("--quiet", "Show no progress line on a terminal during long work");
}

// Four decimal digits: at most 0x9999 with no hexadecimal digit above 9.
bool is_bcd_version(uint32_t version) {
    if (version > 0xFFFF) return false;
    for (int shift = 0; shift < 16; shift += 4)
        if (((version >> shift) & 0xF) > 9) return false;
    return true;
}

// Looks the options up in their fixed order; the first failing check is the one reported.
void read_options(CommandLine &command_line, PackerSettings &settings) {
    command_line.stop_on_help();

    StringArgumentParser output(&settings.output_file);
    if (!command_line.get_option("--output", "", output, false))
        throw CommandLineException("--output", "missing output file");
    settings.output_file = output_file_path(settings.output_file.c_str());
    // An image written to standard output leaves it to the image alone (standard_output.h).
    move_report_off_output(settings.output_file.c_str());

    StringArgumentParser magic(&settings.magic);
    if (!command_line.get_option("--magic", "", magic, false))
        throw CommandLineException("--magic", "missing DFU image magic");
    if (settings.magic.size() != MAGIC_LENGTH)
        raise_error("the magic string has to be %u characters long", MAGIC_LENGTH);

    UnsignedArgumentParser version(&settings.version, 16);
    if (!command_line.get_option("--version", "", version, false))
        throw CommandLineException("--version", "missing DFU image version");
    if (!is_bcd_version(settings.version))
        throw CommandLineException("--version", "invalid DFU image version");

    StringArgumentParser key(&settings.key_file);
    if (!command_line.get_option("--key", "", key, false))
        throw CommandLineException("--key", "missing DFU image encryption key file");

    InputSection section_option;
    SectionArgumentParser section(&section_option);
    while (command_line.get_option("--section", "", section, true))
        settings.sections.push_back(section_option);

    UnsignedArgumentParser chunks(&settings.chunk_size, 0);
    if (command_line.get_option("--chunks", "", chunks, false)) {
        if (settings.chunk_size % AES256_BLOCK_SIZE != 0)
            throw CommandLineException("--chunks", "chunk size must be a multiple of 16");
        if (settings.chunk_size > MAX_CHUNK_SIZE)
            throw CommandLineException("--chunks", "chunk size must be at most 65520");
    }

    NullArgumentParser compress;
    settings.compress = command_line.get_option("--compress", "", compress, false);

    NullArgumentParser reproducible;
    settings.reproducible = command_line.get_option("--reproducible", "", reproducible, false);

    settings.sign = read_sign_options(command_line);
    NullArgumentParser quiet;
    settings.quiet = command_line.get_option("--quiet", "", quiet, false);

    command_line.check_unused();
}

// Before any work: an output that would overwrite the key leaves an image nobody can decrypt, and
// one that would overwrite a section destroys the source it was packed from.
void refuse_output_over_inputs(const PackerSettings &settings) {
    if (output_is_input(settings.output_file, settings.key_file))
        raise_error("the output file must not be the AES key file ('%s')",
                    printable_name(settings.key_file).c_str());
    for (const InputSection &section : settings.sections)
        if (output_is_input(settings.output_file, section.file_name))
            raise_error("the output file must not be a section file ('%s')",
                        printable_name(section.file_name).c_str());
}

// After the key, before any section is read: what the run will open, in the order it opens it,
// so that a run bound to fail on its files does so at once.
void check_files(const PackerSettings &settings) {
    for (const InputSection &section : settings.sections) check_input_file(section.file_name);
    check_output_place(settings.output_file);
}

void report_settings(const PackerSettings &settings) {
    std::printf("\nImage magic: %s", settings.magic.c_str());
    std::printf("\nImage firmware version: %X.%02X\n", settings.version >> 8,
                settings.version & 0xFF);
}

// An image without data is valid and written, but is seldom what was meant: an empty HEX file, or
// a section list that lost its sections.
void warn_when_empty(const PackerSettings &settings, const std::vector<Segment> &segments) {
    for (const Segment &segment : segments)
        if (!segment.data.empty()) return;
    std::printf("\nWARNING: the image holds no data (%s)",
                settings.sections.empty() ? "no section given" : "its sections hold no data bytes");
}

}  // namespace

int main(int argc, char *argv[]) {
    program_start();
    // The report has a line per segment, 100,000 of them for a sparse file: into a pipe or a
    // file, a large buffer writes them in few system calls. A terminal stays line-buffered.
    static char report_buffer[1 << 16];
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, report_buffer, _IOFBF, sizeof report_buffer);
    print_program_notice("FLASHWRAP", FLASHWRAP_VERSION);
    CommandLine command_line("flashwrap", argc, argv);
    register_options(command_line);

    return run_in_error_frame(command_line, [&] {
        PackerSettings settings;
        const WipeOnExit wipe_key(settings.key);
        read_options(command_line, settings);
        refuse_output_over_inputs(settings);
        progress_enable(!settings.quiet);
        keep_keys_out_of_dumps();
        const std::unique_ptr<SigningKey> signing_key = load_signing_key(settings.sign, settings.output_file);
        File key_file(settings.key_file.c_str(), "rb");
        settings.key = read_key_file(key_file);  // the file stays open for the run
        report_settings(settings);
        check_files(settings);
        for (const InputSection &section : settings.sections)
            if (!section.octal_word.empty())
                std::printf("\nWARNING: %s", octal_address_warning(section).c_str());

        SegmentList loaded;
        const PayloadPlan plan{settings.chunk_size, settings.compress};
        for (const InputSection &section : settings.sections) load_input_section(section, loaded, plan);
        std::vector<SegmentConflict> conflicts;
        std::vector<Segment> segments = loaded.release(conflicts);
        for (const SegmentConflict &conflict : conflicts)
            std::printf("\n  WARNING: %s at %08Xh given twice with different values, the later "
                        "ones are used",
                        byte_count(conflict.bytes).c_str(), conflict.address);
        sort_segments(segments);
        warn_when_empty(settings, segments);

        pack_image(settings, segments, signing_key.get());
        return 0;
    });
}
