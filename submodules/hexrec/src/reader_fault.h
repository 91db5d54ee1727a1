// How the readers leave the place of a refused line in their hexrec_fault (internal).
#pragma once

#include <cstdint>

#include "hex_digits.h"
#include "hexrec_parser.h"
#include "hexrec_result.h"

namespace hexrec_internal {

// Leaves `field`, which begins at `at` in `line`, as the fault, and returns `result`.
inline int refuse(hexrec_fault *fault, int result, hexrec_field field, const char *line, const char *at) {
    fault->field = field;
    fault->column = static_cast<uint32_t>(at - line) + 1;
    return result;
}

// A run of hex digits from `at` did not read. Every character before `at` has been read as a hex
// digit, so the first one from `at` on that is not a digit is the first in the line: the end of
// the line, or another character. Returns HEXREC_MALFORMED.
inline int refuse_digits(hexrec_fault *fault, const char *line, const char *at) {
    while (hex_value(*at) != NOT_HEX) ++at;
    const bool line_end = *at == '\0' || *at == '\r' || *at == '\n';
    return refuse(fault, HEXREC_MALFORMED, line_end ? HEXREC_FIELD_LINE_END : HEXREC_FIELD_NOT_HEX, line, at);
}

// Starts reading a line: clears the fault and reads the record `mark` in column 1. Returns
// HEXREC_OK when the line begins with it; else HEXREC_MALFORMED for an empty line, or
// HEXREC_NO_START_CODE (an empty line as well when it holds only line ends).
inline int read_record_mark(hexrec_fault *fault, const char *line, char mark) {
    fault->field = HEXREC_FIELD_NONE;
    if (line[0] == '\0') return refuse(fault, HEXREC_MALFORMED, HEXREC_FIELD_EMPTY, line, line);
    if (line[0] == mark) return HEXREC_OK;
    return refuse(fault, HEXREC_NO_START_CODE, only_line_breaks(line) ? HEXREC_FIELD_EMPTY : HEXREC_FIELD_MARK,
                  line, line);
}

// What follows a correct checksum at `after`: HEXREC_OK when it is only line ends, else
// HEXREC_TRAILING_DATA with the first other character as the fault.
inline int trailing_text(hexrec_fault *fault, const char *line, const char *after) {
    const char *p = after;
    while (*p == '\r' || *p == '\n') ++p;
    if (*p == '\0') return HEXREC_OK;
    return refuse(fault, HEXREC_TRAILING_DATA, HEXREC_FIELD_TRAILING, line, p);
}

}  // namespace hexrec_internal
