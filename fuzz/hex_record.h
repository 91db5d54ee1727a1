// An independent decoding of one hex record line for the fuzz targets' checks: the digits after
// the record mark as bytes, up to the first character that is not a hex digit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace fuzz
