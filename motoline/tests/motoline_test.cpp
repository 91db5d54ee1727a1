// End-to-end tests of motoline: whole standard output, exit status and output file of each run.
// What it shares with its twin (the command line, --optimize, files, atomic output, objcopy) is
// tested over both programs in converter/tests/converter_files_test.cpp.
#include "converter/tests/converter_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace converter_test {
namespace {

const std::string kBanner = "\nMOTOLINE v1.00. Copyright (c) the fwtools developers.\n";

std::string report(Report r) {
    if (r.output.empty()) r.output = "out.srec";
    return kBanner + report_text(r, "SREC");
}

std::string success_tail(const std::string &format, uint32_t read, uint32_t records,
                         uint32_t data_bytes, const std::string &start = "") {
    std::string text = "\nOutput format: " + format;
    if (!start.empty()) text += "\nStart address record: " + start;
    return text + run_summary(read, records, data_bytes);
}

struct Fixture : ::testing::Test, ProgramFolder {
    Fixture() : ProgramFolder("motoline") {}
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
        // A repeated option overrides (an empty value word is refused: see the shared cases).
        {{"--oaddr", "5", "--oaddr", "0", "--size", "2"}, {},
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
}  // namespace converter_test
