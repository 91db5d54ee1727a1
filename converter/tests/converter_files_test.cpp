// End-to-end tests of what motoline and intline share: the command line, --optimize, the input
// file, the atomic output and objcopy reading every output back. Each case runs against both
// programs; each program's own tests keep its golden records, format selection and start
// address limits.
#include "converter_test_support.h"
#include "testsupport/program_as_nobody.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace converter_test {
namespace {

// A run of objcopy over the output: the options, the input bytes they select and the byte they
// optimize out (-1: none).
struct OracleCase {
    Args options;
    size_t first, count;
    int fill;
};

// What the shared cases need to know of one program.
struct Converter {
    std::string program;     // "motoline"
    std::string output;      // the output file name the cases use
    std::string kind;        // "SREC": the report's word for the format
    std::string objcopy;     // objcopy's name of the format
    std::string small;       // the format chosen for addresses below 64 KiB
    std::string three_at_100h;   // the whole output for 01 02 03 at address 0x100
    std::string four_at_0;       // 00 01 02 03 at address 0
    std::string two_at_0;        // 00 01 at address 0
    std::vector<OracleCase> oracle_cases;  // each explicit format, at the top of its range
    std::string usage;           // the usage screen, as printed after the banner
    unsigned max_length;         // the longest --len
    std::string bad_format;      // a format name the program does not have
    std::string optimized_ff;    // FF FF 01 02 00 00 at 0, two bytes a line, 0xFF left out
    std::string optimized_00;    // the same with 0x00 left out
};

void PrintTo(const Converter &c, std::ostream *os) { *os << c.program; }

const Converter kMotoline = {
    "motoline", "out.srec", "SREC", "srec", "S19",
    "S1060100010203F2\r\nS5030001FB\r\n",
    "S107000000010203F2\r\nS5030001FB\r\n",
    "S10500000001F9\r\nS5030001FB\r\n",
    {
        {{"--format", "S19", "--len", "1"}, 0, 5000, -1},
        {{"--format", "S28", "--len", "200", "--oaddr", "0xFFE000"}, 0, 5000, -1},
        {{"--format", "S37", "--len", "250", "--oaddr", "0xFFFFEC78"}, 0, 5000, -1},
        {{"--optimize", "0", "--len", "3", "--oaddr", "0x20000"}, 0, 5000, 0x00},
    },
    "\n\nUSAGE: motoline <options> <input .bin file> <output .srec file> ..."
    "\n\twhere: <options> can be"
    "\n\t\t--len <length>\t\t\t-\toutput line length (default 32 bytes per line)"
    "\n\t\t--format <S19 | S28 | S37>\t-\toutput file format (default autodetect)"
    "\n\t\t--optimize [<value>]\t\t-\tvalue to optimize out of the SREC file (default 0xFF)"
    "\n\t\t--iaddr <address>\t\t-\tinput address - address in the input file where the data "
    "starts (default is 0)"
    "\n\t\t--oaddr <address>\t\t-\toutput address - address where data starts in the SREC file "
    "(default is 0)"
    "\n\t\t--size <size>\t\t\t-\tmaximum data size to write to the SREC file (default is "
    "entire input file)"
    "\n\t\t--start <address>\t\t-\tgenerate a start address record"
    "\n\t\t--quiet\t\t\t\t-\tshow no progress line on a terminal during long work\n\n",
    250, "S29",
    "S10500020102F5\r\nS10500040000F6\r\nS5030002FA\r\n",
    "S1050000FFFFFC\r\nS10500020102F5\r\nS5030002FA\r\n",
};

const Converter kIntline = {
    "intline", "out.hex", "IHEX", "ihex", "IHEX16",
    ":03010000010203F6\r\n:00000001FF\r\n",
    ":0400000000010203F6\r\n:00000001FF\r\n",
    ":020000000001FD\r\n:00000001FF\r\n",
    {
        {{"--format", "IHEX16", "--len", "1"}, 0, 5000, -1},
        {{"--format", "IHEX20", "--len", "255", "--oaddr", "0x30000"}, 0, 5000, -1},
        {{"--format", "IHEX32", "--len", "255", "--oaddr", "0xFFFFEC78"}, 0, 5000, -1},
        {{"--optimize", "0", "--len", "3", "--oaddr", "0x2F000"}, 0, 5000, 0x00},
    },
    "\n\nUSAGE: intline <options> <input .bin file> <output .hex file> ..."
    "\n\twhere: <options> can be"
    "\n\t\t--len <length>\t\t\t\t-\toutput line length (default 32 bytes per line)"
    "\n\t\t--format <IHEX16 | IHEX20 | IHEX32>\t-\toutput file format (default autodetect)"
    "\n\t\t--optimize [<value>]\t\t\t-\tvalue to optimize out of the HEX file (default 0xFF)"
    "\n\t\t--iaddr <address>\t\t\t-\tinput address - address in the input file where the "
    "data starts (default is 0)"
    "\n\t\t--oaddr <address>\t\t\t-\toutput address - address where data starts in the IHEX "
    "file (default is 0)"
    "\n\t\t--size <size>\t\t\t\t-\tmaximum data size to write to the IHEX file (default is "
    "entire input file)"
    "\n\t\t--start <address>\t\t\t-\tgenerate a start address record"
    "\n\t\t--quiet\t\t\t\t\t-\tshow no progress line on a terminal during long work\n\n",
    255, "IHEX24",
    ":020002000102F9\r\n:020004000000FA\r\n:00000001FF\r\n",
    ":02000000FFFF00\r\n:020002000102F9\r\n:00000001FF\r\n",
};

struct Shared : ::testing::TestWithParam<Converter>, ProgramFolder {
    Shared() : ProgramFolder(GetParam().program) {}

    const Converter &c = GetParam();
    const std::string out = c.output;

    std::string banner() const {
        std::string name = c.program;
        for (char &ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return "\n" + name + " v1.00. Copyright (c) the fwtools developers.\n";
    }

    // The banner and the settings report, as the run prints them.
    std::string report(Report r) const {
        if (r.output.empty()) r.output = c.output;
        return banner() + report_text(r, c.kind);
    }

    std::string success_tail(const std::string &format, uint32_t read, uint32_t records,
                             uint32_t data_bytes) const {
        return "\nOutput format: " + format + run_summary(read, records, data_bytes);
    }
};

INSTANTIATE_TEST_SUITE_P(Converters, Shared, ::testing::Values(kMotoline, kIntline),
                         [](const auto &info) { return info.param.program; });

// ---- usage errors ----

TEST_P(Shared, UsageErrorsPrintTheUsageScreenAndTheFirstErrorInArgumentOrder) {
    const std::string bad_length =
        "invalid value for --len. Must be between 1 and " + std::to_string(c.max_length);
    std::vector<UsageCase> cases = common_usage_cases();
    cases.insert(cases.end(), {
                                  {{"--len", "0"}, bad_length},
                                  {{"--len", std::to_string(c.max_length + 1)}, bad_length},
                                  {{"--len", "300"}, bad_length},
                                  {{"--len", "-1"}, bad_length},
                                  {{"in.bin", "out", "--len", "-18446744073709551615"}, bad_length},
                                  {{"--len", " -18446744073709551615"}, bad_length},
                                  {{"--len", "0", "--format", "x"}, bad_length},
                                  {{"--format", c.bad_format}, "invalid format"},
                              });
    input(kThree);
    for (const UsageCase &e : cases) {
        SCOPED_TRACE(::testing::PrintToString(e.args));
        auto result = run(e.args);
        const std::string detail = e.detail.empty() ? "" : "\n  " + e.detail;
        EXPECT_EQ(result.out, banner() + c.usage + detail + error(e.message));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.bin"});
}

TEST_P(Shared, HelpPrintsTheUsageScreenAndSucceeds) {
    input(kThree);
    for (const Args &args : help_command_lines()) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run(args);
        EXPECT_EQ(result.out, banner() + c.usage);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.bin"});
}

// ---- --optimize and its optional value ----

TEST_P(Shared, OptimizeTakesAValueOnlyFromANumberThatDoesNotBeginWithAMinus) {
    const struct {
        Args args;
        int value;
        std::string file;
    } cases[] = {
        // Directly before the file names: both stay positional, the value stays 0xFF.
        {{"--optimize", "in.bin", out}, 0xFF, c.optimized_ff},
        {{"in.bin", out, "--optimize"}, 0xFF, c.optimized_ff},
        {{"--optimize", "0", "in.bin", out}, 0x00, c.optimized_00},
        {{"--optimize", "0", "--optimize", "in.bin", out}, 0x00, c.optimized_00},
        {{"--optimize", "0", "--optimize", "255", "in.bin", out}, 0xFF, c.optimized_ff},
    };
    input({0xFF, 0xFF, 0x01, 0x02, 0x00, 0x00});
    for (const auto &e : cases) {
        SCOPED_TRACE(::testing::PrintToString(e.args));
        Args args = {"--len", "2"};
        args.insert(args.end(), e.args.begin(), e.args.end());
        auto result = run(args);
        EXPECT_EQ(result.out,
                  report({.line_length = 2, .optimize = e.value}) + success_tail(c.small, 6, 3, 4));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_text(dir.file(out)), e.file);
    }
}

// ---- input and output errors ----

TEST_P(Shared, InputErrorsComeAfterTheReportAndLeaveNoOutput) {
    write_file(dir.file("empty.bin"), {});
    input(kThree);
    const std::string no_folder = "no/such/folder" + out.substr(out.find('.'));
    const struct {
        Args args;
        Report report;
        std::string after_report;
    } cases[] = {
        {{"missing.bin", out}, {.input = "missing.bin"},
         "\n  No such file or directory" + error("cannot open input file: 'missing.bin'")},
        {{"empty.bin", out}, {.input = "empty.bin"}, error("input file is empty")},
        {{"--iaddr", "3", "in.bin", out}, {.input_address = 3},
         error("input address is higher than the size of the input file")},
        {{"--iaddr", "0xFFFFFFFF", "in.bin", out}, {.input_address = 0xFFFFFFFF},
         error("input address is higher than the size of the input file")},
        // Found before the input is read, so before the format is chosen.
        {{"in.bin", no_folder}, {.output = no_folder},
         "\n  No such file or directory" + error("cannot open output file: '" + no_folder + "'")},
        // A size limit of 0 leaves nothing to convert.
        {{"--size", "0", "in.bin", out}, {},
         "\nOutput format: " + c.small + error("cannot read the input file")},
    };
    for (const auto &e : cases) {
        SCOPED_TRACE(::testing::PrintToString(e.args));
        auto result = run(e.args);
        EXPECT_EQ(result.out, report(e.report) + e.after_report);
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(file_exists(dir.file(out)));
    }
}

TEST_P(Shared, OutputNamedAsTheInputIsRefused) {
    input(kThree);
    auto result = run({"--oaddr", "0x100", "in.bin", "in.bin"});
    EXPECT_EQ(result.out, report({.output = "in.bin", .output_address = 0x100}) +
                              error("the output file must not be the input file: 'in.bin'"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(testsupport::read_file(dir.file("in.bin")), kThree);
    // The same run to another file converts it.
    EXPECT_EQ(run({"--oaddr", "0x100", "in.bin", out}).status, 0);
    EXPECT_EQ(read_text(dir.file(out)), c.three_at_100h);
}

// Sizes past 4 GiB are counted in 64 bits: without --size the whole rest of the file is the
// data, and a rest that no format can address is the range error, never a quiet cut at 4 GiB.
// The inputs are sparse files, with 01 02 03 at 4 GiB.
TEST_P(Shared, InputsPast4GiBConvertWholeOrNotAtAll) {
    const std::string range_error =
        error("current format does not support the binary file address range");
    const std::string whole_space =
        "\n  4294967296 bytes to convert: the whole address space, one byte more than a run can "
        "write";
    const struct {
        uint64_t file_size;
        Args options;
        Report report;
        std::string after_report;
        std::string file;  // empty: no output
    } cases[] = {
        {0x100000010, {}, {}, range_error, ""},
        {0x100000003, {}, {}, range_error, ""},
        {0x100000000, {}, {}, whole_space + range_error, ""},
        {0x100000003, {"--iaddr", "3"}, {.input_address = 3}, whole_space + range_error, ""},
        {0x100000003, {"--iaddr", "3", "--oaddr", "1"}, {.input_address = 3, .output_address = 1},
         range_error, ""},
        {0x100000003, {"--iaddr", "0xFFFFFFFF"}, {.input_address = 0xFFFFFFFF},
         success_tail(c.small, 4, 2, 4), c.four_at_0},
        {0x100000003, {"--iaddr", "0xFFFFFFFF", "--size", "2"}, {.input_address = 0xFFFFFFFF},
         success_tail(c.small, 2, 2, 2), c.two_at_0},
    };
    for (const auto &e : cases) {
        Args args = e.options;
        args.insert(args.end(), {"in.bin", out});
        SCOPED_TRACE(::testing::PrintToString(args) + " on " + std::to_string(e.file_size));
        std::remove(dir.file(out).c_str());
        input({});
        ASSERT_EQ(truncate(dir.file("in.bin").c_str(), 0x100000000), 0);
        FILE *file = std::fopen(dir.file("in.bin").c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fwrite(kThree.data(), 1, 3, file);
        std::fclose(file);
        ASSERT_EQ(truncate(dir.file("in.bin").c_str(), static_cast<off_t>(e.file_size)), 0);
        auto result = run(args);
        EXPECT_EQ(result.out, report(e.report) + e.after_report);
        EXPECT_EQ(result.status, e.file.empty() ? 1 : 0);
        EXPECT_EQ(file_exists(dir.file(out)), !e.file.empty());
        if (!e.file.empty()) {
            EXPECT_EQ(read_text(dir.file(out)), e.file);
        }
    }
}

TEST_P(Shared, AFailedRunLeavesAnExistingTargetUntouched) {
    input(kThree);
    testsupport::write_text(dir.file(out), "old content\n");
    auto result = run({"--size", "0", "in.bin", out});
    EXPECT_EQ(result.out, report({}) + "\nOutput format: " + c.small +
                              error("cannot read the input file"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_text(dir.file(out)), "old content\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.bin", out}));
}

// Root writes any file, so the program runs as nobody here.
TEST_P(Shared, AReadOnlyTargetCannotBeOpened) {
    const testsupport::ProgramAsNobody nobody(c.program);
    if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
    input(kThree);
    testsupport::write_text(dir.file(out), "old content\n");
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("in.bin").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.file(out).c_str(), 0444), 0);
    auto result = nobody.run({"in.bin", out}, dir.path());
    EXPECT_EQ(result.out, report({}) + "\nOutput format: " + c.small + "\n  Permission denied" +
                              error("cannot open output file: '" + out + "'"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_text(dir.file(out)), "old content\n");
}

TEST_P(Shared, SpecialFilesAreWrittenDirectly) {
    input(kThree);
    auto full = run({"in.bin", "/dev/full"});
    EXPECT_EQ(full.out, report({.output = "/dev/full"}) + "\nOutput format: " + c.small +
                            "\n\nRead 3 bytes from the input file" + "\n  No space left on device" +
                            error("cannot write to the output file"));
    EXPECT_EQ(full.status, 1);
}

// ---- objcopy reads every output back to the input bytes ----

TEST_P(Shared, ObjcopyReadsBackTheSelectedBytes) {
    // Runs of 0xFF and 0x00 among random bytes, so that optimizing leaves gaps.
    Bytes data = testsupport::pseudo_random_bytes(5000, 7);
    std::fill(data.begin() + 100, data.begin() + 400, 0xFF);
    std::fill(data.begin() + 1000, data.begin() + 1003, 0x00);
    std::fill(data.begin() + 4900, data.end(), 0xFF);
    input(data);
    std::vector<OracleCase> cases = c.oracle_cases;
    cases.insert(cases.end(), {
                                  {{"--iaddr", "17", "--size", "3000", "--len", "16"}, 17, 3000, -1},
                                  {{"--iaddr", "4000", "--len", "7"}, 4000, 1000, -1},
                                  {{"--optimize", "--len", "16"}, 0, 5000, 0xFF},
                              });
    for (const OracleCase &e : cases) {
        SCOPED_TRACE(::testing::PrintToString(e.options));
        Args args = e.options;
        args.insert(args.end(), {"in.bin", out});
        auto result = run(args);
        ASSERT_EQ(result.status, 0) << result.out;
        Bytes expected(data.begin() + static_cast<long>(e.first),
                       data.begin() + static_cast<long>(e.first + e.count));
        uint8_t fill = e.fill < 0 ? 0 : static_cast<uint8_t>(e.fill);
        Bytes back = objcopy_binary(c.objcopy, dir.file(out), fill);
        if (e.fill < 0) {
            EXPECT_EQ(back, expected);
        } else {
            EXPECT_EQ(trim_fill(back, fill), trim_fill(expected, fill));
        }
    }
}

}  // namespace
}  // namespace converter_test
