/*
 * Runs the S-record writer over small inputs and compares the result code and text of each call
 * with an expected sequence. Data records come first, then an S5 or S6 record with their number,
 * then a start address record if one is pending; the last line arrives together with HEXREC_END.
 * All state lives in srec_writer: a test initialises it, sets the fields it needs, and srec_steps
 * calls srec_write_line until the result is no longer HEXREC_OK. The counters are checked after
 * that run because each call advances them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "submodules/hexrec/src/srec.h"
#include "writer_steps.h"

namespace {

struct SrecWriterCase {
    const char *name;
    srec_format format;
    bool optimize;
    uint32_t address;
    std::vector<uint8_t> bytes;
    bool start_pending;
    uint32_t start_address;
    std::vector<WriterStep> expected;
    // Counts all lines written, closing records included, whereas data_bytes leaves out skipped
    // fill.
    uint32_t records;
    uint32_t data_bytes;
};

const std::vector<uint8_t> bytes_123 = {0x01, 0x02, 0x03};

// The fill_skipped_at_start case drops two bytes, so its record begins at address 2, and 05 + 00 +
// 02 + 01 + 02 = 0x0A gives the checksum 0xF5. In the last case 0x12345 becomes 0x2345, and the
// sum 04 + 23 + 45 + AA = 0x116 counts with its low byte 0x16, giving 0xE9.
const SrecWriterCase srec_writer_cases[] = {
    {"s19", S19, false, 0x0100, bytes_123, false, 0,
     {{HEXREC_OK, "S1060100010203F2"}, {HEXREC_END, "S5030001FB"}},
     2, 3},
    {"s19_with_start", S19, false, 0x0100, bytes_123, true, 0x0131,
     {{HEXREC_OK, "S1060100010203F2"}, {HEXREC_OK, "S5030001FB"}, {HEXREC_END, "S9030131CA"}},
     3, 3},
    {"s28_with_start", S28, false, 0x010100, bytes_123, true, 0x010131,
     {{HEXREC_OK, "S207010100010203F0"}, {HEXREC_OK, "S5030001FB"}, {HEXREC_END, "S804010131C8"}},
     3, 3},
    {"s37_with_start", S37, false, 0x08000000, bytes_123, true, 0x08000131,
     {{HEXREC_OK, "S30808000000010203E9"},
      {HEXREC_OK, "S5030001FB"},
      {HEXREC_END, "S70508000131C0"}},
     3, 3},
    {"no_data", S19, false, 0, {}, false, 0, {{HEXREC_END, "S5030000FC"}}, 1, 0},
    {"fill_skipped_at_start", S19, true, 0, {0xFF, 0xFF, 0x01, 0x02}, false, 0,
     {{HEXREC_OK, "S10500020102F5"}, {HEXREC_END, "S5030001FB"}},
     2, 2},
    // A skipped run that reaches the end of the data goes straight on to the closing records.
    {"only_fill", S37, true, 0x1000, {0xFF, 0xFF}, true, 0x1000,
     {{HEXREC_OK, "S5030000FC"}, {HEXREC_END, "S70500001000EA"}},
     2, 0},
    // Addresses are cut to the format's width.
    {"s19_address_cut_to_16_bits", S19, false, 0x12345, {0xAA}, true, 0x12345,
     {{HEXREC_OK, "S1042345AAE9"}, {HEXREC_OK, "S5030001FB"}, {HEXREC_END, "S903234594"}},
     3, 1},
};

// Record length and fill value keep their defaults, 32 and 0xFF, so the data of each case fits in
// one record.
void check_writer_case(const SrecWriterCase &c) {
    srec_writer writer;
    srec_writer_init(&writer);
    writer.format = c.format;
    writer.optimize = c.optimize;
    writer.start_pending = c.start_pending;
    writer.start_address = c.start_address;
    writer.data = c.bytes.data();
    writer.address = c.address;
    writer.remaining = static_cast<uint32_t>(c.bytes.size());

    EXPECT_EQ(srec_steps(writer), c.expected);
    EXPECT_EQ(writer.records, c.records);
    EXPECT_EQ(writer.data_bytes, c.data_bytes);
}

TEST(SrecWriter, ExampleTableWritesTheExpectedLines) {
    for (const SrecWriterCase &c : srec_writer_cases) {
        SCOPED_TRACE(c.name);
        check_writer_case(c);
    }
}

TEST(SrecWriter, InitGivesTheDocumentedDefaults) {
    srec_writer writer;
    std::memset(&writer, 0xA5, sizeof writer);
    srec_writer_init(&writer);
    EXPECT_EQ(writer.format, S19);
    EXPECT_EQ(writer.record_length, 32);
    EXPECT_FALSE(writer.start_pending);
    EXPECT_EQ(writer.start_address, 0u);
    EXPECT_TRUE(writer.optimize);
    EXPECT_EQ(writer.optimize_value, 0xFF);
    EXPECT_EQ(writer.data, nullptr);
    EXPECT_EQ(writer.address, 0u);
    EXPECT_EQ(writer.remaining, 0u);
    EXPECT_EQ(writer.records, 0u);
    EXPECT_EQ(writer.data_bytes, 0u);
    EXPECT_FALSE(writer.count_written);
}

// HEXREC_END here means that the block is used up. With the count record still unwritten, a caller
// can set the next block and go on.
TEST(SrecWriter, WithoutFinishEndsWithoutTouchingTheBuffer) {
    const std::vector<uint8_t> bytes = {0x10, 0x20};
    srec_writer writer;
    srec_writer_init(&writer);
    writer.data = bytes.data();
    writer.remaining = 2;
    EXPECT_EQ(srec_steps(writer, false),
              (std::vector<WriterStep>{{HEXREC_OK, "S10500001020CA"}, {HEXREC_END, "-"}}));
    EXPECT_FALSE(writer.count_written);
}

TEST(SrecWriter, CountAbove0xFFFFTakesAnS6Record) {
    for (uint32_t data_records : {0xFFFFu, 0x10000u}) {
        // One byte per record makes the byte count the record count. The bytes are 0x00 because
        // optimize is on by default and would skip 0xFF. Even 0x10000 records starting at address
        // 0 end at 0xFFFF, within S19's range.
        const std::vector<uint8_t> bytes(data_records, 0x00);
        srec_writer writer;
        srec_writer_init(&writer);
        writer.record_length = 1;
        writer.data = bytes.data();
        writer.remaining = data_records;
        const std::vector<WriterStep> steps = srec_steps(writer);
        ASSERT_EQ(steps.size(), data_records + 1u);
        EXPECT_EQ(steps.back(),
                  (WriterStep{HEXREC_END, data_records == 0xFFFF ? "S503FFFFFE" : "S604010000FA"}));
    }
}

TEST(SrecWriter, LongestRecordOfEachFormatFitsItsLineSize) {
    const std::vector<uint8_t> bytes(252, 0x33);
    // Each length fills the count to 255: 252 + 2, 251 + 3 or 250 + 4 bytes, plus the checksum.
    // All three lines therefore have 4 + 2 * 255 = 514 characters before CR LF.
    for (auto [format, record_length] : {std::pair{S19, 252}, {S28, 251}, {S37, 250}}) {
        srec_writer writer;
        srec_writer_init(&writer);
        writer.format = format;
        writer.record_length = static_cast<uint8_t>(record_length);
        writer.data = bytes.data();
        writer.remaining = 252;
        char line[srec_line_size(250)];
        ASSERT_EQ(srec_write_line(&writer, line, true), HEXREC_OK);
        EXPECT_EQ(std::string(line, 4), std::string("S") + char('0' + format) + "FF");
        // The + 1 is for the terminating NUL, which the line size has to include.
        EXPECT_LE(std::strlen(line) + 1, srec_line_size(record_length));
    }
}

}  // namespace
