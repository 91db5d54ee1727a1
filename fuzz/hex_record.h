// An independent decoding of one hex record line for the fuzz targets' checks: the digits after
// the record mark as bytes, up to the first character that is not a hex digit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "submodules/hexrec/src/hexrec_parser.h"
#include "submodules/hexrec/src/hexrec_result.h"

namespace fuzz {

// The faults both line readers document (every result but HEXREC_OK, HEXREC_END and
// HEXREC_BAD_FORMAT).
inline bool is_reader_fault(int result) {
    return result >= HEXREC_TRAILING_DATA && result <= HEXREC_DUPLICATE_START;
}

inline int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes written as hex digit pairs from `text[from]` on, stopping at the first pair that is
// not two hex digits.
inline std::vector<uint8_t> hex_bytes(const char *text, size_t from) {
    std::vector<uint8_t> bytes;
    for (size_t i = from;; i += 2) {
        if (text[i] == '\0') break;
        const int high = digit_value(text[i]);
        if (high < 0) break;
        const int low = digit_value(text[i + 1]);
        if (low < 0) break;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Whether a reader's fault place fits `line` and `result`: no field for an accepted line; for a
// refused one a field, a column inside the line or on its end, and at a character fault the
// character the field names.
inline bool fault_place_fits(const char *line, int result, const hexrec_fault &fault) {
    if (result == HEXREC_OK || result == HEXREC_END) return fault.field == HEXREC_FIELD_NONE;
    if (fault.field == HEXREC_FIELD_NONE || fault.column < 1 || fault.column > std::strlen(line) + 1) return false;
    const char at = line[fault.column - 1];
    const bool line_end = at == '\0' || at == '\r' || at == '\n';
    switch (fault.field) {
    case HEXREC_FIELD_LINE_END:
        return line_end && result == HEXREC_MALFORMED;
    case HEXREC_FIELD_NOT_HEX:
        return !line_end && digit_value(at) < 0 && result == HEXREC_MALFORMED;
    case HEXREC_FIELD_TRAILING:
        return !line_end && result == HEXREC_TRAILING_DATA;
    default:
        return true;
    }
}

}  // namespace fuzz
