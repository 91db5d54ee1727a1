/*
 * Turns a reader's result code and its fault record into one short phrase. hex_line_fault chooses
 * by the code, and for bad and malformed records a helper chooses again by fault.field. The same
 * field can get different words under different codes, so the code has to be looked at first.
 * Pairs without a phrase of their own end in unexpected.
 */
#include "hex_line_fault.h"

#include <cstdio>

namespace {

std::string format(const char *pattern, unsigned a, unsigned b = 0) {
    char words[96];
    // snprintf keeps at most 95 characters and the ending NUL, so a longer text would lose its
    // tail, not overrun the buffer.
    std::snprintf(words, sizeof words, pattern, a, b);
    return words;
}

// The record type as the user reads it: "06" in Intel HEX, "S5" in S-records.
std::string record_type(HexTextFormat text, const hexrec_fault &fault) {
    return format(text == HexTextFormat::s_record ? "S%X" : "%02X", fault.type);
}

std::string unexpected(int result) { return "unexpected reader result " + std::to_string(result); }

// A line the readers call malformed: empty, cut short, a character that is no hex digit, or an
// S-record byte count too small for its record's address.
std::string malformed(HexTextFormat text, int result, const hexrec_fault &fault) {
    switch (fault.field) {
    case HEXREC_FIELD_EMPTY:
        return "empty line";
    case HEXREC_FIELD_LINE_END:
        return "line too short";
    case HEXREC_FIELD_NOT_HEX:
        return format("not a hex digit at column %u", fault.column);
    case HEXREC_FIELD_BYTE_COUNT:
        // Built in two parts, since the type's pattern depends on the text format: byte count 2
        // and type 1 in an S-record give "02", then "S1".
        return format("byte count %02X too small for record type ", fault.byte_count) + record_type(text, fault);
    default:
        return unexpected(result);
    }
}

std::string bad_record(HexTextFormat text, int result, const hexrec_fault &fault) {
    switch (fault.field) {
    case HEXREC_FIELD_TYPE:
        return "unsupported record type " + record_type(text, fault);
    case HEXREC_FIELD_ADDRESS:
        // Pads to four hex digits, so 0x10 shows as 0010.
        return format("end-of-file record with address %04X", fault.address_field);
    case HEXREC_FIELD_BYTE_COUNT:
        return format("byte count %02X not allowed for record type ", fault.byte_count) + record_type(text, fault);
    default:
        return unexpected(result);
    }
}

}  // namespace

std::string hex_line_fault(HexTextFormat text, int result, const hexrec_fault &fault) {
    const bool intel_hex = text == HexTextFormat::intel_hex;
    switch (result) {
    case HEXREC_BAD_CHECKSUM:
        return "checksum mismatch";
    case HEXREC_BAD_RECORD:
        return bad_record(text, result, fault);
    case HEXREC_MALFORMED:
        return malformed(text, result, fault);
    case HEXREC_NO_START_CODE:
        // Asked first, since an empty line also lacks a start code and the phrase below would hide
        // the real cause.
        if (fault.field == HEXREC_FIELD_EMPTY) return "empty line";
        return intel_hex ? "line does not begin with ':'" : "line does not begin with 'S'";
    case HEXREC_TRAILING_DATA:
        return "unexpected text after the checksum";
    case HEXREC_DUPLICATE_START:
        return intel_hex ? "second start address record" : "second termination record";
    default:
        return unexpected(result);
    }
}
