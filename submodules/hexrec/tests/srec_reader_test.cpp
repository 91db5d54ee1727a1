/*
 * Feeds S-record lines to srec_parse_line and checks the result code, the decoded address, length
 * and bytes, and the totals kept in the parser. A table holds one line per case, optionally
 * preceded by lines that put the parser into a certain state, such as a start address already
 * found. Further tests cover initialisation, the totals over several lines, the longest S1 record
 * and lines cut at each position. The parser carries state from line to line, so srec_parser_init
 * has to come before the first line, and independent checks each take a fresh parser.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exact_line.h"
#include "submodules/hexrec/src/srec.h"

namespace {

struct SrecReaderCase {
    const char *name;
    std::vector<std::string> before;  // lines read first, each must give HEXREC_OK
    std::string line;
    int result;
    uint32_t address = 0;  // address, length and bytes are compared only for HEXREC_OK
    uint32_t length = 0;
    std::vector<uint8_t> bytes = {};
};

// As S1060100010203F2 these give a count of 2 address bytes + 3 data bytes + 1 checksum = 6. The
// checksum is the complement of the low byte of the sum: 06 + 01 + 00 + 01 + 02 + 03 = 0x0D, which
// gives 0xF2.
const std::vector<uint8_t> bytes_123 = {0x01, 0x02, 0x03};
// Serves both as a valid line and as the earlier line that makes a second start address a
// duplicate.
const std::string s9_start = "S9030131CA";

// Several rows pin the order of the checks. SA is malformed because the count is missing, though
// its type is bad too, and S0 with count 2 is malformed while S0 with a sufficient count is a bad
// record. S904 after an earlier S9 gives the bad record, not the duplicate. The short S2 and S3
// rows carry correct checksums, so it is the count that gets them refused: S2 needs at least 3 + 1
// = 4 and S3 at least 4 + 1 = 5.
const SrecReaderCase srec_reader_cases[] = {
    // Data records.
    {"s1", {}, "S1060100010203F2", HEXREC_OK, 0x0100, 3, bytes_123},
    {"s1_lower_case", {}, "S1060100010203f2", HEXREC_OK, 0x0100, 3, bytes_123},
    {"s2", {}, "S207010100010203F0", HEXREC_OK, 0x010100, 3, bytes_123},
    {"s3", {}, "S30808000000010203E9", HEXREC_OK, 0x08000000, 3, bytes_123},
    {"s1_empty", {}, "S1030000FC", HEXREC_OK, 0, 0, {}},
    {"s1_bad_checksum", {}, "S1060100010203F3", HEXREC_BAD_CHECKSUM},
    {"s1_then_blank", {}, "S1060100010203F2 ", HEXREC_TRAILING_DATA},
    {"s1_then_crlf", {}, "S1060100010203F2\r\n", HEXREC_OK, 0x0100, 3, bytes_123},
    {"s1_address_not_hex", {}, "S1060G00010203F2", HEXREC_MALFORMED},
    {"s1_data_not_hex", {}, "S10601000102 3F2", HEXREC_MALFORMED},
    {"s1_cut", {}, "S106010001", HEXREC_MALFORMED},
    {"s2_count_3", {}, "S2030000FC", HEXREC_MALFORMED},
    {"s3_count_3", {}, "S3030000FC", HEXREC_MALFORMED},
    {"s3_count_4", {}, "S304000000FB", HEXREC_MALFORMED},
    // Start character, type and byte count.
    {"empty", {}, "", HEXREC_MALFORMED},
    {"lower_case_s", {}, "s1060100010203F2", HEXREC_NO_START_CODE},
    {"leading_blank", {}, " S1060100010203F2", HEXREC_NO_START_CODE},
    {"s_alone", {}, "S", HEXREC_MALFORMED},
    {"type_not_hex", {}, "SG030000FC", HEXREC_MALFORMED},
    {"type_letter", {}, "SA030000FC", HEXREC_BAD_RECORD},
    {"type_letter_cut_count", {}, "SA", HEXREC_MALFORMED},
    {"header_s0", {}, "S00600004844521B", HEXREC_BAD_RECORD},
    {"s4", {}, "S4030000FC", HEXREC_BAD_RECORD},
    {"count_0", {}, "S1000000FF", HEXREC_MALFORMED},
    {"count_1", {}, "S1010000FE", HEXREC_MALFORMED},
    {"count_2", {}, "S1020000FD", HEXREC_MALFORMED},
    {"count_2_before_type", {}, "S0020000FD", HEXREC_MALFORMED},
    {"count_not_hex", {}, "S1X60100010203F2", HEXREC_MALFORMED},
    // Record count and termination records.
    {"s5", {}, "S5030001FB", HEXREC_OK},
    {"s6", {}, "S604010000FA", HEXREC_OK},
    {"s5_count_4", {}, "S504000000FB", HEXREC_BAD_RECORD},
    {"s5_twice", {"S5030001FB"}, "S5030002FA", HEXREC_OK},
    {"s9", {}, s9_start, HEXREC_OK},
    {"s8", {}, "S804010131C8", HEXREC_OK},
    {"s7", {}, "S70508000131C0", HEXREC_OK},
    {"s9_cut", {}, "S903013", HEXREC_MALFORMED},
    {"s9_count_4", {}, "S9040131C9", HEXREC_BAD_RECORD},
    {"s9_bad_checksum", {}, "S9030131CB", HEXREC_BAD_CHECKSUM},
    {"s9_then_s8", {s9_start}, "S804010131C8", HEXREC_DUPLICATE_START},
    {"s9_then_s7", {s9_start}, "S70508000131C0", HEXREC_DUPLICATE_START},
    {"duplicate_after_count_check", {s9_start}, "S9040131C9", HEXREC_BAD_RECORD},
};

void check_reader_case(const SrecReaderCase &c) {
    srec_parser parser;
    srec_parser_init(&parser);
    uint32_t address = 0, length = 0;
    // The most data a record can hold: a count of 255 less two address bytes and the checksum.
    uint8_t data[252];
    for (const std::string &line : c.before)
        ASSERT_EQ(srec_parse_line(&parser, ExactLine(line).c_str(), &address, &length, data),
                  HEXREC_OK)
            << line;

    ASSERT_EQ(srec_parse_line(&parser, ExactLine(c.line).c_str(), &address, &length, data),
              c.result);
    if (c.result != HEXREC_OK) return;
    EXPECT_EQ(length, c.length);
    // Count and start records also succeed with length 0, and for them the address is not
    // compared. The run without a buffer below is skipped as well.
    if (c.length == 0) return;
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), c.bytes);

    // Without a data buffer the same line gives the same.
    srec_parser again;
    // The new parser has not seen the lines in `before`, which works because no case that expects
    // data bytes has such lines.
    srec_parser_init(&again);
    EXPECT_EQ(srec_parse_line(&again, c.line.c_str(), &address, &length, nullptr), c.result);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(length, c.length);
}

TEST(SrecReader, ExampleTableGivesTheExpectedResults) {
    for (const SrecReaderCase &c : srec_reader_cases) {
        SCOPED_TRACE(c.name);
        check_reader_case(c);
    }
}

TEST(SrecReader, InitClearsEveryField) {
    srec_parser parser;
    // A non-zero pattern makes a field that init leaves alone show up; fresh stack memory might
    // happen to be zero.
    std::memset(&parser, 0xA5, sizeof parser);
    srec_parser_init(&parser);
    EXPECT_EQ(parser.data_records, 0u);
    EXPECT_EQ(parser.data_bytes, 0u);
    EXPECT_FALSE(parser.start_found);
    EXPECT_EQ(parser.start_address, 0u);
    EXPECT_EQ(parser.record_count, 0u);
}

TEST(SrecReader, KeepsCountsCountAndStart) {
    srec_parser parser;
    srec_parser_init(&parser);
    uint32_t address, length;
    const auto parse = [&](const char *line) {
        return srec_parse_line(&parser, line, &address, &length, nullptr);
    };
    EXPECT_EQ(parse("S1060100010203F2"), HEXREC_OK);
    EXPECT_EQ(parse("S30808000000010203E9"), HEXREC_OK);
    // The count 1 is accepted after two data records: the parser stores the number as given and
    // leaves the comparison with data_records to its caller. A later S5 or S6 replaces it.
    EXPECT_EQ(parse("S5030001FB"), HEXREC_OK);
    EXPECT_EQ(parser.record_count, 1u);
    EXPECT_EQ(parse("S604010000FA"), HEXREC_OK);
    EXPECT_EQ(parser.record_count, 0x10000u);
    EXPECT_FALSE(parser.start_found);
    EXPECT_EQ(parse("S70508000131C0"), HEXREC_OK);
    EXPECT_TRUE(parser.start_found);
    EXPECT_EQ(parser.start_address, 0x08000131u);
    EXPECT_EQ(parser.data_records, 2u);
    // Three bytes from each of the two data records; count and start records add nothing.
    EXPECT_EQ(parser.data_bytes, 6u);
}

TEST(SrecReader, LongestS1RecordFillsAll252Bytes) {
    std::vector<uint8_t> bytes(252);
    // Count 0xFF covers 2 address bytes, 252 data bytes and the checksum.
    std::string line = "S1FFABCD";
    unsigned sum = 0xFF + 0xAB + 0xCD;
    for (unsigned i = 0; i < 252; ++i) {
        // The value wraps modulo 256, and as 3 is odd all 252 bytes differ, so a lost or shifted
        // byte cannot go unnoticed.
        bytes[i] = static_cast<uint8_t>(255 - i * 3);
        sum += bytes[i];
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        line += hex;
    }
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", ~sum & 0xFF);
    line += checksum;

    srec_parser parser;
    srec_parser_init(&parser);
    uint32_t address, length;
    uint8_t data[252];
    ASSERT_EQ(srec_parse_line(&parser, ExactLine(line).c_str(), &address, &length, data),
              HEXREC_OK);
    EXPECT_EQ(address, 0xABCDu);
    EXPECT_EQ(length, 252u);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 252), bytes);
}

// Every line cut short must be refused, and (under AddressSanitizer) without reading past its end.
TEST(SrecReader, EveryCutLineIsMalformed) {
    for (const std::string full : {"S1060100010203F2", "S207010100010203F0",
                                   "S30808000000010203E9", "S604010000FA", "S70508000131C0"}) {
        // The sizes run from the empty line to one character short of the full one, so cuts fall
        // both between bytes and between the two digits of a byte.
        for (size_t size = 0; size < full.size(); ++size) {
            srec_parser parser;
            srec_parser_init(&parser);
            uint32_t address, length;
            uint8_t data[252];
            const std::string cut = full.substr(0, size);
            EXPECT_EQ(srec_parse_line(&parser, ExactLine(cut).c_str(), &address, &length, data),
                      HEXREC_MALFORMED)
                << cut;
        }
    }
}

}  // namespace
