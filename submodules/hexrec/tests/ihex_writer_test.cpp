/*
 * Runs ihex_writer through blocks of data and compares the lines, the result codes and the closing
 * counts with expected values. A table covers the three formats, fill skipping, start addresses
 * and the 64 KiB boundary, while separate tests cover defaults, several blocks in one file, line
 * sizes and a bad format. A writer is initialised first and configured afterwards, since init
 * overwrites its fields. The stepping helper works on the caller's writer, so position, counts and
 * current address window carry over from one run to the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "submodules/hexrec/src/ihex.h"
#include "writer_steps.h"

namespace {

// A byte takes two hex digits, so zeros(32) is 64 characters.
std::string zeros(size_t bytes) { return std::string(2 * bytes, '0'); }

// One row: the writer's settings, its data, and the steps and totals expected after a run to the
// end. Expected lines are given without CR LF, and "-" stands for a call that wrote no line.
struct IhexWriterCase {
    const char *name;
    ihex_format format;
    uint8_t record_length;
    bool optimize;
    uint32_t address;
    std::vector<uint8_t> bytes;
    bool start_pending;
    uint32_t start_address;
    std::vector<WriterStep> expected;
    // Counts every line written, including address, start and end of file records; a call that
    // ends in HEXREC_BAD_FORMAT adds nothing.
    uint32_t records;
    // Counts the bytes placed in data records: fill skipped before a record is left out, fill
    // inside a record is included.
    uint32_t data_bytes;
};

const std::vector<uint8_t> bytes_123 = {0x01, 0x02, 0x03};

// In the two 64 KiB rows the 64 bytes start at 0xFFF0. IHEX32 writes 32 bytes up to 0x1000F and
// continues at offset 0x0010 of window 0x0001. IHEX20 has only 0x10000 - 0xFFF0 = 16 bytes before
// the boundary, so its records hold 16, 32 and 16 bytes. In fill_skipped_between_records two fill
// bytes are passed over after address 0, which puts the second record at address 3.
const IhexWriterCase ihex_writer_cases[] = {
    {"ihex32_with_start", IHEX32, 32, false, 0x10100, bytes_123, true, 0x8000131,
     {{HEXREC_OK, ":020000040001F9"},
      {HEXREC_OK, ":03010000010203F6"},
      {HEXREC_OK, ":0400000508000131BD"},
      {HEXREC_END, ":00000001FF"}},
     4, 3},
    {"ihex20_with_start", IHEX20, 32, false, 0x10100, bytes_123, true, 0x10131,
     {{HEXREC_OK, ":020000021000EC"},
      {HEXREC_OK, ":03010000010203F6"},
      {HEXREC_OK, ":0400000310000131B7"},
      {HEXREC_END, ":00000001FF"}},
     4, 3},
    {"ihex16", IHEX16, 32, false, 0x0100, bytes_123, false, 0,
     {{HEXREC_OK, ":03010000010203F6"}, {HEXREC_END, ":00000001FF"}},
     2, 3},
    {"no_data_no_extended_address", IHEX32, 32, false, 0x10100, {}, false, 0,
     {{HEXREC_END, ":00000001FF"}},
     1, 0},
    {"ihex16_start_is_bad_format", IHEX16, 32, false, 0, bytes_123, true, 0x100,
     {{HEXREC_OK, ":03000000010203F7"}, {HEXREC_BAD_FORMAT, "-"}},
     1, 3},
    {"fill_skipped_at_start", IHEX16, 32, true, 0, {0xFF, 0xFF, 0x01, 0x02}, false, 0,
     {{HEXREC_OK, ":020002000102F9"}, {HEXREC_END, ":00000001FF"}},
     2, 2},
    {"fill_skipped_between_records", IHEX16, 1, true, 0, {0x01, 0xFF, 0xFF, 0x02}, false, 0,
     {{HEXREC_OK, ":0100000001FE"}, {HEXREC_OK, ":0100030002FA"}, {HEXREC_END, ":00000001FF"}},
     3, 2},
    {"fill_inside_record_kept", IHEX16, 32, true, 0, {0x01, 0xFF, 0xFF, 0x02}, false, 0,
     {{HEXREC_OK, ":0400000001FFFF02FB"}, {HEXREC_END, ":00000001FF"}},
     2, 4},
    // A skipped run that reaches the end of the data goes straight on to the closing records:
    // no empty data record, and no extended address record for data that never came.
    {"only_fill", IHEX32, 32, true, 0x20000, {0xFF, 0xFF, 0xFF}, true, 0x20000,
     {{HEXREC_OK, ":0400000500020000F5"}, {HEXREC_END, ":00000001FF"}},
     2, 0},
    {"trailing_fill", IHEX16, 32, true, 0, {0x01, 0xFF, 0xFF}, false, 0,
     {{HEXREC_OK, ":03000000" "01FFFF" "FE"}, {HEXREC_END, ":00000001FF"}},
     2, 3},
    {"other_fill_value_not_skipped", IHEX16, 32, true, 0, {0x00, 0x01}, false, 0,
     {{HEXREC_OK, ":020000000001FD"}, {HEXREC_END, ":00000001FF"}},
     2, 2},
    // IHEX32 lets a record run on past 0xFFFF; the next one announces the new window.
    {"ihex32_record_runs_past_64k", IHEX32, 32, false, 0xFFF0, std::vector<uint8_t>(64), false, 0,
     {{HEXREC_OK, ":020000040000FA"},
      {HEXREC_OK, ":20FFF000" + zeros(32) + "F1"},
      {HEXREC_OK, ":020000040001F9"},
      {HEXREC_OK, ":20001000" + zeros(32) + "D0"},
      {HEXREC_END, ":00000001FF"}},
     5, 64},
    // IHEX20 stops a record at the 64 KiB boundary, where a segment reader would wrap it.
    {"ihex20_record_stops_at_64k", IHEX20, 32, false, 0xFFF0, std::vector<uint8_t>(64), false, 0,
     {{HEXREC_OK, ":020000020000FC"},
      {HEXREC_OK, ":10FFF000" + zeros(16) + "01"},
      {HEXREC_OK, ":020000021000EC"},
      {HEXREC_OK, ":20000000" + zeros(32) + "E0"},
      {HEXREC_OK, ":10002000" + zeros(16) + "D0"},
      {HEXREC_END, ":00000001FF"}},
     6, 64},
    {"ihex20_keeps_address_bits_16_to_19", IHEX20, 32, false, 0xF1234, {0xAB}, true, 0xFFFFF,
     {{HEXREC_OK, ":02000002F0000C"},
      {HEXREC_OK, ":01123400AB0E"},
      {HEXREC_OK, ":04000003F000FFFF0B"},
      {HEXREC_END, ":00000001FF"}},
     4, 1},
};

// Leaves optimize_value at its initial 0xFF, which the fill rows depend on: a leading 0x00 is
// written, not skipped.
void check_writer_case(const IhexWriterCase &c) {
    ihex_writer writer;
    ihex_writer_init(&writer);
    writer.format = c.format;
    writer.record_length = c.record_length;
    writer.optimize = c.optimize;
    writer.start_pending = c.start_pending;
    writer.start_address = c.start_address;
    // The writer only points at the bytes, which belong to the table and so outlast the run. For a
    // row without data `remaining` is 0.
    writer.data = c.bytes.data();
    writer.address = c.address;
    writer.remaining = static_cast<uint32_t>(c.bytes.size());

    // Must come before the two totals are compared, because this call does the writing.
    EXPECT_EQ(ihex_steps(writer), c.expected);
    EXPECT_EQ(writer.records, c.records);
    EXPECT_EQ(writer.data_bytes, c.data_bytes);
}

TEST(IhexWriter, ExampleTableWritesTheExpectedLines) {
    for (const IhexWriterCase &c : ihex_writer_cases) {
        SCOPED_TRACE(c.name);
        check_writer_case(c);
    }
}

TEST(IhexWriter, InitGivesTheDocumentedDefaults) {
    ihex_writer writer;
    // Non-zero garbage shows up a field that init fails to set, above all those whose default is
    // 0, false or null.
    std::memset(&writer, 0xA5, sizeof writer);
    ihex_writer_init(&writer);
    EXPECT_EQ(writer.format, IHEX32);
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
}

TEST(IhexWriter, WithoutFinishEndsWithoutTouchingTheBuffer) {
    ihex_writer writer;
    ihex_writer_init(&writer);
    // With no data and `finish` false, the first call ends the run without an end of file record,
    // so the caller can still add blocks.
    EXPECT_EQ(ihex_steps(writer, false), (std::vector<WriterStep>{{HEXREC_END, "-"}}));
    EXPECT_EQ(writer.records, 0u);
}

TEST(IhexWriter, AfterBadFormatAFurtherCallWritesEndOfFile) {
    // Any value but 0xFF will do here: optimize is on after init, and a fill byte would be skipped
    // without giving a data record.
    const uint8_t byte = 0x42;
    ihex_writer writer;
    ihex_writer_init(&writer);
    writer.format = IHEX16;
    writer.start_pending = true;
    writer.data = &byte;
    writer.remaining = 1;
    // The data record is written first; the error comes when the pending start address is due, for
    // which IHEX16 has no record.
    ASSERT_EQ(ihex_steps(writer).back().result, HEXREC_BAD_FORMAT);
    // The failing call drops the start address, and that is what lets the next run get past it to
    // the end of file record.
    EXPECT_FALSE(writer.start_pending);
    EXPECT_EQ(ihex_steps(writer), (std::vector<WriterStep>{{HEXREC_END, ":00000001FF"}}));
}

// The writer remembers the last window it announced, even across HEXREC_END. 0x30000 and 0x30100
// share window 0x0003, so the second block needs only its data record at offset 0x0100; 0x40000
// opens window 0x0004.
TEST(IhexWriter, BlocksInTheSameWindowShareOneExtendedAddressRecord) {
    const std::vector<uint8_t> first = {0x11, 0x22}, second = {0x33}, third = {0x44};
    ihex_writer writer;
    ihex_writer_init(&writer);
    writer.data = first.data();
    writer.address = 0x30000;
    writer.remaining = 2;
    EXPECT_EQ(ihex_steps(writer, false),
              (std::vector<WriterStep>{{HEXREC_OK, ":020000040003F7"},
                                       {HEXREC_OK, ":020000001122CB"},
                                       {HEXREC_END, "-"}}));
    // Only data, address and remaining change between blocks. Another init here would lose the
    // counts and the remembered window.
    writer.data = second.data();
    writer.address = 0x30100;
    writer.remaining = 1;
    EXPECT_EQ(ihex_steps(writer, false),
              (std::vector<WriterStep>{{HEXREC_OK, ":0101000033CB"}, {HEXREC_END, "-"}}));
    writer.data = third.data();
    writer.address = 0x40000;
    writer.remaining = 1;
    // The last block is run with the default finish, which adds the end of file record.
    EXPECT_EQ(ihex_steps(writer),
              (std::vector<WriterStep>{{HEXREC_OK, ":020000040004F6"},
                                       {HEXREC_OK, ":0100000044BB"},
                                       {HEXREC_END, ":00000001FF"}}));
    // Two lines from the first block, one from the second and three from the last, the end of file
    // record included.
    EXPECT_EQ(writer.records, 6u);
    EXPECT_EQ(writer.data_bytes, 4u);
}

TEST(IhexWriter, RecordLength255FillsTheLongestLine) {
    const std::vector<uint8_t> bytes(300, 0x5A);
    ihex_writer writer;
    ihex_writer_init(&writer);
    // IHEX16 has no extended address records, so the first call gives the data record itself;
    // IHEX32 would announce window 0 first.
    writer.format = IHEX16;
    writer.record_length = 255;
    writer.data = bytes.data();
    writer.remaining = 300;
    char line[ihex_line_size(255)];
    ASSERT_EQ(ihex_write_line(&writer, line, true), HEXREC_OK);
    // The 11 characters around the data are the colon, 2 for the count, 4 for the address, 2 for
    // the type and 2 for the checksum; CR LF adds 2.
    EXPECT_EQ(std::strlen(line), 2 * 255 + 11 + 2u);
    EXPECT_EQ(std::string(line, 9), ":FF000000");
}

// Below 4 bytes per record the longest line is not a data record but the start address record
// (4 bytes) or an extended address record (2 bytes). The buffer is exactly ihex_line_size long,
// on the heap, so that AddressSanitizer sees a write past it as well.
TEST(IhexWriter, EveryLineOfShortRecordsFitsItsLineSize) {
    const std::vector<uint8_t> bytes(40, 0x5A);
    for (ihex_format format : {IHEX16, IHEX20, IHEX32}) {
        // Kept as unsigned, so that the trace prints a number; a uint8_t would be printed as a
        // character.
        for (unsigned record_length = 1; record_length <= 5; ++record_length) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", length " << record_length);
            ihex_writer writer;
            ihex_writer_init(&writer);
            writer.format = format;
            writer.record_length = static_cast<uint8_t>(record_length);
            // A start address in IHEX16 would end the run with HEXREC_BAD_FORMAT, and the loop
            // must end with HEXREC_END.
            writer.start_pending = format != IHEX16;
            // Fits in 20 bits, so IHEX20 can express it as well.
            writer.start_address = 0x000F1234;
            writer.data = bytes.data();
            writer.address = 0xFFEC;  // crosses into the next 64 KiB window
            writer.remaining = static_cast<uint32_t>(bytes.size());
            // With one byte per record a data line needs 2 + 11 + 2 + 1 = 16 characters, but a
            // start address line needs 8 + 11 + 2 + 1 = 22, so the size cannot follow from
            // record_length alone.
            std::vector<char> line(ihex_line_size(record_length));
            int result;
            do {
                result = ihex_write_line(&writer, line.data(), true);
                // The + 1 counts the terminating NUL.
                EXPECT_LE(std::strlen(line.data()) + 1, line.size()) << line.data();
            } while (result == HEXREC_OK);
            EXPECT_EQ(result, HEXREC_END);
        }
    }
}

TEST(IhexWriterDeathTest, FormatOutsideTheThreeValuesStopsTheProgram) {
    const uint8_t byte = 0;
    ihex_writer writer;
    ihex_writer_init(&writer);
    writer.format = static_cast<ihex_format>(7);
    writer.data = &byte;
    // One byte that is not fill must remain, so that the call has a data record to write in the
    // bad format.
    writer.remaining = 1;
    char line[ihex_line_size(32)];
    // The call runs in a child process, which must die with a message on stderr that contains
    // "format".
    EXPECT_DEATH(ihex_write_line(&writer, line, true), "format");
}

}  // namespace
