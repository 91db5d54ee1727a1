// Fuzz target of the command-line framework of the object-style programs. The input is the
// argument words, separated by NUL bytes. They go through the lookups a program makes (a help
// flag first, a string option with an alternative name, a hexadecimal and a base-0 number, a
// repeatable section with its optional address, a flag, a free-standing argument, the check for
// leftovers) inside the error frame, as flashwrap, sealfile and flashcheck run them.
//
// The run must end in one of the documented ways, with exactly the documented output: nothing
// (success), the usage screen and "\n\n" (help), or the usage screen and one error line whose
// option is one that was looked up and whose message is one of the framework's own. Anything
// else, and any crash, is a finding.
#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/error_frame.h"
#include "fuzz/fuzz_support.h"

namespace {

const char *const LOOKED_UP[] = {"--help", "--output, -o", "--version", "--section", "--chunks",
                                 "--compress"};
const char *const MESSAGES[] = {"missing value", "missing numeric value", "invalid numeric value",
                                "duplicate option"};

int run_lookups(CommandLine &command_line) {
    command_line.stop_on_help();
    std::string output;
    StringArgumentParser output_parser(&output);
    command_line.get_option("--output", "-o", output_parser, false);
    // A value never begins with '-' but for "-" itself, standard input or output.
    FUZZ_CHECK(output.empty() || output[0] != '-' || output == "-");

    uint32_t version = 0;
    UnsignedArgumentParser version_parser(&version, 16);
    command_line.get_option("--version", "", version_parser, false);

    InputSection input_section;
    SectionArgumentParser section(&input_section);
    // Each lookup removes at least the option and its file name, so the words there were
    // before the first lookup bound the count (the words left shrink as the loop goes).
    const size_t words_before = command_line.remaining_arguments().size();
    size_t sections = 0;
    while (command_line.get_option("--section", "", section, true)) {
        const std::string &file = input_section.file_name;
        FUZZ_CHECK(!file.empty() && (file[0] != '-' || file == "-"));
        FUZZ_CHECK(2 * ++sections <= words_before);
    }

    uint32_t chunks = 0;
    UnsignedArgumentParser chunk_parser(&chunks, 0);
    command_line.get_option("--chunks", "", chunk_parser, false);
    NullArgumentParser compress;
    command_line.get_option("--compress", "", compress, false);

    std::string argument;
    StringArgumentParser argument_parser(&argument);
    if (command_line.get_argument(argument_parser)) FUZZ_CHECK(!argument.empty());

    command_line.check_unused();
    FUZZ_CHECK(command_line.remaining_arguments().empty());
    return 0;
}

bool is_documented_error(const std::string &body) {
    std::string message = body;
    if (!body.empty() && body[0] == '\'') {
        bool known = false;
        for (const char *option : LOOKED_UP) {
            const std::string quoted = std::string("'") + option + "' ";
            if (fuzz::starts_with(body, quoted)) {
                message = body.substr(quoted.size());
                known = true;
            }
        }
        // A free-standing argument's parser error carries an empty option text.
        if (!known && fuzz::starts_with(body, "'' ")) {
            message = body.substr(3);
            known = true;
        }
        if (!known) return false;
    }
    for (const char *documented : MESSAGES)
        if (message == documented) return true;
    return fuzz::starts_with(message, "invalid argument ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static fuzz::StdoutCapture output;
    std::vector<std::string> words = fuzz::split(input, size, '\0');
    std::vector<const char *> argv{"fuzz"};
    for (const std::string &word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);

    CommandLine command_line("fuzz", static_cast<int>(argv.size() - 1), argv.data());
    command_line.add_option("--help", "Print this help screen");
    command_line.add_option("--output <output file>", "Specify the output file");
    const std::string usage = command_line.usage_text();

    const int status = run_in_error_frame(command_line, [&] { return run_lookups(command_line); },
                                          ErrorFrameStatus{0, 1, 2, 3});
    const std::string printed = output.take();
    switch (status) {
    case 0:
        FUZZ_CHECK(printed.empty() || printed == usage + "\n\n");
        break;
    case 1: {
        // An unknown option word may be named on one detail line between the usage screen and
        // the error; the word is printed escaped, so the line holds no line feed of its own.
        std::string lead = usage;
        const std::string detail = "\n  unknown option '";
        if (fuzz::starts_with(printed, usage + detail)) {
            const size_t end = printed.find('\n', usage.size() + 1);
            FUZZ_CHECK(end != std::string::npos);
            lead = printed.substr(0, end);
        }
        lead += "\n\nERROR: ";
        FUZZ_CHECK(fuzz::starts_with(printed, lead) && fuzz::ends_with(printed, "\n\n"));
        FUZZ_CHECK(printed.size() >= lead.size() + 2);
        FUZZ_CHECK(is_documented_error(printed.substr(lead.size(), printed.size() - lead.size() - 2)));
        break;
    }
    default:
        FUZZ_CHECK(!"the framework raised something other than a command-line error");
    }
    return 0;
}
