// The files of a run, over every program: "-" for standard input and output, pipes and FIFOs as
// inputs, an output that is one of the inputs, and the checks made before the work starts.
//
// Each program is described once in a table. A run over pipes must give exactly the output file
// and the report of the same run over regular files (with the names it was given in place of the
// file names); an output on standard output carries the output alone, the report going to
// standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::ProgramRun;
using testsupport::ScratchDir;
using Words = std::vector<std::string>;

struct Program {
    std::string name;
    // The words of a run reading `in` and writing `out`, with key.bin as the key where one is
    // taken; --reproducible where the output would hold random bytes.
    std::function<Words(const std::string &in, const std::string &out)> words;
    bool sealed_input;  // the input is sealed by sealfile (else the payload itself)
};

void PrintTo(const Program &program, std::ostream *os) { *os << program.name; }

const Program PROGRAMS[] = {
    {"flashwrap",
     [](const std::string &in, const std::string &out) {
         return Words{"--output", out, "--magic", "ABCDEFGH", "--version", "0x0110", "--key",
                      "key.bin", "--section", in, "0x08000000", "--reproducible"};
     },
     false},
    {"sealfile",
     [](const std::string &in, const std::string &out) {
         return Words{"--input", in, "--output", out, "--key", "key.bin", "--reproducible"};
     },
     false},
    {"motoline", [](const std::string &in, const std::string &out) { return Words{in, out}; }, false},
    {"intline", [](const std::string &in, const std::string &out) { return Words{in, out}; }, false},
    {"flashcheck",
     [](const std::string &in, const std::string &out) {
         return Words{"--key", "key.bin", "--input", in, "--output", out};
     },
     true},
};

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A folder with the key and the program's valid input, in.bin, and the output and report of
// the program's run over regular files (in.bin to ref.out).
class RunFiles : public testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        testsupport::write_file(path("key.bin"), testsupport::pseudo_random_bytes(32, 1));
        const Bytes payload = testsupport::pseudo_random_bytes(3000, 2);
        testsupport::write_file(path("in.bin"), payload);
        if (GetParam().sealed_input) {
            const ProgramRun made = run_program("sealfile", {"--input", "in.bin", "--output", "in.bin",
                                                             "--key", "key.bin"});
            ASSERT_EQ(made.status, 0) << made.out;
        }
        input = testsupport::read_file(path("in.bin"));
        const ProgramRun reference = run(GetParam().words("in.bin", "ref.out"));
        ASSERT_EQ(reference.status, 0) << reference.out;
        ASSERT_EQ(reference.err, "");
        report = reference.out;
        output = testsupport::read_file(path("ref.out"));
    }

    std::string path(const std::string &name) const { return dir.file(name); }

    ProgramRun run_program(const std::string &program, const Words &words) {
        return testsupport::run_program(testsupport::program_path(program), words, dir.path());
    }
    ProgramRun run(const Words &words) { return run_program(GetParam().name, words); }
    // The program with `words` at the end of the shell command `script`, where "$0" "$@" stand
    // for the program and its words.
    ProgramRun run_in_shell(const std::string &script, const Words &words) {
        Words args = {"-c", script, testsupport::program_path(GetParam().name)};
        args.insert(args.end(), words.begin(), words.end());
        return testsupport::run_program("/bin/sh", args, dir.path());
    }

    ScratchDir dir;
    Bytes input;
    std::string report;  // of the reference run
    Bytes output;        // of the reference run
};

// Every way of reaching an input or an output that is not a regular file gives the reference
// output and the reference report, with the names as given.
TEST_P(RunFiles, PipesFifosAndDashGiveTheSameOutputAndReport) {
    struct Case {
        const char *name;
        const char *script;
        const char *in;
        const char *out;
    };
    for (const Case &c : {Case{"a pipe as -", "cat in.bin | \"$0\" \"$@\"", "-", "out.bin"},
                          Case{"a FIFO", "mkfifo fifo && { cat in.bin > fifo & } && \"$0\" \"$@\"",
                               "fifo", "out.bin"},
                          Case{"a pipe by its name", "cat in.bin | \"$0\" \"$@\"", "/dev/stdin", "out.bin"},
                          Case{"- into a pipe", "\"$0\" \"$@\"", "in.bin", "-"},
                          Case{"a file as - into a pipe", "\"$0\" \"$@\" < in.bin", "-", "-"}}) {
        SCOPED_TRACE(c.name);
        unlink(path("out.bin").c_str());
        unlink(path("fifo").c_str());
        const ProgramRun piped = run_in_shell(c.script, GetParam().words(c.in, c.out));
        const std::string out_name = std::string(c.out) == "-" ? "/dev/stdout" : c.out;
        const std::string expected_report = replaced(replaced(report, "in.bin", c.in), "ref.out", out_name);
        EXPECT_EQ(piped.status, 0) << piped.out << piped.err;
        if (std::string(c.out) == "-") {
            EXPECT_TRUE(bytes_of(piped.out) == output) << "output " << piped.out.size() << " bytes";
            EXPECT_EQ(piped.err, expected_report);
        } else {
            EXPECT_TRUE(testsupport::read_file(path("out.bin")) == output);
            EXPECT_EQ(piped.out, expected_report);
            EXPECT_EQ(piped.err, "");
        }
    }
}

// The error line a program gives for an input it cannot open; the converters give the reason on
// the detail line before their own text.
std::string open_error(const std::string &program, const std::string &name, const std::string &reason) {
    if (program == "motoline" || program == "intline")
        return "\n  " + reason + "\nERROR: cannot open input file: '" + name + "'\n\n";
    return "\n\nERROR: '" + name + "' " + reason + "\n\n";
}

TEST_P(RunFiles, DirectoryAsInputIsRefused) {
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    const ProgramRun refused = run(GetParam().words("folder", "out.bin"));
    EXPECT_EQ(refused.status, GetParam().name == "flashcheck" ? 2 : 1);
    const std::string error = open_error(GetParam().name, "folder", "Is a directory");
    ASSERT_GE(refused.out.size(), error.size());
    EXPECT_EQ(refused.out.substr(refused.out.size() - error.size()), error) << refused.out;
    EXPECT_FALSE(testsupport::file_exists(path("out.bin")));
}

// The output may not be the input, whatever name reaches it; the input stays as it was.
// Sealing a file in place stays allowed: sealfile reads each block before it writes over it.
TEST_P(RunFiles, OutputThatIsTheInputIsRefusedByAnyName) {
    const std::string &program = GetParam().name;
    if (program == "sealfile") GTEST_SKIP() << "sealfile seals a file in place";
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    ASSERT_EQ(link(path("in.bin").c_str(), path("hard.bin").c_str()), 0);
    ASSERT_EQ(symlink("in.bin", path("soft.bin").c_str()), 0);
    const std::string error =
        program == "flashwrap"   ? "\n\nERROR: the output file must not be a section file ('in.bin')\n\n"
        : program == "flashcheck" ? "\n\nERROR: the output file must not be the input file ('in.bin')\n\n"
                                  : "\nERROR: the output file must not be the input file: 'in.bin'\n\n";
    const std::string standard_input_error = replaced(replaced(error, "'in.bin'", "'-'"), "('in.bin')", "('-')");
    struct Case {
        const char *name;
        std::string input;
        std::string output;
        const char *script;
    };
    for (const Case &c : {Case{"the same name", "in.bin", "in.bin", "\"$0\" \"$@\""},
                          Case{"another spelling", "in.bin", "sub/../././in.bin", "\"$0\" \"$@\""},
                          Case{"by its full path", "in.bin", path("in.bin"), "\"$0\" \"$@\""},
                          Case{"a hard link", "in.bin", "hard.bin", "\"$0\" \"$@\""},
                          Case{"a symbolic link", "in.bin", "soft.bin", "\"$0\" \"$@\""},
                          Case{"standard input", "-", "in.bin", "\"$0\" \"$@\" < in.bin"}}) {
        SCOPED_TRACE(c.name);
        const ProgramRun refused = run_in_shell(c.script, GetParam().words(c.input, c.output));
        const std::string &expected = c.input == "-" ? standard_input_error : error;
        EXPECT_EQ(refused.status, program == "flashcheck" ? 2 : 1);
        ASSERT_GE(refused.out.size(), expected.size()) << refused.out;
        EXPECT_EQ(refused.out.substr(refused.out.size() - expected.size()), expected) << refused.out;
        EXPECT_TRUE(testsupport::read_file(path("in.bin")) == input);
    }
}

// An output that cannot be placed is reported before any input is opened, with the message of
// the late failure it stands in for.
TEST_P(RunFiles, OutputThatCannotBePlacedIsReportedBeforeTheWork) {
    const std::string &program = GetParam().name;
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    testsupport::write_file(path("plain"), {'x'});
    struct Case {
        const char *output;
        const char *reason;
    };
    for (const Case &c : {Case{"missing/out.bin", "No such file or directory"},
                          Case{"plain/out.bin", "Not a directory"}, Case{"folder", "Is a directory"}}) {
        SCOPED_TRACE(c.output);
        // A FIFO that no one writes: a run that opened it would wait (and time out, 124).
        unlink(path("fifo").c_str());
        const ProgramRun refused =
            run_in_shell("mkfifo fifo && timeout 30 \"$0\" \"$@\"", GetParam().words("fifo", c.output));
        const std::string error =
            program == "motoline" || program == "intline"
                ? "\n  " + std::string(c.reason) + "\nERROR: cannot open output file: '" + c.output + "'\n\n"
                : "\n\nERROR: '" + std::string(c.output) + "' " + c.reason + "\n\n";
        EXPECT_EQ(refused.status, program == "flashcheck" ? 2 : 1);
        ASSERT_GE(refused.out.size(), error.size()) << refused.out;
        EXPECT_EQ(refused.out.substr(refused.out.size() - error.size()), error) << refused.out;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, RunFiles, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<Program> &info) { return info.param.name; });

// ---- across programs ----

// A HEX section with a bad line: both programs that read sections name the line, and a missing
// output folder or --compare section is reported before any section is parsed.
TEST(SectionChecks, BadHexLineIsNamedAndFilesAreCheckedBeforeParsing) {
    ScratchDir dir;
    testsupport::write_file(dir.file("key.bin"), testsupport::pseudo_random_bytes(32, 1));
    const std::string good = ":0400000001020304F2\n:00000001FF\n";
    const std::string bad = ":0400000001020304F2\n:0400040001020304F3\n:00000001FF\n";
    testsupport::write_file(dir.file("good.hex"), bytes_of(good));
    testsupport::write_file(dir.file("bad.hex"), bytes_of(bad));
    const Words pack = {"--magic", "ABCDEFGH", "--version", "0x0110", "--key", "key.bin"};
    const auto flashwrap = [&](const Words &more) {
        Words words = pack;
        words.insert(words.end(), more.begin(), more.end());
        return testsupport::run_program(testsupport::program_path("flashwrap"), words, dir.path());
    };
    const auto flashcheck = [&](const Words &more) {
        Words words = {"--input", "img.dfu", "--key", "key.bin", "--compare"};
        words.insert(words.end(), more.begin(), more.end());
        return testsupport::run_program(testsupport::program_path("flashcheck"), words, dir.path());
    };
    ASSERT_EQ(flashwrap({"--output", "img.dfu", "--section", "good.hex"}).status, 0);

    const std::string line_error = "\n  Line 2: checksum mismatch\n\nERROR: cannot read input HEX file ('bad.hex')\n\n";
    const ProgramRun packed = flashwrap({"--output", "x.dfu", "--section", "bad.hex"});
    const ProgramRun compared = flashcheck({"--section", "bad.hex"});
    for (const ProgramRun &run : {packed, compared}) {
        ASSERT_GE(run.out.size(), line_error.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - line_error.size()), line_error) << run.out;
    }
    EXPECT_EQ(compared.status, 2);

    const std::string folder_error = "\n\nERROR: 'missing/x.dfu' No such file or directory\n\n";
    const ProgramRun early = flashwrap({"--output", "missing/x.dfu", "--section", "bad.hex"});
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.out.find("Line 2"), std::string::npos) << early.out;
    EXPECT_EQ(early.out.substr(early.out.size() - folder_error.size()), folder_error) << early.out;

    const ProgramRun unopened = flashcheck({"--section", "good.hex", "--section", "gone.hex"});
    EXPECT_EQ(unopened.status, 2);
    EXPECT_EQ(unopened.out.find("Image magic"), std::string::npos) << "checked before the refusal";
    const std::string gone = "\n\nERROR: 'gone.hex' No such file or directory\n\n";
    EXPECT_EQ(unopened.out.substr(unopened.out.size() - gone.size()), gone) << unopened.out;
}

constexpr char TIME[] = "/usr/bin/time";

// Runs `script` in sh in `cwd` with "$0" "$@" as `words`, where "$0" runs the program under GNU
// time: returns the exit status and the program's own peak resident memory in KiB. (The test
// process's memory would count in a child it forks itself, before the child execs.)
struct Measured {
    int status = -1;
    long peak_kib = 0;
};
Measured run_measured(const std::string &script, const Words &words, const std::string &cwd) {
    Words args = {"-c", script, TIME, "-f", "%M", "-o", cwd + "/peak.txt"};
    args.insert(args.end(), words.begin(), words.end());
    const ProgramRun run = testsupport::run_program("/bin/sh", args, cwd);
    const std::string peak = testsupport::read_text(cwd + "/peak.txt");
    return {run.status, std::atol(peak.c_str())};
}

// An input past the 64 MiB held in memory, through a pipe: the programs that stream their input
// stay well below its size, and give what they give for the same file read from the disk.
TEST(LargePipe, InputPastTheMemoryLimitKeepsMemoryBounded) {
    constexpr size_t SIZE = (size_t{80} << 20) + 12345;
    constexpr long BOUND_KIB = 48 << 10;
    if (access(TIME, X_OK) != 0) GTEST_SKIP() << "GNU time is not installed (./bootstrap --test)";
    ScratchDir dir;
    testsupport::write_file(dir.file("key.bin"), testsupport::pseudo_random_bytes(32, 1));
    testsupport::write_file(dir.file("big.bin"), testsupport::pseudo_random_bytes(SIZE, 5));
    struct Case {
        const char *program;
        std::function<Words(const std::string &in, const std::string &out)> words;
    };
    for (const Case &c : {Case{"sealfile",
                               [](const std::string &in, const std::string &out) {
                                   return Words{"--key", "key.bin", "--reproducible", "--input", in, "--output", out};
                               }},
                          Case{"intline", [](const std::string &in, const std::string &out) {
                                   return Words{"--iaddr", "0x4000000", "--size", "4096", in, out};
                               }}}) {
        SCOPED_TRACE(c.program);
        const std::string program = testsupport::program_path(c.program);
        Words piped = c.words("-", std::string(c.program) + ".piped");
        piped.insert(piped.begin(), program);
        const Measured measured = run_measured("cat big.bin | \"$0\" \"$@\"", piped, dir.path());
        EXPECT_EQ(measured.status, 0);
        EXPECT_LT(measured.peak_kib, BOUND_KIB);
        ASSERT_EQ(testsupport::run_program(program, c.words("big.bin", c.program), dir.path()).status, 0);
        EXPECT_TRUE(testsupport::read_file(dir.file(std::string(c.program) + ".piped")) ==
                    testsupport::read_file(dir.file(c.program)));
    }
    // The sealed file, past the limit too, checked from a pipe.
    const Measured checked =
        run_measured("cat sealfile | \"$0\" \"$@\"",
                     {testsupport::program_path("flashcheck"), "--input", "-", "--key", "key.bin"}, dir.path());
    EXPECT_EQ(checked.status, 0);
    EXPECT_LT(checked.peak_kib, BOUND_KIB);
}

}  // namespace
