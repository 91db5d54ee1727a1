#include "check_settings.h"

#include <cstring>

#include "common/command_line.h"
#include "common/printable_name.h"
#include "common/raise_error.h"
#include "common/run_files.h"

OutputSettings output_settings(const CheckSettings &settings, InputType kind) {
    if (kind == InputType::sealed) {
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

// Before any work: an output written over a key would lose the key for good, and one written
// over the input or a section would destroy what it was made from (decrypted content over the
// encrypted image).
void refuse_output_over_inputs(const CheckSettings &settings) {
    const std::string &output = settings.output_file;
    if (output.empty()) return;
    for (const std::string &key_file : settings.key_files)
        if (output_is_input(output, key_file))
            raise_error("the output file must not be the AES key file ('%s')",
                        printable_name(key_file).c_str());
    if (output_is_input(output, settings.input_file))
        raise_error("the output file must not be the input file ('%s')",
                    printable_name(settings.input_file).c_str());
    for (const InputSection &section : settings.sections)
        if (output_is_input(output, section.file_name))
            raise_error("the output file must not be a section file ('%s')",
                        printable_name(section.file_name).c_str());
}

// After the keys, before the input is read: what the run will open, in the order it opens it,
// so that a run bound to fail on its files does so before the check.
void check_run_files(const CheckSettings &settings) {
    check_input_file(settings.input_file);
    for (const InputSection &section : settings.sections) check_input_file(section.file_name);
    if (!settings.output_file.empty()) check_output_place(settings.output_file);
}

// Whether the run prints JSON: --json among the words, and no --help (the help screen is text).
bool wants_json_report(int argc, char *argv[]) {
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return false;
        json = json || std::strcmp(argv[i], "--json") == 0;
    }
    return json;
}
