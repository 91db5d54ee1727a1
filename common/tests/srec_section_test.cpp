/*
 * Feeds S-record text to read_s_record_section and checks the memory it yields, the report it
 * returns and the errors it throws. A test builds its text from single records or has outside
 * tools make a file, puts it in a scratch folder, and reads it back through read_text_file into a
 * MemorySink. Handwritten cases pin exact counts and messages, while the later tests compare the
 * sink's address-to-byte map with the one parsed from srec_cat's Intel HEX conversion. Those
 * comparisons skip when a tool they need is absent.
 */
#include "common/srec_section.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/raise_error.h"
#include "file_bytes.h"
#include "memory_sink.h"
#include "s_record_line.h"
#include "scratch_dir.h"
#include "toolchain_firmware.h"

namespace {

using testsupport::Bytes;

// The empty default for `data` serves records that carry only a number: a count record passes its
// count as `address`, a termination record its start address. The line comes back with its line
// feed, which the cases below rely on when they cut it by index.
std::string s_record(char type, uint32_t address, const Bytes &data = {}) {
    return testsupport::s_record_line(type, address, data);
}

struct Read {
    SRecordSection report;
    MemorySink sink;
};

// Errors are not caught here, so a faulty file throws straight through to the caller and whatever
// the sink had received by then is lost.
Read read_text_file(const std::string &path) {
    File file(path.c_str(), "rb");
    file.open();
    Read read;
    read.report = read_s_record_section(file, read.sink);
    return read;
}

class SRecordSectionTest : public testing::Test {
protected:
    // Each call within a test overwrites the same section.srec, so a returned path stands for the
    // text written last.
    std::string write(const std::string &text) {
        const std::string path = scratch_.file("section.srec");
        testsupport::write_text(path, text);
        return path;
    }
    testsupport::ScratchDir scratch_;
};

TEST_F(SRecordSectionTest, DataRecordsLandAtTheirAddressesAndTheRestIsChecked) {
    // Four data records, counting the empty one at 0x0200, are what the S5 record must state. With
    // the header, the count and the termination record that makes 7 records, and 3 + 1 + 2 = 6
    // data bytes.
    const std::string text = "\xEF\xBB\xBF\r\n\n" + s_record('0', 0, {'h', 'd', 'r'}) +
                             s_record('1', 0x0100, {1, 2, 3}) + s_record('2', 0x010100, {4}) +
                             s_record('3', 0x08000000, {5, 6}) + s_record('1', 0x0200) +  // no bytes
                             s_record('5', 4) + s_record('9', 0x0100) + "\r\n\n";
    const Read read = read_text_file(write(text));
    const std::map<uint32_t, uint8_t> expected = {{0x0100, 1},     {0x0101, 2},     {0x0102, 3},
                                                  {0x010100, 4},   {0x08000000, 5}, {0x08000001, 6}};
    EXPECT_EQ(read.sink.memory, expected);
    // The record without bytes adds no run, so four data records leave three.
    EXPECT_EQ(read.sink.runs.size(), 3u);
    EXPECT_EQ(read.report.records, 7u);
    EXPECT_EQ(read.report.data_bytes, 6u);
    EXPECT_TRUE(read.report.terminated);
    // The start address comes from the S9 record, not from the lowest data address, though both
    // are 0x0100 here.
    EXPECT_EQ(read.report.start_address, 0x0100u);
}

TEST_F(SRecordSectionTest, AFileWithoutCountOrTerminationIsWholeAndALastLineNeedsNoLineFeed) {
    const std::string text = s_record('1', 0x10, {0xAA});
    // Dropping the last character removes the line feed, so the file ends right after the checksum
    // digits.
    const Read read = read_text_file(write(text.substr(0, text.size() - 1)));
    EXPECT_EQ(read.sink.memory, (std::map<uint32_t, uint8_t>{{0x10, 0xAA}}));
    EXPECT_FALSE(read.report.terminated);
}

TEST_F(SRecordSectionTest, FaultsNameTheFileAndTheLine) {
    // This line is S1060100010203F2 and a line feed: 16 characters before the line end, with the
    // checksum F2 as the complement of 06+01+00+01+02+03 = 0Dh. The index arithmetic in the cases
    // depends on that layout.
    const std::string data = s_record('1', 0x0100, {1, 2, 3});
    std::string bad_checksum = data;
    // The last character is the line feed, so size() - 2 is the second checksum digit.
    bad_checksum[bad_checksum.size() - 2] = 'F';  // F2 becomes FF
    const std::string long_line = "S1" + std::string(5000, '0') + "\n";
    // Line numbers in `detail` start at 1 and include blank lines; columns start at 1 too, so
    // replacing index 9 is reported as column 10. The NUL case keeps the whole 16-character record
    // in front of the NUL, showing that a valid start does not excuse the rest of the line.
    const struct {
        const char *what;
        std::string text;
        std::string message;  // after the error's fixed start
        std::string detail;
    } cases[] = {
        {"checksum", data + bad_checksum, "cannot read input HEX file", "Line 2: checksum mismatch"},
        {"header checksum", "S0030000FD\n" + data, "cannot read input HEX file", "Line 1: checksum mismatch"},
        {"not a digit", "\n" + data.substr(0, 9) + "x" + data.substr(10), "cannot read input HEX file",
         "Line 2: not a hex digit at column 10"},
        {"lower-case s", "s" + data.substr(1), "cannot read input HEX file", "Line 1: line does not begin with 'S'"},
        {"count too high", data + s_record('5', 2), "cannot read input HEX file",
         "Line 2: record count 2, but 1 data records come before it"},
        {"count too low", data + data + s_record('6', 1), "cannot read input HEX file",
         "Line 3: record count 1, but 2 data records come before it"},
        {"record after the end", data + s_record('9', 0) + data, "cannot read input HEX file",
         "Line 3: record after the termination record"},
        {"second termination", s_record('9', 0) + s_record('8', 0), "cannot read input HEX file",
         "Line 2: record after the termination record"},
        {"blank line between records", data + "\r\n" + data, "cannot read input HEX file", "Line 2: empty line"},
        {"NUL in a line", data.substr(0, 16) + std::string(1, '\0') + "junk\n", "cannot read input HEX file",
         "Line 1: NUL character in the line"},
        {"line too long", data + long_line, "cannot read input HEX file", "Line 2: line too long"},
        {"blank lines alone", "\xEF\xBB\xBF\n\n", "cannot read input HEX file", "the file holds no records"},
        {"past 4 GiB", s_record('3', 0xFFFFFFFF, {1, 2}), "input section does not fit in the address space",
         "Line 1: data past address FFFFFFFFh"},
    };
    // Only ErrorWithReason is caught: another exception type fails the test, and a read that
    // returns normally reaches ADD_FAILURE. The path is part of the expected message.
    for (const auto &c : cases) {
        const std::string path = write(c.text);
        try {
            read_text_file(path);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ErrorWithReason &e) {
            EXPECT_EQ(std::string(e.what()), c.message + " ('" + path + "')") << c.what;
            EXPECT_EQ(std::string(e.reason()), c.detail) << c.what;
        }
    }
}

// srec_cat (srecord) converts the same file to Intel HEX: both must describe the same memory.
// The files are long enough that lines straddle the reader's piece boundaries.
TEST_F(SRecordSectionTest, MemoryIsWhatSrecCatReadsInTheSameFile) {
    const std::string srec_cat = testsupport::find_tool("srec_cat");
    if (srec_cat.empty()) GTEST_SKIP() << "srec_cat is not installed (srecord, ./bootstrap --test)";
    const std::string binary = scratch_.file("random.bin");
    testsupport::write_file(binary, testsupport::pseudo_random_bytes(20000, 24));
    // S2 records at 24-bit addresses, S3 records at 32-bit ones, with header and termination.
    const struct {
        // The 20000 bytes end at 0x014E1F in the first layout, within 24 bits, and at 0x0FFFFE1F
        // in the second, which needs 32-bit addresses.
        const char *offset;
        const char *format;
    } layouts[] = {{"0x010000", "-address-length=3"}, {"0x0FFFB000", "-address-length=4"}};
    for (const auto &layout : layouts) {
        const std::string srec = scratch_.file("random.srec"), hex = scratch_.file("random.hex");
        testsupport::run_tool(srec_cat, {binary, "-binary", "-offset", layout.offset, "-o", srec, layout.format});
        testsupport::run_tool(srec_cat, {srec, "-o", hex, "-intel"});
        const std::map<uint32_t, uint8_t> expected = testsupport::intel_hex_memory(testsupport::read_text(hex));
        // Checks the reference itself first, since two empty maps would compare equal and prove
        // nothing.
        ASSERT_EQ(expected.size(), 20000u);
        EXPECT_EQ(read_text_file(srec).sink.memory, expected) << layout.offset;
        // The same with CR LF line ends.
        std::string crlf;
        // The extra byte per line also shifts where lines fall against the reader's piece
        // boundaries. The result goes to section.srec, leaving random.srec as it was.
        for (char c : testsupport::read_text(srec)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_EQ(read_text_file(write(crlf)).sink.memory, expected) << layout.offset << " CR LF";
    }
}

// The toolchain's own S-record output of a linked program, against srec_cat's reading of it.
TEST_F(SRecordSectionTest, ReadsWhatAToolchainWrites) {
    const std::string srec_cat = testsupport::find_tool("srec_cat");
    if (srec_cat.empty()) GTEST_SKIP() << "srec_cat is not installed (srecord, ./bootstrap --test)";
    const testsupport::ToolchainFirmware firmware =
        testsupport::make_firmware(testsupport::FirmwareKind::cortex_m, scratch_.path());
    // A toolchain that cannot supply the firmware skips the test with its own reason instead of
    // failing it.
    if (!firmware.skip_reason.empty()) GTEST_SKIP() << firmware.skip_reason;
    const std::string srec = scratch_.file("firmware.srec"), hex = scratch_.file("firmware.hex");
    // One objcopy output is read along two paths, directly by the reader and through srec_cat's
    // Intel HEX, so a difference between the maps comes from the reading and not from the linked
    // program.
    testsupport::run_tool(firmware.objcopy, {"-O", "srec", firmware.elf, srec});
    testsupport::run_tool(srec_cat, {srec, "-o", hex, "-intel"});
    const Read read = read_text_file(srec);
    EXPECT_EQ(read.sink.memory, testsupport::intel_hex_memory(testsupport::read_text(hex)));
    EXPECT_TRUE(read.report.terminated);
}

}  // namespace
