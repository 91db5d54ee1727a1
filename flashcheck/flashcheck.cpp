// flashcheck: opens, verifies and compares what flashwrap and sealfile write, and the Intel HEX
// and S-record files the suite reads and writes, and the ELF files a firmware build links.
//
// The run: banner, command line, key files, input file; then the checks of the input's kind
// (dfu_check.h, sealed_check.h, hex_check.h), each noting what it found in one record
// (check_report.h); then the report's findings, the output file, and the report's ending. The
// report is that record rendered as text (text_report.h) or, with --json, as one JSON object
// (json_report.h). Exit status: 0 when everything checks out (and matches); 1 when a check ran
// and failed, or the signature is bad or missing with public keys given (signature_check.h); 2
// when the check could not run (command line, unreadable file, a key that is not one); 3 when
// what could be checked passed but the contents were not verified (no key and no good
// signature: contents_verified).

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "byte_source.h"
#include "check_report.h"
#include "check_settings.h"
#include "common/command_line.h"
#include "common/error_frame.h"
#include "common/file.h"
#include "common/input_section.h"
#include "common/key_memory.h"
#include "common/program_notice.h"
#include "common/program_start.h"
#include "common/progress.h"
#include "common/raise_error.h"
#include "common/run_files.h"
#include "common/standard_output.h"
#include "content_output.h"
#include "dfu_check.h"
#include "dfu_reader.h"
#include "elf_check.h"
#include "hex_check.h"
#include "input_type.h"
#include "json_report.h"
#include "key_check_value.h"
#include "key_choice.h"
#include "sealed_check.h"
#include "signature_check.h"
#include "text_report.h"

namespace {

void register_options(CommandLine &command_line) {
    command_line.add_option("--help", "Print this help screen");
    command_line.add_option("--input <input file>",
                            "Specify the DFU image, sealed file, Intel HEX, S-record or ELF file to check");
    command_line.add_option("--key <AES key file>",
                            "Specify an AES key file; give several to find the one that opens the input");
    command_line.add_option("--type <dfu|sealed|ihex|srec|elf>",
                            "Specify the input type instead of recognising it");
    command_line.add_option("--output <output file>",
                            "Write the content (.hex .ihex .ihx, .srec .s19 .s28 .s37 .mot .s, .bin)");
    command_line.add_option("--format <ihex|srec|bin>", "Specify the output format instead of the extension");
    command_line.add_option("--fill <byte>", "Specify the gap byte of a binary output (default 0xFF)");
    command_line.add_option("--compare", "Compare the content with the sections given");
    command_line.add_option("--section <input file name> <section address>",
                            "Specify a section to compare with, as for flashwrap");
    command_line.add_option("--json", "Print the report as one JSON object");
    command_line.add_option("--public-key <public key file>",
                            "Check the input's signature (INPUT.sig); give several to find the signer");
    command_line.add_option("--signature <signature file>", "Specify the signature file instead of INPUT.sig");
    command_line.add_option("--quiet", "Show no progress line on a terminal during long work");
}

void read_options(CommandLine &command_line, CheckSettings &settings) {
    command_line.stop_on_help();

    StringArgumentParser input(&settings.input_file);
    if (!command_line.get_option("--input", "", input, false))
        throw CommandLineException("--input", "missing input file");

    std::string key_file;
    StringArgumentParser key(&key_file);
    while (command_line.get_option("--key", "", key, true)) settings.key_files.push_back(key_file);

    std::string type;
    StringArgumentParser type_parser(&type);
    if (command_line.get_option("--type", "", type_parser, false)) {
        for (InputType kind :
             {InputType::dfu, InputType::sealed, InputType::ihex, InputType::srec, InputType::elf})
            if (type == input_type_word(kind)) settings.type = kind;
        if (!settings.type)
            throw CommandLineException("--type", "unknown input type (dfu, sealed, ihex, srec or elf)");
    }

    NullArgumentParser json;
    settings.json = command_line.get_option("--json", "", json, false);

    // The JSON report owns standard output; otherwise an output there takes it over and the
    // report moves to standard error (standard_output.h).
    StringArgumentParser output(&settings.output_file);
    if (command_line.get_option("--output", "", output, false)) {
        settings.output_file = output_file_path(settings.output_file.c_str());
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

    std::string public_key_file;
    StringArgumentParser public_key(&public_key_file);
    while (command_line.get_option("--public-key", "", public_key, true))
        settings.public_key_files.push_back(public_key_file);
    StringArgumentParser signature(&settings.signature_file);
    if (command_line.get_option("--signature", "", signature, false) && settings.public_key_files.empty())
        throw CommandLineException("--signature", "a signature is checked with a public key (--public-key)");

    NullArgumentParser quiet;
    settings.quiet = command_line.get_option("--quiet", "", quiet, false);

    command_line.check_unused();
}

// No DFU image (20 + a 32-bit size) or sealed file (48 + the 16-byte rounded 32-bit size field
// and its data) can be longer; a larger input is refused before it is read. A hex file of a full
// 4 GiB address space is about as long again as twice its data: the same bound leaves room for
// any file a firmware holds.
constexpr int64_t MAX_INPUT_SIZE = 48 + 0x100000000LL + 16;

// The checks of the input, filling `report`; what they open for the output is left in
// `content`, and the output's settings in `output`. Throws what ends the run.
void check(CheckSettings &settings, CheckReport &report, OpenedContent &content,
           OutputSettings &output) {
    refuse_output_over_inputs(settings);
    std::vector<VerifyingKey> public_keys;
    for (const std::string &file : settings.public_key_files) public_keys.emplace_back(file);
    keep_keys_out_of_dumps();
    const Keys keys(settings.key_files, report);
    check_run_files(settings);
    File input_file(settings.input_file.c_str(), "rb");
    input_file.open_input();
    const int64_t input_size = input_file.size();

    report.input = CheckReport::Input{settings.input_file, input_size};
    check_signature(settings.input_file, settings.signature_file, public_keys, report);
    if (keys.size() == 1) report.key_check_value = key_check_value(keys.key(0));
    if (input_size > MAX_INPUT_SIZE)
        raise_check_failure("the input is too large to be a DFU image or a sealed file");
    FileSource input(input_file, static_cast<uint64_t>(input_size));
    const ProgressStep progress("Checking", static_cast<uint64_t>(input_size));
    const std::optional<InputType> kind = settings.type ? settings.type : recognise_input_type(input);
    if (!kind && input_size == 0) raise_check_failure("the input file is empty");
    if (!kind)
        raise_check_failure("the input is neither a DFU image, a sealed file, a hex file nor an "
                            "ELF file (--type tells which it should be)");
    report.kind = *kind;
    report.kind_recognised = !settings.type;
    const bool in_clear = *kind == InputType::ihex || *kind == InputType::srec || *kind == InputType::elf;
    if (keys.empty() && !in_clear && (settings.compare || !settings.output_file.empty()))
        throw CommandLineException(settings.compare ? "--compare" : "--output",
                                   "needs the AES key (--key)");
    if (!settings.output_file.empty()) output = output_settings(settings, *kind);
    switch (*kind) {
    case InputType::dfu: return check_dfu(settings, input, keys, report, content);
    case InputType::sealed: return check_sealed(settings, input, keys, report, content);
    case InputType::ihex:
    case InputType::srec: return inspect_hex(settings, input, *kind, report, content);
    case InputType::elf: return inspect_elf(settings, input_file, report, content);
    }
}

// Runs `step` unless the run has already failed; what ends it becomes the report's failure.
template <typename Step>
void attempt(CheckReport &report, const CommandLine &command_line, Step step) {
    if (report.failure) return;
    try {
        step();
    } catch (...) {
        report.failure = current_run_error();
        add_unknown_option_detail(command_line, *report.failure);
    }
}

}  // namespace

int main(int argc, char *argv[]) {
    program_start();
    const bool json = wants_json_report(argc, argv);
    if (!json) print_program_notice("FLASHCHECK", FLASHCHECK_VERSION);
    CommandLine command_line("flashcheck", argc, argv);
    register_options(command_line);
    CheckSettings settings;
    CheckReport report;
    OpenedContent content;
    OutputSettings output;
    attempt(report, command_line, [&] {
        read_options(command_line, settings);
        progress_enable(!settings.quiet && !settings.json);
        for (const InputSection &section : settings.sections)
            if (!section.octal_word.empty()) report.option_warnings.push_back(octal_address_warning(section));
        check(settings, report, content, output);
    });
    if (!json) print_findings(report);
    if (!settings.output_file.empty())
        attempt(report, command_line, [&] {
            std::fflush(stdout);  // the report may share the output's file (2>&1): it comes first
            report.output = write_content(content, output, settings.output_file);
        });
    const int status = settle_exit_status(report);
    if (json)
        print_json_report(report, status);
    else
        print_ending(report, command_line);
    return status;
}
