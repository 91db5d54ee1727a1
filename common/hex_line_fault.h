// Why a line of Intel HEX or S-record text was refused, in words for the user.
//
// The hex record library returns result codes and owns no messages; a program that reads a hex
// file prints these words on a detail line ("  Line 7: unsupported record type 06") right
// before its own fixed error text, so that the user can find and mend the line.
#pragma once

#include <string>

#include "submodules/hexrec/src/hexrec_parser.h"
#include "submodules/hexrec/src/hexrec_result.h"

enum class HexTextFormat { intel_hex, s_record };

// What a reader does not report itself: a line that does not fit the caller's line buffer.
inline constexpr char HEX_LINE_TOO_LONG[] = "line too long";

// The reason in words for `result`, the error code (hexrec_result.h) that the reader of `format`
// (ihex_parse_line or srec_parse_line) returned for a line, with `fault`, where the reader left
// the place of the fault (its parser's `fault`). The words only name what the reader found: the
// record type or byte count refused, or the 1-based column of a character that is not a hex
// digit; the line itself is not looked at, so none of its content is ever echoed. Examples:
//   HEXREC_BAD_CHECKSUM     "checksum mismatch"
//   HEXREC_BAD_RECORD       "unsupported record type 06", "byte count 04 not allowed for record
//                           type 02", "end-of-file record with address 0010" (Intel HEX only)
//   HEXREC_MALFORMED        "empty line", "line too short", "not a hex digit at column 12",
//                           "byte count 02 too small for record type S1" (S-records only)
//   HEXREC_NO_START_CODE    "line does not begin with ':'" (or 'S'); "empty line" for a line of
//                           line ends alone
//   HEXREC_TRAILING_DATA    "unexpected text after the checksum"
//   HEXREC_DUPLICATE_START  "second start address record" (Intel HEX), "second termination
//                           record" (S-records)
// HEXREC_OK, HEXREC_END, HEXREC_BAD_FORMAT (a writer's code), values outside the list, and a
// `fault` that names no field for the code, give "unexpected reader result <n>": a caller that
// asks about them has a bug, which the words show.
std::string hex_line_fault(HexTextFormat format, int result, const hexrec_fault &fault);
