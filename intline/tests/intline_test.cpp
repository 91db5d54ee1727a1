// End-to-end tests of intline: whole standard output, exit status and output file of each run.
// What it shares with its twin (the command line, --optimize, files, atomic output, objcopy) is
// tested over both programs in converter/tests/converter_files_test.cpp.
#include "converter/tests/converter_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace converter_test {
namespace {

const std::string kBanner = "\nINTLINE v1.00. Copyright (c) the fwtools developers.\n";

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
    return text + run_summary(read, records, data_bytes);
}

struct Fixture : ::testing::Test, ProgramFolder {
    Fixture() : ProgramFolder("intline") {}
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
        // A repeated option overrides (an empty value word is refused: see the shared cases).
        {{"--oaddr", "5", "--oaddr", "0", "--size", "2"}, {},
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
                              "\n  No such file or directory" + error("cannot open input file: 'missing.bin'"));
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
}  // namespace converter_test
