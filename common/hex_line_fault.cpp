#include "hex_line_fault.h"

#include <cctype>
#include <cstdio>

#include "submodules/hexrec/src/hexrec_result.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte written as the two hex digits at `digits`, or -1 when they are not both hex digits.
int hex_byte(const char *digits) {
    const int high = hex_value(digits[0]);
    if (high < 0) return -1;
    const int low = hex_value(digits[1]);
    return low < 0 ? -1 : high * 16 + low;
}

bool is_line_end(char c) { return c == '\0' || c == '\r' || c == '\n'; }

bool is_blank_line(const char *line) {
    while (*line == '\r' || *line == '\n') line++;
    return *line == '\0';
}

std::string format(const char *pattern, unsigned a, unsigned b = 0) {
    char words[96];
    std::snprintf(words, sizeof words, pattern, a, b);
    return words;
}

// A malformed line whose byte count is not the fault: the first place from column 2 on where a
// hex digit was required and is missing. Every field up to the checksum is hex digits, so that
// is the first character that is not one, or the end of the line.
std::string missing_digit(const char *line) {
    for (unsigned column = 2; !is_line_end(line[column - 1]); column++)
        if (hex_value(line[column - 1]) < 0) return format("not a hex digit at column %u", column);
    return "line too short";
}

// The record type, upper case as the user reads it, "S5" for an S-record.
std::string record_type(HexTextFormat text, const char *line) {
    if (text == HexTextFormat::s_record)
        return std::string("S") + char(std::toupper(static_cast<unsigned char>(line[1])));
    return format("%02X", unsigned(hex_byte(line + 7)));
}

std::string bad_intel_hex_record(const char *line) {
    const unsigned type = unsigned(hex_byte(line + 7));
    if (type > 5) return format("unsupported record type %02X", type);
    if (type == 1)
        return format("end-of-file record with address %04X",
                      unsigned(hex_byte(line + 3)) * 256 + unsigned(hex_byte(line + 5)));
    return "byte count " + format("%02X", unsigned(hex_byte(line + 1))) +
           " not allowed for record type " + record_type(HexTextFormat::intel_hex, line);
}

std::string bad_s_record(const char *line) {
    const int type = hex_value(line[1]);
    if (type > 9 || type == 0 || type == 4)
        return "unsupported record type " + record_type(HexTextFormat::s_record, line);
    return "byte count " + format("%02X", unsigned(hex_byte(line + 2))) +
           " not allowed for record type " + record_type(HexTextFormat::s_record, line);
}

// S-records refuse a byte count too small for the record's address before reading further.
std::string malformed_s_record(const char *line) {
    const int type = hex_value(line[1]);
    const int count = type < 0 ? -1 : hex_byte(line + 2);
    if (count >= 0) {
        const int minimum = type >= 1 && type <= 3 ? type + 2 : 3;
        if (count < minimum)
            return "byte count " + format("%02X", unsigned(count)) + " too small for record type " +
                   record_type(HexTextFormat::s_record, line);
    }
    return missing_digit(line);
}

}  // namespace

std::string hex_line_fault(HexTextFormat text, int result, const char *line) {
    const bool intel_hex = text == HexTextFormat::intel_hex;
    switch (result) {
    case HEXREC_BAD_CHECKSUM:
        return "checksum mismatch";
    case HEXREC_BAD_RECORD:
        return intel_hex ? bad_intel_hex_record(line) : bad_s_record(line);
    case HEXREC_MALFORMED:
        if (line[0] == '\0') return "empty line";
        return intel_hex ? missing_digit(line) : malformed_s_record(line);
    case HEXREC_NO_START_CODE:
        if (is_blank_line(line)) return "empty line";
        return intel_hex ? "line does not begin with ':'" : "line does not begin with 'S'";
    case HEXREC_TRAILING_DATA:
        return "unexpected text after the checksum";
    case HEXREC_DUPLICATE_START:
        return intel_hex ? "second start address record" : "second termination record";
    default:
        return "unexpected reader result " + std::to_string(result);
    }
}
