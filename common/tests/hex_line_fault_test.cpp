// The words for each way a hex record reader refuses a line. Every row is first run through the
// real reader, so the table cannot drift from the codes the reader gives for that line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/hex_line_fault.h"
#include "submodules/hexrec/src/hexrec_result.h"
#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"

namespace {

// One line to be refused: result is the code the reader must return, words the text hex_line_fault
// must make of it. Both are needed, as one code can have several texts and one text several codes.
struct FaultCase {
    HexTextFormat text;
    std::vector<std::string> before;  // accepted lines that come first in the file
    std::string line;
    int result;
    std::string words;
};

const HexTextFormat IHEX = HexTextFormat::intel_hex;
const HexTextFormat SREC = HexTextFormat::s_record;

// In :03010000010203F7 the bytes before the checksum add up to 0Ah, whose two's complement is F6h,
// so F7 is wrong; S-records use the ones' complement, 0Dh giving F2h. In the type 06 row the
// checksum is right (06h + FAh = 100h), which leaves the type as the fault. Columns count from 1
// with the start code included, so the G in :0000000GF6 is at column 9. An empty string and a lone
// carriage return have different codes but the same words.
const std::vector<FaultCase> CASES = {
    {IHEX, {}, ":03010000010203F7", HEXREC_BAD_CHECKSUM, "checksum mismatch"},
    {IHEX, {}, ":00000006FA", HEXREC_BAD_RECORD, "unsupported record type 06"},
    {IHEX, {}, ":0000000AF6", HEXREC_BAD_RECORD, "unsupported record type 0A"},
    {IHEX, {}, ":0000000af6", HEXREC_BAD_RECORD, "unsupported record type 0A"},
    {IHEX, {}, ":00010001FE", HEXREC_BAD_RECORD, "end-of-file record with address 0100"},
    {IHEX, {}, ":0400000400010000F7", HEXREC_BAD_RECORD,
     "byte count 04 not allowed for record type 04"},
    {IHEX, {}, ":020000050800F1", HEXREC_BAD_RECORD,
     "byte count 02 not allowed for record type 05"},
    {IHEX, {}, "", HEXREC_MALFORMED, "empty line"},
    {IHEX, {}, ":0301000001020", HEXREC_MALFORMED, "line too short"},
    {IHEX, {}, ":0301000001\r", HEXREC_MALFORMED, "line too short"},
    {IHEX, {}, ":", HEXREC_MALFORMED, "line too short"},
    {IHEX, {}, ":03010000010G03F6", HEXREC_MALFORMED, "not a hex digit at column 13"},
    {IHEX, {}, ":0000000GF6", HEXREC_MALFORMED, "not a hex digit at column 9"},
    {IHEX, {}, "\r", HEXREC_NO_START_CODE, "empty line"},
    {IHEX, {}, " :00000001FF", HEXREC_NO_START_CODE, "line does not begin with ':'"},
    {IHEX, {}, ":03010000010203F6 ", HEXREC_TRAILING_DATA, "unexpected text after the checksum"},
    {IHEX, {":0400000508000131BD"}, ":0400000300000000F9", HEXREC_DUPLICATE_START,
     "second start address record"},

    {SREC, {}, "S1060100010203F3", HEXREC_BAD_CHECKSUM, "checksum mismatch"},
    {SREC, {}, "S0030000FC", HEXREC_BAD_RECORD, "unsupported record type S0"},
    {SREC, {}, "S4030000FC", HEXREC_BAD_RECORD, "unsupported record type S4"},
    {SREC, {}, "Sa030000FC", HEXREC_BAD_RECORD, "unsupported record type SA"},
    {SREC, {}, "S9040131C9", HEXREC_BAD_RECORD, "byte count 04 not allowed for record type S9"},
    {SREC, {}, "", HEXREC_MALFORMED, "empty line"},
    {SREC, {}, "S903013", HEXREC_MALFORMED, "line too short"},
    {SREC, {}, "S102FFFF", HEXREC_MALFORMED, "byte count 02 too small for record type S1"},
    {SREC, {}, "S3040000000000", HEXREC_MALFORMED, "byte count 04 too small for record type S3"},
    {SREC, {}, "S50200", HEXREC_MALFORMED, "byte count 02 too small for record type S5"},
    {SREC, {}, "SG", HEXREC_MALFORMED, "not a hex digit at column 2"},
    {SREC, {}, "S106010001X203F2", HEXREC_MALFORMED, "not a hex digit at column 11"},
    {SREC, {}, "s1060100010203F2", HEXREC_NO_START_CODE, "line does not begin with 'S'"},
    {SREC, {}, "S1060100010203F2 ", HEXREC_TRAILING_DATA, "unexpected text after the checksum"},
    {SREC, {"S9030131CA"}, "S70508000131C0", HEXREC_DUPLICATE_START, "second termination record"},
};

// The reader's result for the case's last line, and where it left the fault.
int read_lines(const FaultCase &c, hexrec_fault &fault) {
    // A record's byte count is a single byte, so its data cannot exceed 255 bytes.
    uint8_t data[256];
    uint32_t address = 0;
    uint32_t length = 0;
    int result = HEXREC_OK;
    if (c.text == IHEX) {
        // A fresh parser for each case: the duplicate-start faults depend on what the lines in
        // before left in it, and must not depend on an earlier row.
        ihex_parser parser;
        ihex_parser_init(&parser);
        // The lead-in lines must be accepted. A refused one gives -1, which no row expects, so the
        // caller's ASSERT_EQ fails.
        for (const std::string &line : c.before)
            if (ihex_parse_line(&parser, line.c_str(), &address, &length, data) != HEXREC_OK)
                return -1;
        result = ihex_parse_line(&parser, c.line.c_str(), &address, &length, data);
        // Copied out before the parser goes out of scope. hex_line_fault is not given the line
        // itself, so details such as the column have to come from here.
        fault = parser.fault;
    } else {
        srec_parser parser;
        srec_parser_init(&parser);
        for (const std::string &line : c.before)
            if (srec_parse_line(&parser, line.c_str(), &address, &length, data) != HEXREC_OK)
                return -1;
        result = srec_parse_line(&parser, c.line.c_str(), &address, &length, data);
        fault = parser.fault;
    }
    return result;
}

TEST(HexLineFault, NamesTheFaultTheReaderFound) {
    for (const FaultCase &c : CASES) {
        SCOPED_TRACE(c.line);
        // Zeroed, because read_lines leaves it untouched when a lead-in line is refused.
        hexrec_fault fault{};
        // Has to come before hex_line_fault, since this call fills fault. A wrong code ends the
        // test at this row, while wrong words let the next rows run.
        ASSERT_EQ(read_lines(c, fault), c.result);
        EXPECT_EQ(hex_line_fault(c.text, c.result, fault), c.words);
    }
}

// A code no reader gives for a refused line shows up as what it is, never as a plausible fault.
TEST(HexLineFault, CodesThatAreNoReaderFaultAreNamedAsSuch) {
    const hexrec_fault none{};
    EXPECT_EQ(hex_line_fault(IHEX, HEXREC_OK, none), "unexpected reader result 0");
    EXPECT_EQ(hex_line_fault(SREC, HEXREC_BAD_FORMAT, none), "unexpected reader result 2");
    // The code is printed as a signed decimal, so -1 does not turn into a large unsigned number.
    EXPECT_EQ(hex_line_fault(SREC, -1, none), "unexpected reader result -1");
}

}  // namespace
