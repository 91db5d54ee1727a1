// End-to-end tests of motoline: whole standard output, exit status and output file of each run.
#include "converter_test_support.h"
#include "program_as_nobody.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

using converter_test::Bytes;
using converter_test::common_usage_cases;
using converter_test::hex8;
using converter_test::objcopy_binary;
using converter_test::Report;
using converter_test::report_text;
using converter_test::run_in;
using converter_test::trim_fill;
using converter_test::UsageCase;
constexpr auto error = converter_test::error_text;
using testsupport::file_exists;
using testsupport::read_text;
using testsupport::ScratchDir;
using testsupport::write_file;
using Args = std::vector<std::string>;

namespace {

const std::string kBanner = "\nMOTOLINE v1.00. Copyright (c) the fwtools developers.\n";

const std::string kUsage =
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
    "\n\t\t--start <address>\t\t-\tgenerate a start address record\n\n";

std::string report(Report r) {
    if (r.output.empty()) r.output = "out.srec";
    return kBanner + report_text(r, "SREC");
}

std::string success_tail(const std::string &format, uint32_t read, uint32_t records,
                         uint32_t data_bytes, const std::string &start = "") {
    std::string text = "\nOutput format: " + format;
    if (!start.empty()) text += "\nStart address record: " + start;
    return text + "\n\nRead " + std::to_string(read) + " bytes from the input file\nGenerated " +
           std::to_string(records) + " records / " + std::to_string(data_bytes) +
           " bytes of data\n\n";
}

const Bytes kThree = {0x01, 0x02, 0x03};

struct Fixture : ::testing::Test {
    ScratchDir dir;
    void input(const Bytes &bytes) { write_file(dir.file("in.bin"), bytes); }
    testsupport::ProgramRun run(const Args &args) { return run_in(dir, "motoline", args); }
};

// ---- the example records, whole output ----

struct GoldenCase {
    Args options;
    Report report;
    std::string tail;
    std::string file;
};

using Golden = Fixture;

TEST_F(Golden, ExampleRecordsAndTheirReports) {
    const GoldenCase cases[] = {
        {{"--oaddr", "0x100"}, {.output_address = 0x100},
         success_tail("S19", 3, 2, 3), "S1060100010203F2\r\nS5030001FB\r\n"},
        {{"--oaddr", "0x100", "--start", "0x131"}, {.output_address = 0x100},
         success_tail("S19", 3, 3, 3, "00000131h"),
         "S1060100010203F2\r\nS5030001FB\r\nS9030131CA\r\n"},
        {{"--oaddr", "0x010100", "--start", "0x010131"}, {.output_address = 0x10100},
         success_tail("S28", 3, 3, 3, "00010131h"),
         "S207010100010203F0\r\nS5030001FB\r\nS804010131C8\r\n"},
        {{"--oaddr", "0x08000000", "--start", "0x08000131", "--len", "250"},
         {.output_address = 0x08000000, .line_length = 250},
         success_tail("S37", 3, 3, 3, "08000131h"),
         "S30808000000010203E9\r\nS5030001FB\r\nS70508000131C0\r\n"},
        // Explicit format names in any case; the range fits in all of them.
        {{"--format", "s37", "--oaddr", "0x100"}, {.output_address = 0x100},
         success_tail("S37", 3, 2, 3), "S30800000100010203F0\r\nS5030001FB\r\n"},
        // One byte: the input address is one less than the file size.
        {{"--iaddr", "2", "--len", "1"}, {.input_address = 2, .line_length = 1},
         success_tail("S19", 1, 2, 1), "S104000003F8\r\nS5030001FB\r\n"},
        // An empty value word reads as 0; a repeated option overrides.
        {{"--oaddr", "5", "--oaddr", "", "--size", "2"}, {},
         success_tail("S19", 2, 2, 2), "S10500000102F7\r\nS5030001FB\r\n"},
    };
    for (const GoldenCase &c : cases) {
        input(kThree);
        Args args = c.options;
        args.insert(args.end(), {"in.bin", "out.srec"});
        auto result = run(args);
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(result.out, report(c.report) + c.tail);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_text(dir.file("out.srec")), c.file);
    }
}

// ---- usage errors ----

using UsageErrors = Fixture;

TEST_F(UsageErrors, PrintTheUsageScreenAndTheFirstErrorInArgumentOrder) {
    const std::string bad_length = "invalid value for --len. Must be between 1 and 250";
    std::vector<UsageCase> cases = common_usage_cases();
    cases.insert(cases.end(), {
                                  {{"--len", "0"}, bad_length},
                                  {{"--len", "251"}, bad_length},
                                  {{"--len", "300"}, bad_length},
                                  {{"--len", "-1"}, bad_length},
                                  {{"--len", "0", "--format", "x"}, bad_length},
                                  {{"--format", "S29"}, "invalid format"},
                              });
    input(kThree);
    for (const UsageCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto result = run(c.args);
        EXPECT_EQ(result.out, kBanner + kUsage + error(c.message));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.bin"});
}

TEST_F(UsageErrors, HelpPrintsTheUsageScreenAndSucceeds) {
    input(kThree);
    for (const std::vector<std::string> &args : converter_test::help_command_lines()) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run(args);
        EXPECT_EQ(result.out, kBanner + kUsage);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.bin"});
}

// ---- --optimize and its optional value ----

using Optimize = Fixture;

TEST_F(Optimize, TakesAValueOnlyFromANumberThatDoesNotBeginWithAMinus) {
    const Bytes data = {0xFF, 0xFF, 0x01, 0x02, 0x00, 0x00};
    const std::string skip_ff = "S10500020102F5\r\nS10500040000F6\r\nS5030002FA\r\n";
    const std::string skip_00 = "S1050000FFFFFC\r\nS10500020102F5\r\nS5030002FA\r\n";
    struct Case {
        Args args;
        int value;
        std::string file;
    } cases[] = {
        // Directly before the file names: both stay positional, the value stays 0xFF.
        {{"--optimize", "in.bin", "out.srec"}, 0xFF, skip_ff},
        {{"in.bin", "out.srec", "--optimize"}, 0xFF, skip_ff},
        {{"--optimize", "0", "in.bin", "out.srec"}, 0x00, skip_00},
        {{"--optimize", "0", "--optimize", "in.bin", "out.srec"}, 0x00, skip_00},
        {{"--optimize", "0", "--optimize", "255", "in.bin", "out.srec"}, 0xFF, skip_ff},
    };
    input(data);
    for (Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        c.args.insert(c.args.begin(), {"--len", "2"});
        auto result = run(c.args);
        EXPECT_EQ(result.out,
                  report({.line_length = 2, .optimize = c.value}) + success_tail("S19", 6, 3, 4));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_text(dir.file("out.srec")), c.file);
    }
}

// ---- format selection and the address range ----

struct RangeCase {
    Args options;
    uint32_t output_address;
    std::string expected;  // format name, or the error message
};

using Formats = Fixture;

TEST_F(Formats, AutomaticSelectionAndExplicitFormatsAtTheRangeBoundaries) {
    // Three data bytes, so the range ends at the output address + 3.
    const RangeCase cases[] = {
        {{}, 0x10000 - 3, "S19"},
        {{}, 0x10000 - 2, "S28"},
        {{}, 0x1000000 - 3, "S28"},
        {{}, 0x1000000 - 2, "S37"},
        {{}, 0xFFFFFFFD, "S37"},  // ends at exactly 0x100000000
        {{}, 0xFFFFFFFE, "current format does not support the binary file address range"},
        {{"--format", "S19"}, 0x10000 - 3, "S19"},
        {{"--format", "S19"}, 0x10000 - 2,
         "current format does not support the binary file address range"},
        {{"--format", "S28"}, 0x1000000 - 2,
         "current format does not support the binary file address range"},
        {{"--format", "S37"}, 0xFFFFFFFE,
         "current format does not support the binary file address range"},
    };
    input(kThree);
    for (const RangeCase &c : cases) {
        Args args = c.options;
        args.insert(args.end(), {"--oaddr", std::to_string(c.output_address), "in.bin",
                                 "out.srec"});
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run(args);
        std::string head = report({.output_address = c.output_address});
        if (c.expected.size() == 3) {
            EXPECT_EQ(result.out, head + success_tail(c.expected, 3, 2, 3));
            EXPECT_EQ(result.status, 0);
            // objcopy reads the same three bytes back.
            EXPECT_EQ(objcopy_binary("srec", dir.file("out.srec"), 0), kThree);
        } else {
            EXPECT_EQ(result.out, head + error(c.expected));
            EXPECT_EQ(result.status, 1);
            EXPECT_FALSE(file_exists(dir.file("out.srec")));
        }
        std::remove(dir.file("out.srec").c_str());
    }
}

TEST_F(Formats, RefuseAStartAddressTheirTerminationRecordCannotCarry) {
    const struct {
        std::string format;
        uint32_t start;
        bool fits;
    } cases[] = {
        {"S19", 0xFFFF, true},     {"S19", 0x10000, false}, {"S28", 0xFFFFFF, true},
        {"S28", 0x1000000, false}, {"S37", 0xFFFFFFFF, true},
    };
    input(kThree);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format + " " + hex8(c.start));
        auto result = run({"--format", c.format, "--start", std::to_string(c.start), "in.bin",
                           "out.srec"});
        if (c.fits) {
            EXPECT_EQ(result.out, report({}) + success_tail(c.format, 3, 3, 3, hex8(c.start)));
            EXPECT_EQ(result.status, 0);
        } else {
            EXPECT_EQ(result.out, report({}) + "\nOutput format: " + c.format +
                                      error("current format does not support the start address"));
            EXPECT_EQ(result.status, 1);
            EXPECT_FALSE(file_exists(dir.file("out.srec")));
        }
        std::remove(dir.file("out.srec").c_str());
    }
}

// ---- input and output errors ----

using Files = Fixture;

TEST_F(Files, InputErrorsComeAfterTheReportAndLeaveNoOutput) {
    write_file(dir.file("empty.bin"), {});
    input(kThree);
    const struct {
        Args args;
        Report report;
        std::string after_report;
    } cases[] = {
        {{"missing.bin", "out.srec"}, {.input = "missing.bin"},
         error("cannot open input file: 'missing.bin'")},
        {{"empty.bin", "out.srec"}, {.input = "empty.bin"}, error("input file is empty")},
        {{"--iaddr", "3", "in.bin", "out.srec"}, {.input_address = 3},
         error("input address is higher than the size of the input file")},
        {{"--iaddr", "0xFFFFFFFF", "in.bin", "out.srec"}, {.input_address = 0xFFFFFFFF},
         error("input address is higher than the size of the input file")},
        {{"in.bin", "no/such/folder.srec"}, {.output = "no/such/folder.srec"},
         "\nOutput format: S19\n  No such file or directory" +
             error("cannot open output file: 'no/such/folder.srec'")},
        // A size limit of 0 leaves nothing to convert.
        {{"--size", "0", "in.bin", "out.srec"}, {},
         "\nOutput format: S19" + error("cannot read the input file")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto result = run(c.args);
        EXPECT_EQ(result.out, report(c.report) + c.after_report);
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(file_exists(dir.file("out.srec")));
    }
}

TEST_F(Files, OutputNamedAsTheInputConvertsTheInput) {
    input(kThree);
    auto result = run({"--oaddr", "0x100", "in.bin", "in.bin"});
    EXPECT_EQ(result.out,
              report({.output = "in.bin", .output_address = 0x100}) + success_tail("S19", 3, 2, 3));
    EXPECT_EQ(read_text(dir.file("in.bin")), "S1060100010203F2\r\nS5030001FB\r\n");
}

// Sizes past 4 GiB are counted in 64 bits: without --size the whole rest of the file is the
// data, and a rest that no format can address is the range error, never a quiet cut at 4 GiB.
// The inputs are sparse files, with 01 02 03 at 4 GiB.
TEST_F(Files, InputsPast4GiBConvertWholeOrNotAtAll) {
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
         success_tail("S19", 4, 2, 4), "S107000000010203F2\r\nS5030001FB\r\n"},
        {0x100000003, {"--iaddr", "0xFFFFFFFF", "--size", "2"}, {.input_address = 0xFFFFFFFF},
         success_tail("S19", 2, 2, 2), "S10500000001F9\r\nS5030001FB\r\n"},
    };
    for (const auto &c : cases) {
        Args args = c.options;
        args.insert(args.end(), {"in.bin", "out.srec"});
        SCOPED_TRACE(::testing::PrintToString(args) + " on " + std::to_string(c.file_size));
        std::remove(dir.file("out.srec").c_str());
        input({});
        ASSERT_EQ(truncate(dir.file("in.bin").c_str(), 0x100000000), 0);
        FILE *file = std::fopen(dir.file("in.bin").c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fwrite(kThree.data(), 1, 3, file);
        std::fclose(file);
        ASSERT_EQ(truncate(dir.file("in.bin").c_str(), static_cast<off_t>(c.file_size)), 0);
        auto result = run(args);
        EXPECT_EQ(result.out, report(c.report) + c.after_report);
        EXPECT_EQ(result.status, c.file.empty() ? 1 : 0);
        EXPECT_EQ(file_exists(dir.file("out.srec")), !c.file.empty());
        if (!c.file.empty()) {
            EXPECT_EQ(read_text(dir.file("out.srec")), c.file);
        }
    }
}

TEST_F(Files, AFailedRunLeavesAnExistingTargetUntouched) {
    input(kThree);
    testsupport::write_text(dir.file("out.srec"), "old content\n");
    auto result = run({"--size", "0", "in.bin", "out.srec"});
    EXPECT_EQ(result.out, report({}) + "\nOutput format: S19" + error("cannot read the input file"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_text(dir.file("out.srec")), "old content\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.bin", "out.srec"}));
}

// Root writes any file, so the program runs as nobody here.
TEST_F(Files, AReadOnlyTargetCannotBeOpened) {
    const testsupport::ProgramAsNobody nobody("motoline");
    if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
    input(kThree);
    testsupport::write_text(dir.file("out.srec"), "old content\n");
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("in.bin").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.file("out.srec").c_str(), 0444), 0);
    auto result = nobody.run({"in.bin", "out.srec"}, dir.path());
    EXPECT_EQ(result.out,
              report({}) + "\nOutput format: S19\n  Permission denied" +
                  error("cannot open output file: 'out.srec'"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_text(dir.file("out.srec")), "old content\n");
}

TEST_F(Files, SpecialFilesAreWrittenDirectly) {
    input(kThree);
    auto full = run({"in.bin", "/dev/full"});
    EXPECT_EQ(full.out, report({.output = "/dev/full"}) +
                            "\nOutput format: S19\n\nRead 3 bytes from the input file" +
                            "\n  No space left on device" +
                            error("cannot write to the output file"));
    EXPECT_EQ(full.status, 1);
}

// Standard output as the output file carries the records alone; the report goes to standard
// error. (intline's tests cover the other names of standard output and a write error there.)
TEST_F(Files, StandardOutputTakesTheRecordsAlone) {
    const Bytes data = testsupport::pseudo_random_bytes(100, 18);
    input(data);
    const auto piped = run({"--oaddr", "0x12340000", "--len", "16", "in.bin", "/dev/stdout"});
    EXPECT_EQ(piped.err, report({.output = "/dev/stdout", .output_address = 0x12340000,
                                 .line_length = 16}) +
                             success_tail("S37", 100, 8, 100));
    EXPECT_EQ(piped.status, 0);
    testsupport::write_text(dir.file("piped.srec"), piped.out);
    EXPECT_EQ(objcopy_binary("srec", dir.file("piped.srec"), 0xFF), data);
    EXPECT_EQ(piped.out.rfind("S5030007F5\r\n"), piped.out.size() - 12);
}

// ---- objcopy reads every output back to the input bytes ----

using Oracle = Fixture;

TEST_F(Oracle, ObjcopyReadsBackTheSelectedBytes) {
    // Runs of 0xFF and 0x00 among random bytes, so that optimizing leaves gaps.
    Bytes data = testsupport::pseudo_random_bytes(5000, 7);
    std::fill(data.begin() + 100, data.begin() + 400, 0xFF);
    std::fill(data.begin() + 1000, data.begin() + 1003, 0x00);
    std::fill(data.begin() + 4900, data.end(), 0xFF);
    input(data);
    const struct {
        Args options;
        size_t first, count;
        int fill;  // the optimized byte, or -1
    } cases[] = {
        {{"--format", "S19", "--len", "1"}, 0, 5000, -1},
        {{"--format", "S28", "--len", "200", "--oaddr", "0xFFE000"}, 0, 5000, -1},
        {{"--format", "S37", "--len", "250", "--oaddr", "0xFFFFEC78"}, 0, 5000, -1},
        {{"--iaddr", "17", "--size", "3000", "--len", "16"}, 17, 3000, -1},
        {{"--iaddr", "4000", "--len", "7"}, 4000, 1000, -1},
        {{"--optimize", "--len", "16"}, 0, 5000, 0xFF},
        {{"--optimize", "0", "--len", "3", "--oaddr", "0x20000"}, 0, 5000, 0x00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        Args args = c.options;
        args.insert(args.end(), {"in.bin", "out.srec"});
        auto result = run(args);
        ASSERT_EQ(result.status, 0) << result.out;
        Bytes expected(data.begin() + static_cast<long>(c.first),
                       data.begin() + static_cast<long>(c.first + c.count));
        uint8_t fill = c.fill < 0 ? 0 : static_cast<uint8_t>(c.fill);
        Bytes back = objcopy_binary("srec", dir.file("out.srec"), fill);
        if (c.fill < 0) {
            EXPECT_EQ(back, expected);
        } else {
            EXPECT_EQ(trim_fill(back, fill), trim_fill(expected, fill));
        }
    }
}

}  // namespace
