// Fuzz target of the converters' argument scan. The input is the argument words, separated by
// NUL bytes; they are scanned as intline's command line would be (255 bytes per line at most,
// its three format names).
//
// The scan either returns with complete settings, prints the usage screen alone and ends the
// process with status 0 (--help), or prints the usage screen and one documented message and ends
// it with status 1. The target links with exit() wrapped (see
// CMakeLists.txt): inside a scan an exit becomes an exception carrying the status, so that one
// process can run millions of scans. Anything but those two endings is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "converter/converter_args.h"
#include "converter/converter_program.h"
#include "fuzz/fuzz_support.h"

namespace {

struct ExitCalled {
    int status;
};
bool scanning = false;

const converter_program PROGRAM = {
    "FUZZ", "\nUSAGE SCREEN\n", "IHEX", 255, {"IHEX16", "IHEX20", "IHEX32"},
    {0x10000, 0x100000, 0x100000000}, {0xFFFFFFFF, 0xFFFFF, 0xFFFFFFFF},
};

bool is_documented_message(const std::string &message) {
    static const char *const exact[] = {
        "missing input file", "missing output file", "invalid format",
        "invalid value for --len. Must be between 1 and 255",
        "invalid optimization value. Must be in between 0x00 ... 0xFF"};
    for (const char *text : exact)
        if (message == text) return true;
    static const char *const with_option[] = {"missing value for ", "invalid value for "};
    static const char *const options[] = {"--len", "--format", "--iaddr", "--oaddr", "--size",
                                          "--start"};
    for (const char *lead : with_option)
        for (const char *option : options)
            if (message == std::string(lead) + option) return true;
    // The word named is one of the arguments; its text is the user's.
    return (fuzz::starts_with(message, "unknown argument '") ||
            fuzz::starts_with(message, "extra argument '")) &&
           fuzz::ends_with(message, "'");
}

}  // namespace

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (scanning) throw ExitCalled{status};
    __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static fuzz::StdoutCapture output;
    std::vector<std::string> words = fuzz::split(input, size, '\0');
    std::vector<char *> argv{const_cast<char *>("intline")};
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    converter_settings settings;
    scanning = true;
    try {
        converter_scan_arguments(&PROGRAM, static_cast<int>(argv.size() - 1), argv.data(),
                                 &settings);
        scanning = false;
        FUZZ_CHECK(output.take().empty());
        FUZZ_CHECK(settings.input_path != nullptr && settings.output_path != nullptr);
        // A file name never begins with '-' but for "-" itself: standard input as the input,
        // standard output as the output (which the scan names /dev/stdout).
        FUZZ_CHECK(settings.input_path[0] != '-' || std::strcmp(settings.input_path, "-") == 0);
        FUZZ_CHECK(settings.output_path[0] != '-');
        FUZZ_CHECK(settings.line_length >= 1 && settings.line_length <= 255);
        FUZZ_CHECK(settings.format >= CONVERTER_FORMAT_AUTOMATIC && settings.format <= 3);
    } catch (const ExitCalled &called) {
        scanning = false;
        const std::string printed = output.take();
        if (called.status == 0) {  // a request for help: the usage screen alone
            FUZZ_CHECK(printed == PROGRAM.usage_screen);
            bool asked = false;
            for (const std::string &word : words) asked = asked || word == "--help" || word == "-h";
            FUZZ_CHECK(asked);
            return 0;
        }
        FUZZ_CHECK(called.status == 1);
        // An unknown option word may be named on one detail line before the error; the word is
        // printed escaped, so the line holds no line feed of its own.
        std::string lead = PROGRAM.usage_screen;
        if (fuzz::starts_with(printed, lead + "\n  unknown option '")) {
            const size_t end = printed.find('\n', lead.size() + 1);
            FUZZ_CHECK(end != std::string::npos);
            lead = printed.substr(0, end);
        }
        lead += "\nERROR: ";
        FUZZ_CHECK(fuzz::starts_with(printed, lead) && fuzz::ends_with(printed, "\n\n"));
        FUZZ_CHECK(printed.size() >= lead.size() + 2);
        FUZZ_CHECK(is_documented_message(printed.substr(lead.size(), printed.size() - lead.size() - 2)));
    }
    return 0;
}
