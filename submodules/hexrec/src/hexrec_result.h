// Result codes of the hex record library: every reader and writer of Intel HEX (ihex.h) and
// Motorola S-records (srec.h) returns one of these as an int. Each function's comment in its
// own header says which of them it can return and when. A reader that refuses a line also says
// where, in a hexrec_fault (below).
#pragma once

#include <cstdint>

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

// The part of a line that a reader refused (hexrec_fault::field). The result code says what is
// wrong with it; the field says where.
enum hexrec_field : uint8_t {
    HEXREC_FIELD_NONE = 0,    // no fault: the line was accepted (HEXREC_OK, HEXREC_END)
    HEXREC_FIELD_EMPTY,       // the line is empty or holds nothing but CR and LF
    HEXREC_FIELD_MARK,        // the first character is not the record mark (':' or 'S')
    HEXREC_FIELD_LINE_END,    // the line ends (NUL, CR or LF) where a hex digit is required
    HEXREC_FIELD_NOT_HEX,     // a character that must be a hex digit is not one
    HEXREC_FIELD_TYPE,        // the record type is not accepted
    HEXREC_FIELD_BYTE_COUNT,  // the byte count does not suit the record type
    HEXREC_FIELD_ADDRESS,     // the address field does not suit the record type
    HEXREC_FIELD_RECORD,      // the record as a whole: a second start address or termination
    HEXREC_FIELD_CHECKSUM,    // the checksum does not match the record's bytes
    HEXREC_FIELD_TRAILING,    // a character other than CR or LF follows the checksum
};

// Where a reader found the fault of the last line it refused, left in its parser record
// (ihex_parser::fault, srec_parser::fault). Every call sets `field`; the other members are
// meaningful only with a fault, and `type`, `byte_count` and `address_field` only once the
// reader has read them (each header says which faults come after which fields).
struct hexrec_fault {
    uint8_t field;           // an hexrec_field
    uint32_t column;         // 1-based column where the field at fault begins; for LINE_END,
                             // NOT_HEX and TRAILING the column of the offending character
    uint8_t type;            // the record type read: Intel HEX its byte (00 to FF), S-records
                             // the value of its type digit (0 to 15)
    uint8_t byte_count;      // the byte count read
    uint16_t address_field;  // Intel HEX: the 16-bit address field read
};
