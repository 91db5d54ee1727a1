// End-to-end tests of intline: whole standard output, exit status and output file of each run.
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
using testsupport::write_text;
using Args = std::vector<std::string>;

namespace {

const std::string kBanner = "\nINTLINE v1.00. Copyright (c) the fwtools developers.\n";

const std::string kUsage =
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
    "\n\t\t--start <address>\t\t\t-\tgenerate a start address record\n\n";

std::string report(Report r) {
    if (r.output.empty()) r.output = "out.hex";
    return kBanner + report_text(r, "IHEX");
}

std::string success_tail(const std::string &format, uint32_t read, uint32_t records,
                         uint32_t data_bytes, const std::string &start = "") {
    // The start address line ends the settings report, before the format line.
    std::string text;
    if (!start.empty()) text += "\nStart address record: " + start;
    text += "\nOutput format: " + format;
    return text + "\n\nRead " + std::to_string(read) + " bytes from the input file\nGenerated " +
           std::to_string(records) + " records / " + std::to_string(data_bytes) +
           " bytes of data\n\n";
}

const Bytes kThree = {0x01, 0x02, 0x03};

struct Fixture : ::testing::Test {
    ScratchDir dir;
    void input(const Bytes &bytes) { write_file(dir.file("in.bin"), bytes); }
    testsupport::ProgramRun run(const Args &args) { return run_in(dir, "intline", args); }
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
        {{"--oaddr", "0x10100", "--format", "IHEX32", "--start", "0x8000131"},
         {.output_address = 0x10100}, success_tail("IHEX32", 3, 4, 3, "08000131h"),
         ":020000040001F9\r\n:03010000010203F6\r\n:0400000508000131BD\r\n:00000001FF\r\n"},
        {{"--oaddr", "0x10100", "--start", "0x10131", "--len", "255"},
         {.output_address = 0x10100, .line_length = 255}, success_tail("IHEX20", 3, 4, 3, "00010131h"),
         ":020000021000EC\r\n:03010000010203F6\r\n:0400000310000131B7\r\n:00000001FF\r\n"},
        {{"--oaddr", "0x0100"}, {.output_address = 0x100}, success_tail("IHEX16", 3, 2, 3),
         ":03010000010203F6\r\n:00000001FF\r\n"},
        // Explicit format names in any case; the range fits in all of them.
        {{"--format", "ihex20"}, {}, success_tail("IHEX20", 3, 3, 3),
         ":020000020000FC\r\n:03000000010203F7\r\n:00000001FF\r\n"},
        // One byte: the input address is one less than the file size.
        {{"--iaddr", "2", "--len", "1"}, {.input_address = 2, .line_length = 1},
         success_tail("IHEX16", 1, 2, 1), ":0100000003FC\r\n:00000001FF\r\n"},
        // An empty value word reads as 0; a repeated option overrides.
        {{"--oaddr", "5", "--oaddr", "", "--size", "2"}, {},
         success_tail("IHEX16", 2, 2, 2), ":020000000102FB\r\n:00000001FF\r\n"},
    };
    for (const GoldenCase &c : cases) {
        input(kThree);
        Args args = c.options;
        args.insert(args.end(), {"in.bin", "out.hex"});
        auto result = run(args);
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(result.out, report(c.report) + c.tail);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_text(dir.file("out.hex")), c.file);
    }
}

// ---- usage errors ----

using UsageErrors = Fixture;

TEST_F(UsageErrors, PrintTheUsageScreenAndTheFirstErrorInArgumentOrder) {
    const std::string bad_length = "invalid value for --len. Must be between 1 and 255";
    std::vector<UsageCase> cases = common_usage_cases();
    cases.insert(cases.end(), {
                                  {{"--len", "0"}, bad_length},
                                  {{"--len", "256"}, bad_length},
                                  {{"--len", "300"}, bad_length},
                                  {{"--len", "-1"}, bad_length},
                                  {{"--len", "0", "--format", "x"}, bad_length},
                                  {{"--format", "IHEX24"}, "invalid format"},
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
    const std::string skip_ff = ":020002000102F9\r\n:020004000000FA\r\n:00000001FF\r\n";
    const std::string skip_00 = ":02000000FFFF00\r\n:020002000102F9\r\n:00000001FF\r\n";
    struct Case {
        Args args;
        int value;
        std::string file;
    } cases[] = {
        // Directly before the file names: both stay positional, the value stays 0xFF.
        {{"--optimize", "in.bin", "out.hex"}, 0xFF, skip_ff},
        {{"in.bin", "out.hex", "--optimize"}, 0xFF, skip_ff},
        {{"--optimize", "0", "in.bin", "out.hex"}, 0x00, skip_00},
        {{"--optimize", "0", "--optimize", "in.bin", "out.hex"}, 0x00, skip_00},
        {{"--optimize", "0", "--optimize", "255", "in.bin", "out.hex"}, 0xFF, skip_ff},
    };
    input(data);
    for (Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        c.args.insert(c.args.begin(), {"--len", "2"});
        auto result = run(c.args);
        EXPECT_EQ(result.out,
                  report({.line_length = 2, .optimize = c.value}) + success_tail("IHEX16", 6, 3, 4));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_text(dir.file("out.hex")), c.file);
    }
}

// ---- format selection and the address range ----

struct RangeCase {
    Args options;
    uint32_t output_address;
    std::string expected;  // format name, or the error message
    uint32_t records;
};

using Formats = Fixture;

TEST_F(Formats, AutomaticSelectionAndExplicitFormatsAtTheRangeBoundaries) {
    const std::string too_far = "current format does not support the binary file address range";
    // Three data bytes, so the range ends at the output address + 3.
    const RangeCase cases[] = {
        {{}, 0x10000 - 3, "IHEX16", 2},
        {{}, 0x10000 - 2, "IHEX20", 5},  // an IHEX20 record stops at the 64 KiB boundary
        {{}, 0x100000 - 3, "IHEX20", 3},
        {{}, 0x100000 - 2, "IHEX32", 3},
        {{}, 0xFFFFFFFD, "IHEX32", 3},  // ends at exactly 0x100000000
        {{}, 0xFFFFFFFE, too_far, 0},
        {{"--format", "IHEX16"}, 0x10000 - 3, "IHEX16", 2},
        {{"--format", "IHEX16"}, 0x10000 - 2, too_far, 0},
        {{"--format", "IHEX20"}, 0x100000 - 2, too_far, 0},
        {{"--format", "IHEX32"}, 0xFFFFFFFE, too_far, 0},
    };
    input(kThree);
    for (const RangeCase &c : cases) {
        Args args = c.options;
        args.insert(args.end(), {"--oaddr", std::to_string(c.output_address), "in.bin",
                                 "out.hex"});
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run(args);
        std::string head = report({.output_address = c.output_address});
        if (c.records != 0) {
            EXPECT_EQ(result.out, head + success_tail(c.expected, 3, c.records, 3));
            EXPECT_EQ(result.status, 0);
            // objcopy reads the same three bytes back.
            EXPECT_EQ(objcopy_binary("ihex", dir.file("out.hex"), 0), kThree);
        } else {
            EXPECT_EQ(result.out, head + error(c.expected));
            EXPECT_EQ(result.status, 1);
            EXPECT_FALSE(file_exists(dir.file("out.hex")));
        }
        std::remove(dir.file("out.hex").c_str());
    }
}

TEST_F(Formats, RefuseAStartAddressTheirStartRecordCannotCarry) {
    const struct {
        std::string format;
        uint32_t start;
        bool fits;
    } cases[] = {
        {"IHEX20", 0xFFFFF, true},
        {"IHEX20", 0x100000, false},
        {"IHEX32", 0xFFFFFFFF, true},
    };
    input(kThree);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format + " " + hex8(c.start));
        auto result = run({"--format", c.format, "--start", std::to_string(c.start), "in.bin",
                           "out.hex"});
        if (c.fits) {
            EXPECT_EQ(result.out, report({}) + success_tail(c.format, 3, 4, 3, hex8(c.start)));
            EXPECT_EQ(result.status, 0);
        } else {
            EXPECT_EQ(result.out, report({}) + "\nStart address record: " + hex8(c.start) +
                                      "\nOutput format: " + c.format +
                                      error("current format does not support the start address"));
            EXPECT_EQ(result.status, 1);
            EXPECT_FALSE(file_exists(dir.file("out.hex")));
        }
        std::remove(dir.file("out.hex").c_str());
    }
}

TEST_F(Formats, IHEX16HasNoStartRecordSoTheRunFailsAfterTheData) {
    input(kThree);
    for (const Args &options : {Args{}, Args{"--format", "IHEX16"}}) {
        Args args = options;
        args.insert(args.end(), {"--start", "0x100", "in.bin", "out.hex"});
        auto result = run(args);
        EXPECT_EQ(result.out, report({}) + "\nStart address record: 00000100h" +
                                  "\nOutput format: IHEX16\n\nRead 3 bytes from the input file" +
                                  error("invalid IHEX format"));
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(file_exists(dir.file("out.hex")));
    }
}

// ---- input errors (the shared cases run in converter/tests) ----

using Files = Fixture;

TEST_F(Files, TheStartAddressLineEndsTheReportBeforeAnInputError) {
    auto result = run({"--start", "5", "missing.bin", "out.hex"});
    EXPECT_EQ(result.out, report({.input = "missing.bin"}) + "\nStart address record: 00000005h" +
                              error("cannot open input file: 'missing.bin'"));
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(file_exists(dir.file("out.hex")));
}

// ---- an output file that is standard output carries the records alone ----

using StandardOutput = Fixture;

TEST_F(StandardOutput, TakesTheRecordsAloneAndTheReportGoesToStandardError) {
    const Bytes data = testsupport::pseudo_random_bytes(100, 18);
    input(data);
    const Args options = {"--oaddr", "0x12340000", "--len", "16"};
    auto with = [&](const std::string &output) {
        Args args = options;
        args.insert(args.end(), {"in.bin", output});
        return args;
    };
    // The records of a run into a file, with its report.
    const auto to_file = run(with("out.hex"));
    ASSERT_EQ(to_file.status, 0) << to_file.out;
    const std::string records = read_text(dir.file("out.hex"));
    const std::string tail = success_tail("IHEX32", 100, 9, 100);
    EXPECT_EQ(objcopy_binary("ihex", dir.file("out.hex"), 0xFF), data);

    // Standard output named through the descriptor (the captured pipe), and the name of the
    // file that standard output is redirected to.
    for (const std::string output : {"/dev/stdout", "/dev/fd/1"}) {
        SCOPED_TRACE(output);
        const auto piped = run(with(output));
        EXPECT_EQ(piped.out, records);
        EXPECT_EQ(piped.err, report({.output = output, .output_address = 0x12340000,
                                     .line_length = 16}) + tail);
        EXPECT_EQ(piped.status, 0);
        write_text(dir.file("piped.hex"), piped.out);
        EXPECT_EQ(objcopy_binary("ihex", dir.file("piped.hex"), 0xFF), data);
    }
    const auto redirected = converter_test::run_redirected_in(dir, "intline", with("same.hex"),
                                                              "same.hex");
    EXPECT_EQ(redirected.err, report({.output = "same.hex", .output_address = 0x12340000,
                                      .line_length = 16}) + tail);
    EXPECT_EQ(redirected.status, 0);
    EXPECT_EQ(read_text(dir.file("same.hex")), records);
}

TEST_F(StandardOutput, AWriteErrorIsReportedOnStandardError) {
    input(kThree);
    auto full = converter_test::run_redirected_in(dir, "intline", {"in.bin", "/dev/stdout"},
                                                  "/dev/full");
    EXPECT_EQ(full.err, report({.output = "/dev/stdout"}) +
                            "\nOutput format: IHEX16\n\nRead 3 bytes from the input file" +
                            "\n  No space left on device" + error("cannot write to the output file"));
    EXPECT_EQ(full.status, 1);
}

}  // namespace
