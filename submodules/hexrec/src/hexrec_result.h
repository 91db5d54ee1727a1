// Result codes of the hex record library: every reader and writer of Intel HEX (ihex.h) and
// Motorola S-records (srec.h) returns one of these as an int. Each function's comment in its
// own header says which of them it can return and when. A reader that refuses a line also says
// where, in a hexrec_fault (hexrec_parser.h).
#pragma once

enum hexrec_result : int {
    // Reader: a record was read; call again with the next line.
    // Writer: a line was written into the caller's buffer; output it and call again.
    HEXREC_OK = 0,
    // Intel HEX reader: the end-of-file record was read.
    // Writer: nothing more to write; with `finish` true the last line is in the buffer.
    HEXREC_END = 1,
    // Intel HEX writer: a start address record was asked for in a format that has none (IHEX16).
    HEXREC_BAD_FORMAT = 2,
    // Reader: a character other than CR or LF follows a correct checksum.
    HEXREC_TRAILING_DATA = 3,
    // Reader: the line does not begin with the record mark (':' or 'S').
    HEXREC_NO_START_CODE = 4,
    // Reader: the line ends where a character is still required, a character that must be a hex
    // digit is not one, or the byte count is impossible for any record.
    HEXREC_MALFORMED = 5,
    // Reader: a record type that is not accepted, or a byte count or address field that the
    // record's type does not allow.
    HEXREC_BAD_RECORD = 6,
    // Reader: the checksum byte does not match the record's bytes.
    HEXREC_BAD_CHECKSUM = 7,
    // Reader: a second start address (Intel HEX 03/05) or termination (S7/S8/S9) record.
    HEXREC_DUPLICATE_START = 8,
};
