// End-to-end tests of motoline: whole standard output, exit status and output file of each run.
// What it shares with its twin (files, atomic output, objcopy) is tested over both programs in
// converter/tests/converter_files_test.cpp.
#include "converter/tests/converter_test_support.h"

#include <gtest/gtest.h>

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

// ---- an output file that is standard output ----

using Files = Fixture;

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

}  // namespace
