/*
 * Feeds Intel HEX lines to ihex_parse_line and compares the result code, the outputs and the
 * parser's own counts with expected values. A table drives a checker that sends the preparatory
 * lines of a row and then the line under test through one parser, because the base address and the
 * start state carry over from line to line. Separate tests follow that state over a longer run of
 * lines, and try the longest record and lines cut short. A parser has to be initialised before its
 * first line, and ExactLine supplies the text where a read past the end must show.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exact_line.h"
#include "submodules/hexrec/src/ihex.h"

namespace {

// One row of the table: the lines in `before` bring a fresh parser into some state, and `line` is
// then judged in that state. The defaults suit rows that expect a fault, and records without data,
// which must give address 0 and length 0.
struct IhexReaderCase {
    const char *name;
    std::vector<std::string> before;  // lines read first, each must give HEXREC_OK
    std::string line;
    int result;
    uint32_t address = 0;  // address, length and bytes are compared only for HEXREC_OK
    uint32_t length = 0;
    std::vector<uint8_t> bytes = {};
};

const std::vector<uint8_t> bytes_123 = {0x01, 0x02, 0x03};
// Sets the base to 0x0001 * 65536 = 0x10000, so a data record at offset 0x0100 comes out at
// 0x10100. The bytes before the checksum add up to 0x07, and 0x100 - 0x07 = 0xF9.
const std::string extended_linear_0001 = ":020000040001F9";
// Carries the start address 0x08000131. As a preparatory line it makes a later start record of
// either kind a duplicate.
const std::string start_linear = ":0400000508000131BD";

// Some rows fix which rule wins when two apply. In duplicate_after_count_check a start was already
// accepted, yet the wrong byte count of 2 decides and gives HEXREC_BAD_RECORD. In
// latest_base_rules the bases are 0x10000, 0x10000 and 0x20000, and the last one counts: 0x2000 *
// 16 + 0x0100 = 0x20100. The data_bad_checksum row ends in F7 where its sum of 0x0A calls for F6.
const IhexReaderCase ihex_reader_cases[] = {
    // End of file: nothing after its checksum is looked at; its byte count is only summed.
    {"end", {}, ":00000001FF", HEXREC_END},
    {"end_crlf", {}, ":00000001FF\r\n", HEXREC_END},
    {"end_then_text", {}, ":00000001FF junk", HEXREC_END},
    {"end_count_only_summed", {}, ":01000001FE", HEXREC_END},
    {"end_address_before_checksum", {}, ":00010001FE", HEXREC_BAD_RECORD},
    {"end_bad_checksum", {}, ":00000001FE", HEXREC_BAD_CHECKSUM},
    {"end_checksum_cut", {}, ":00000001F", HEXREC_MALFORMED},
    {"end_checksum_not_hex", {}, ":00000001FX", HEXREC_MALFORMED},
    // Record mark.
    {"empty", {}, "", HEXREC_MALFORMED},
    {"only_line_feed", {}, "\n", HEXREC_NO_START_CODE},
    {"leading_blank", {}, " :00000001FF", HEXREC_NO_START_CODE},
    {"mark_alone", {}, ":", HEXREC_MALFORMED},
    // Data records.
    {"data_16_bit", {}, ":03010000010203F6", HEXREC_OK, 0x0100, 3, bytes_123},
    {"data_after_linear", {extended_linear_0001}, ":03010000010203F6", HEXREC_OK, 0x10100, 3,
     bytes_123},
    {"data_lower_case", {extended_linear_0001}, ":03010000010203f6", HEXREC_OK, 0x10100, 3,
     bytes_123},
    {"data_mixed_case", {}, ":02AbCd00aBcD0E", HEXREC_OK, 0xABCD, 2, {0xAB, 0xCD}},
    {"data_after_segment", {":020000021000EC"}, ":03010000010203F6", HEXREC_OK, 0x10100, 3,
     bytes_123},
    {"latest_base_rules", {":020000021000EC", extended_linear_0001, ":020000022000DC"},
     ":03010000010203F6", HEXREC_OK, 0x20100, 3, bytes_123},
    {"data_address_wraps", {":02000004FFFFFC"}, ":01FFFF0042BF", HEXREC_OK, 0xFFFFFFFF, 1, {0x42}},
    {"data_empty", {}, ":0000000000", HEXREC_OK, 0, 0, {}},
    {"data_bad_checksum", {}, ":03010000010203F7", HEXREC_BAD_CHECKSUM},
    {"data_cut", {}, ":0301000001020", HEXREC_MALFORMED},
    {"data_checksum_cut", {}, ":03010000010203F", HEXREC_MALFORMED},
    {"data_not_hex", {}, ":030100000102G3F6", HEXREC_MALFORMED},
    {"data_then_blank", {}, ":03010000010203F6 ", HEXREC_TRAILING_DATA},
    {"data_then_cr_cr_lf", {}, ":03010000010203F6\r\r\n", HEXREC_OK, 0x0100, 3, bytes_123},
    {"data_then_lf_cr", {}, ":03010000010203F6\n\r", HEXREC_OK, 0x0100, 3, bytes_123},
    {"blank_inside", {}, ":03 010000010203F6", HEXREC_MALFORMED},
    // Record types.
    {"type_06", {}, ":00000006FA", HEXREC_BAD_RECORD},
    {"type_10", {}, ":00000010F0", HEXREC_BAD_RECORD},
    {"type_0A", {}, ":0000000AF6", HEXREC_BAD_RECORD},
    {"type_0a_before_anything_else", {}, ":0000000a", HEXREC_BAD_RECORD},
    {"type_0G", {}, ":0000000G", HEXREC_MALFORMED},
    {"type_cut", {}, ":0000000", HEXREC_MALFORMED},
    {"type_high_digit_not_hex", {}, ":000000G0", HEXREC_MALFORMED},
    // Address and start records: byte counts, their checksums and duplicates.
    {"extended_linear", {}, extended_linear_0001, HEXREC_OK},
    {"extended_segment", {}, ":020000021000EC", HEXREC_OK},
    {"extended_any_address_field", {}, ":02FFFF040001FB", HEXREC_OK},
    {"segment_count_4", {}, ":0400000200000000FA", HEXREC_BAD_RECORD},
    {"linear_count_4", {}, ":0400000400000000F8", HEXREC_BAD_RECORD},
    {"start_segment_count_2", {}, ":020000030000FB", HEXREC_BAD_RECORD},
    {"start_linear_count_2", {}, ":020000050000F9", HEXREC_BAD_RECORD},
    {"extended_bad_checksum", {}, ":020000040001F8", HEXREC_BAD_CHECKSUM},
    {"extended_value_not_hex", {}, ":0200000400X1F9", HEXREC_MALFORMED},
    {"start_linear", {}, start_linear, HEXREC_OK},
    {"start_segment", {}, ":0400000310000131B7", HEXREC_OK},
    {"start_then_linear_start", {start_linear}, start_linear, HEXREC_DUPLICATE_START},
    {"start_then_segment_start", {start_linear}, ":0400000310000131B7", HEXREC_DUPLICATE_START},
    {"duplicate_after_count_check", {start_linear}, ":020000050000F9", HEXREC_BAD_RECORD},
    {"start_then_trailing", {}, ":0400000508000131BDx", HEXREC_TRAILING_DATA},
};

// Reads the lines of a row once with a data buffer and, if HEXREC_OK is expected, once more
// without. A failed ASSERT_EQ leaves only this function, so the loop over the table goes on with
// the next row.
void check_reader_case(const IhexReaderCase &c) {
    ihex_parser parser;
    ihex_parser_init(&parser);
    uint32_t address = 0, length = 0;
    uint8_t data[255];
    for (const std::string &line : c.before)
        ASSERT_EQ(ihex_parse_line(&parser, ExactLine(line).c_str(), &address, &length, data),
                  HEXREC_OK)
            << line;

    // The ExactLine temporary lives until the end of the whole statement, so its pointer stays
    // valid during the call.
    ASSERT_EQ(ihex_parse_line(&parser, ExactLine(c.line).c_str(), &address, &length, data),
              c.result);
    // A line that fails is counted too, so this holds for any expected result; with no preparatory
    // lines the count is 1.
    EXPECT_EQ(parser.records, c.before.size() + 1);
    if (c.result != HEXREC_OK) return;
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), c.bytes);

    // Without a data buffer the same line gives the same.
    ihex_parser again;
    // A second parser is needed because the first one has already taken the line: a start record
    // read again by it would give HEXREC_DUPLICATE_START.
    ihex_parser_init(&again);
    // The results can be ignored, since the first pass has asserted HEXREC_OK for the same lines.
    for (const std::string &line : c.before)
        ihex_parse_line(&again, line.c_str(), &address, &length, nullptr);
    EXPECT_EQ(ihex_parse_line(&again, c.line.c_str(), &address, &length, nullptr), c.result);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(length, c.length);
}

TEST(IhexReader, ExampleTableGivesTheExpectedResults) {
    for (const IhexReaderCase &c : ihex_reader_cases) {
        // Adds the row's name to any failure message from the checker.
        SCOPED_TRACE(c.name);
        check_reader_case(c);
    }
}

TEST(IhexReader, InitClearsEveryField) {
    ihex_parser parser;
    // Fills the parser with non-zero bytes, so that a field which init leaves alone cannot pass
    // for a cleared one.
    std::memset(&parser, 0xA5, sizeof parser);
    ihex_parser_init(&parser);
    EXPECT_EQ(parser.records, 0u);
    EXPECT_EQ(parser.data_bytes, 0u);
    EXPECT_FALSE(parser.start_found);
    EXPECT_EQ(parser.start_address, 0u);
    EXPECT_EQ(parser.base_address, 0u);
}

TEST(IhexReader, KeepsBaseStartAndCounts) {
    ihex_parser parser;
    ihex_parser_init(&parser);
    uint32_t address, length;
    // Passes null for the data buffer: this test looks only at the state kept in the parser and at
    // `length`.
    const auto parse = [&](const char *line) {
        return ihex_parse_line(&parser, line, &address, &length, nullptr);
    };
    EXPECT_EQ(parse(":020000021000EC"), HEXREC_OK);
    // A segment value is multiplied by 16: 0x1000 * 16 = 0x10000.
    EXPECT_EQ(parser.base_address, 0x10000u);
    EXPECT_EQ(parse(":020000040001F9"), HEXREC_OK);
    EXPECT_EQ(parser.base_address, 0x10000u);
    EXPECT_EQ(parse(":03010000010203F6"), HEXREC_OK);
    EXPECT_EQ(parse(":0400000508000131BD"), HEXREC_OK);
    EXPECT_TRUE(parser.start_found);
    // The start address is taken as written; the base of 0x10000 in force is not added.
    EXPECT_EQ(parser.start_address, 0x8000131u);
    EXPECT_EQ(parse(":020000040800F2"), HEXREC_OK);
    // 0x0800 * 65536 = 0x8000000. A new base is accepted after a start record.
    EXPECT_EQ(parser.base_address, 0x8000000u);
    EXPECT_EQ(parse(":02000000ABCD86"), HEXREC_OK);
    EXPECT_EQ(parse(":00000001FF"), HEXREC_END);
    // The data record before left 2 in `length`, so the end of file record must have set it to 0.
    EXPECT_EQ(length, 0u);
    // Seven lines have been read, the end of file record among them; the data bytes come from the
    // two data records, 3 + 2.
    EXPECT_EQ(parser.records, 7u);
    EXPECT_EQ(parser.data_bytes, 5u);
    // The failing line counts as a record too.
    EXPECT_EQ(parse("x"), HEXREC_NO_START_CODE);
    EXPECT_EQ(parser.records, 8u);
}

TEST(IhexReader, StartSegmentAddressIsCsTimes16PlusIp) {
    ihex_parser parser;
    ihex_parser_init(&parser);
    uint32_t address, length;
    ASSERT_EQ(ihex_parse_line(&parser, ":04000003F000FFFF0B", &address, &length, nullptr),
              HEXREC_OK);
    // CS is 0xF000 and IP is 0xFFFF: 0xF0000 + 0xFFFF = 0xFFFFF.
    EXPECT_EQ(parser.start_address, 0xFFFFFu);
}

TEST(IhexReader, LongestDataRecordFillsAll255Bytes) {
    std::vector<uint8_t> bytes(255);
    std::string line = ":FF123400";
    // Starts with the byte count and both address bytes; the type byte is 0 and adds nothing.
    unsigned sum = 0xFF + 0x12 + 0x34;
    for (unsigned i = 0; i < 255; ++i) {
        // As 7 is odd, the 255 values all differ, so a byte lost or stored in the wrong place
        // shows up in the comparison.
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        sum += bytes[i];
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        line += hex;
    }
    char checksum[3];
    // The outer mask matters when the sum is a multiple of 256: 0x100 - 0 would otherwise print as
    // three digits, while the checksum has to be 00.
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    line += checksum;

    ihex_parser parser;
    ihex_parser_init(&parser);
    uint32_t address, length;
    uint8_t data[255];
    ASSERT_EQ(ihex_parse_line(&parser, ExactLine(line).c_str(), &address, &length, data),
              HEXREC_OK);
    EXPECT_EQ(address, 0x1234u);
    EXPECT_EQ(length, 255u);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 255), bytes);
}

// Every line cut short must be refused, and (under AddressSanitizer) without reading past its end.
TEST(IhexReader, EveryCutLineIsMalformed) {
    for (const std::string full : {":03010000010203F6", ":020000040001F9", ":0400000508000131BD",
                                   ":020000021000EC", ":00000001FF"}) {
        // Runs from the empty line to the line that lacks only its last checksum digit. The full
        // line is left out, as it is valid.
        for (size_t size = 0; size < full.size(); ++size) {
            ihex_parser parser;
            ihex_parser_init(&parser);
            uint32_t address, length;
            uint8_t data[255];
            const std::string cut = full.substr(0, size);
            // This holds for the end of file record as well: ":00000001" has its type but no
            // checksum, so it must not give HEXREC_END.
            EXPECT_EQ(ihex_parse_line(&parser, ExactLine(cut).c_str(), &address, &length, data),
                      HEXREC_MALFORMED)
                << cut;
        }
    }
}

}  // namespace
