// What the Intel HEX reader (ihex.h) and the S-record reader (srec.h) keep alike: the data and
// start address read so far, and where the last refused line went wrong. ihex_parser and
// srec_parser are this record plus the counts and addresses of their own format.
#pragma once

#include <cstdint>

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

// Each format's init sets every field to 0, false or no fault.
struct hexrec_parser {
    uint32_t data_bytes;     // sum of the data lengths of the data records read
    bool start_found;        // a start address record (Intel HEX 03 or 05) or termination record
                             // (S7, S8 or S9) has been accepted
    uint32_t start_address;  // the start address it carries, as one linear address
    hexrec_fault fault;      // where the last line was refused; see each reader
};
