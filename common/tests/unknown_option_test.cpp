// Mistyped options: the distance that decides what is close, and the detail line every program
// prints before its error when an unknown option word was given; "-h" as "--help".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/option_suggestion.h"
#include "testsupport/run_program.h"

namespace {

using testsupport::ProgramRun;
using testsupport::program_path;
using testsupport::run_program;

TEST(OptionDistance, CountsEachKindOfEditOnce) {
    struct Case {
        const char *a, *b;
        unsigned distance;
    };
    const Case cases[] = {
        {"--output", "--output", 0},  {"--ouptut", "--output", 1},  // one swap, not two substitutions
        {"--outpt", "--output", 1},   {"--outputt", "--output", 1}, {"--oputput", "--output", 1},
        {"--OUTPUT", "--output", 0},  {"--otpu", "--output", 2},    {"--key", "--output", 3},
        {"", "ab", 2},                {"--size", "--start", 3},     {"ab", "ba", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(option_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(option_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
    const std::string long_word(OPTION_WORD_MAX + 1, 'x');
    EXPECT_EQ(option_distance(long_word.c_str(), long_word.c_str()), OPTION_DISTANCE_FAR);
}

TEST(NearestOption, NamesOneCloseOptionOrNone) {
    const char *const options[] = {"--help", "--input", "--output", "--compare", "--compress",
                                   "--key"};
    struct Case {
        const char *word;
        const char *nearest;  // null: none
    };
    const Case cases[] = {
        {"--ouptut", "--output"}, {"--inptu", "--input"}, {"--kye", "--key"},
        {"--outp", "--output"},   // a unique prefix
        {"--comp", nullptr},      // the prefix of two
        {"--compres", "--compress"}, {"--zzz", nullptr}, {"-x", nullptr}, {"--", nullptr},
    };
    for (const Case &c : cases) {
        const char *nearest = nearest_option(c.word, options, std::size(options));
        EXPECT_STREQ(nearest, c.nearest) << c.word;
    }
}

// The usage screen as "-h" prints it: also shows that -h is --help.
std::string help_screen(const std::string &program, bool object_style) {
    const ProgramRun help = run_program(program_path(program), {"-h"});
    const ProgramRun long_help = run_program(program_path(program), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, long_help.out);
    // The object-style programs end the help screen with "\n\n" that an error report replaces.
    return object_style ? help.out.substr(0, help.out.size() - 2) : help.out;
}

TEST(UnknownOption, ObjectStyleProgramsNameTheWordBeforeTheirFixedError) {
    struct Case {
        std::string program;
        std::vector<std::string> words;
        std::string detail;  // without its indent; empty: no detail line
        std::string error;
        int status;
    };
    const std::vector<Case> cases = {
        // A required option's error comes first, as it always did, and names the typo.
        {"flashwrap", {"--ouptut", "x.dfu", "--magic", "ABCDEFGH"},
         "unknown option '--ouptut': did you mean '--output'?", "'--output' missing output file", 1},
        {"sealfile", {"--inptu", "i", "--output", "o", "--key", "k"},
         "unknown option '--inptu': did you mean '--input'?", "missing input file", 1},
        {"flashcheck", {"--inputt", "x"}, "unknown option '--inputt': did you mean '--input'?",
         "'--input' missing input file", 2},
        // With nothing close, another error still names the word.
        {"flashcheck", {"--zzz", "--fill", "300", "--input", "i"}, "unknown option '--zzz'",
         "'--fill' the gap byte must be 0 to 0xFF", 2},
        // Its own error: the line only when a known option is close.
        {"flashwrap", {"--output", "o.dfu", "--magic", "ABCDEFGH", "--version", "0110", "--key", "k", "--compres"},
         "unknown option '--compres': did you mean '--compress'?", "invalid argument --compres", 1},
        {"sealfile", {"--input", "i", "--output", "o", "--key", "k", "--zzz"}, "",
         "invalid argument --zzz", 1},
        // A stray word reported first: the unknown option after it is named.
        {"sealfile", {"--input", "i", "--output", "o", "--key", "k", "stray", "--zzz"},
         "unknown option '--zzz'", "invalid argument stray", 1},
    };
    for (const Case &c : cases) {
        const ProgramRun run = run_program(program_path(c.program), c.words);
        const std::string detail = c.detail.empty() ? "" : "\n  " + c.detail;
        EXPECT_EQ(run.out, help_screen(c.program, true) + detail + "\n\nERROR: " + c.error + "\n\n")
            << c.program << " " << c.error;
        EXPECT_EQ(run.status, c.status) << c.program << " " << c.error;
    }
}

TEST(UnknownOption, ConvertersNameTheWordBeforeTheirFixedError) {
    struct Case {
        std::vector<std::string> words;
        std::string detail;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--lne", "4", "in", "out"}, "unknown option '--lne': did you mean '--len'?",
         "unknown argument '--lne'"},
        {{"--xyz", "in", "out"}, "", "unknown argument '--xyz'"},
        {{"--len", "0", "--fromat", "S19", "in", "out"},
         "unknown option '--fromat': did you mean '--format'?",
         "invalid value for --len. Must be between 1 and %d"},
        {{"a", "b", "c", "--xyz"}, "unknown option '--xyz'", "extra argument 'c'"},
        // Values are no option words: "--start -5" is refused as a value, no detail line.
        {{"--start", "-5", "in", "out"}, "", "invalid value for --start"},
    };
    for (const std::string program : {"motoline", "intline"}) {
        const std::string limit = program == "motoline" ? "250" : "255";
        for (const Case &c : cases) {
            std::string error = c.error;
            if (const size_t at = error.find("%d"); at != std::string::npos) error.replace(at, 2, limit);
            const ProgramRun run = run_program(program_path(program), c.words);
            const std::string detail = c.detail.empty() ? "" : "\n  " + c.detail;
            EXPECT_EQ(run.out, help_screen(program, false) + detail + "\nERROR: " + error + "\n\n")
                << program << " " << c.error;
            EXPECT_EQ(run.status, 1);
        }
    }
}

}  // namespace
