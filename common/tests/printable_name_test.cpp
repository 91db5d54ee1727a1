// Names that would forge report lines: printable_name itself, then every program end to end
// with a file whose name holds a newline, a fake "ERROR:" line and an escape sequence. Each line
// that shows the name must show it escaped, on one line, with nothing of it acting on the report.
#include "common/printable_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::ProgramRun;

// The rows expect \n, \t and \r as short escapes and other control bytes as three octal digits,
// 0x1F becoming \037. Backslashes, quotes and bytes from 0x80 up stay as they are, whether or not
// they form valid UTF-8.
TEST(PrintableName, EscapesControlBytesAndKeepsEverythingElse) {
    const struct {
        // A std::string, so that a name can hold a NUL byte; that row passes the length 3, because
        // the bare literal would end at the NUL.
        std::string name;
        std::string shown;
    } cases[] = {
        {"fw.bin", "fw.bin"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\033[2J", "\\033[2J"},
        {std::string("a\0b", 3), "a\\000b"},
        {"\x01\x1F\x7F", "\\001\\037\\177"},
        {"back\\slash 'q' \"d\"", "back\\slash 'q' \"d\""},
        {"Firmware \xC3\xA9t\xC3\xA9 \xE2\x82\xAC.bin", "Firmware \xC3\xA9t\xC3\xA9 \xE2\x82\xAC.bin"},
        {"\x80\xFF", "\x80\xFF"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printable_name(c.name), c.shown);
    }
}

// A name that, printed raw, would end the line it stands in, add a line of its own saying the
// run failed, and clear the screen of a terminal.
const std::string FORGED = "x\nERROR: forged\033[2J.bin";
// Spelled out by hand instead of calling printable_name, so a mistake in that function cannot hide
// itself in the expected lines.
const std::string SHOWN = "x\\nERROR: forged\\033[2J.bin";

struct NameCase {
    std::string what;
    std::string program;
    std::vector<std::string> args;
    // Expected exit status. A nonzero one also makes the test require one line starting with
    // "ERROR:" and an unchanged directory listing.
    int status;
    std::string line;  // the line, exactly, that shows the name
};

std::vector<NameCase> name_cases() {
    // Options shared by the flashwrap cases, so that each case lists just the words that matter to
    // it.
    const std::vector<std::string> pack = {"--magic", "ABCDEFGH", "--version", "0x0110",
                                           "--key", "key.bin"};
    // Appends the shared options after the case's own words. In the leftover-word case this puts
    // FORGED straight after the section's address, before --magic.
    auto with = [](std::vector<std::string> words, const std::vector<std::string> &more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    // The byte counts in the expected lines go with the 100-byte data.bin that the test writes.
    return {
        {"flashwrap output", "flashwrap",
         with({"--output", FORGED, "--section", "data.bin", "0x08000000"}, pack), 0,
         "Wrote 180 bytes to file '" + SHOWN + "'"},
        {"flashwrap missing section", "flashwrap",
         with({"--output", "out.dfu", "--section", FORGED + ".missing", "0x08000000"}, pack), 1,
         "ERROR: '" + SHOWN + ".missing' No such file or directory"},
        {"flashwrap output over a section", "flashwrap",
         with({"--output", FORGED, "--section", FORGED, "0"}, pack), 1,
         "ERROR: the output file must not be a section file ('" + SHOWN + "')"},
        {"flashwrap leftover word", "flashwrap",
         with({"--output", "out.dfu", "--section", "data.bin", "0x08000000", FORGED}, pack),
         1, "ERROR: invalid argument " + SHOWN},
        {"sealfile output", "sealfile",
         {"--input", "data.bin", "--output", FORGED, "--key", "key.bin"}, 0,
         "Wrote 160 bytes to file '" + SHOWN + "'"},
        {"sealfile output over the key", "sealfile",
         {"--input", "data.bin", "--output", FORGED, "--key", FORGED}, 1,
         "ERROR: the output file must not be the AES key file ('" + SHOWN + "')"},
        {"motoline input and output", "motoline", {FORGED, FORGED + ".srec"}, 0,
         "Input file: " + SHOWN},
        {"motoline extra word", "motoline", {"data.bin", "out.srec", FORGED}, 1,
         "ERROR: extra argument '" + SHOWN + "'"},
        {"intline missing input", "intline", {FORGED + ".missing", "out.hex"}, 1,
         "ERROR: cannot open input file: '" + SHOWN + ".missing'"},
        {"intline output in a missing folder", "intline", {"data.bin", FORGED + "/out.hex"}, 1,
         "ERROR: cannot open output file: '" + SHOWN + "/out.hex'"},
        {"flashcheck missing input", "flashcheck", {"--input", FORGED + ".missing"}, 2,
         "ERROR: '" + SHOWN + ".missing' No such file or directory"},
    };
}

// Splits at each newline and keeps what follows the last one, so "a\n" gives "a" and an empty
// line, and an unfinished last line is still checked.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

TEST(PrintableName, NoProgramPrintsANameThatForgesALine) {
    for (const NameCase &c : name_cases()) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        testsupport::write_file(dir.file("key.bin"), testsupport::pseudo_random_bytes(32, 1));
        testsupport::write_file(dir.file("data.bin"), testsupport::pseudo_random_bytes(100, 2));
        // The forged name has to exist, because some cases use it as a section, a key or an input
        // and must get as far as printing it.
        testsupport::write_file(dir.file(FORGED), testsupport::pseudo_random_bytes(100, 3));
        // Taken before the run, to show below that a failed run neither adds nor removes a file.
        const std::vector<std::string> before = dir.entries();

        const ProgramRun run =
            testsupport::run_program(testsupport::program_path(c.program), c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.out;
        // The line checks read run.out alone, so nothing may have gone to standard error unseen.
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> lines = lines_of(run.out);
        int shown = 0, errors = 0;
        for (const std::string &line : lines) {
            // The whole line must match. In the motoline case a line showing the name with .srec
            // added would therefore not count as a second one.
            if (line == c.line) shown++;
            // Searching backwards from position 0 can match at the start alone, which makes this a
            // "starts with" test.
            if (line.rfind("ERROR:", 0) == 0) errors++;
            EXPECT_EQ(line.find('\033'), std::string::npos) << line;
            EXPECT_NE(line.rfind("ERROR: forged", 0), 0u) << run.out;
        }
        EXPECT_EQ(shown, 1) << run.out;
        // A forged line would raise this count above the one error a failing run may report, or
        // above zero in a run that succeeds.
        EXPECT_EQ(errors, c.status == 0 ? 0 : 1) << run.out;
        if (c.status != 0) {
            EXPECT_EQ(dir.entries(), before);
        }
    }
}

}  // namespace
