// Motorola S-records, one line at a time: a writer that turns a block of bytes into data records,
// a record count record and an optional termination record, and a reader that checks each record
// and hands back data records with their addresses.
//
// Both sides are plain records owned by the caller with free functions taking the record first.
// Nothing here allocates, does input or output, or keeps global state: separate writer and parser
// records may be used at the same time. Results are hexrec_result codes (hexrec_result.h).
#pragma once

#include <cstdint>

#include "hexrec_parser.h"
#include "hexrec_result.h"
#include "hexrec_writer.h"

// ==== Writer ====

// Output formats: address width, data record and termination record.
enum srec_format : uint32_t {
    S19 = 1,  // 16-bit addresses, S1 data records, S9 termination
    S28 = 2,  // 24-bit addresses, S2 data records, S8 termination
    S37 = 3,  // 32-bit addresses, S3 data records, S7 termination
};

// The state of writing one output file: the fields both writers share (hexrec_writer.h), with a
// record length of at most 252 (S19), 251 (S28) or 250 (S37), so that the byte count fits, and
// the start address written in the termination record; and the two below. srec_writer_init gives
// each field the value in brackets; the caller then sets `format`, `record_length`, `data`,
// `address` and `remaining`, and as it needs the start address and fill-skipping fields.
struct srec_writer : hexrec_writer {
    srec_format format;       // [S19] output format; MUST be one of the three values
    bool count_written;       // [false] the record count record has been written
};

// Characters `line` must hold for a writer with this record length in any format: the longest
// record, its CR LF and the terminating NUL (2 * record_length + 17; 517 for 250).
constexpr unsigned srec_line_size(unsigned record_length) { return 2 * record_length + 17; }

// Gives every field of `writer` its initial value (in brackets here and in hexrec_writer.h). Note
// that optimize starts on: a caller that wants every byte written clears it.
void srec_writer_init(srec_writer *writer);

// Writes at most one line into `line`, a buffer of srec_line_size(record_length) characters:
// 'S', the type digit, the record in upper-case hex digits, CR, LF, NUL. No header record (S0)
// is ever written.
//
// While data remains each call writes one data record (S1, S2 or S3 by format):
//   - With `optimize` set, a run of optimize_value bytes where a record would begin is skipped
//     first (data and address advance, remaining drops). Bytes inside a record are all written.
//   - The record holds n = min(remaining, record_length) bytes at `address` cut to the format's
//     width (16, 24 or 32 bits, without a check: the caller keeps the data inside the range).
// When a skipped run reaches the end of the data, the call goes straight on to the closing
// records below (no empty data record is written).
//
// Once no data remains (`remaining` is 0):
//   - `finish` false: HEXREC_END, nothing written, `line` untouched. Point data/address/remaining
//     at the next block and go on; the counts carry over.
//   - `finish` true: first the record count record carrying `records` (the data records written):
//     S5 while it is at most 0xFFFF, S6 (24 bits) above. It is written also when there was no
//     data. Then, only if a start address is pending, the termination record (S9, S8 or S7) with
//     start_address. The last of these returns HEXREC_END, the one before it HEXREC_OK; the caller
//     outputs the line that comes with HEXREC_END too. Do not call again after HEXREC_END.
//
// Results: HEXREC_OK (a line is in `line`; output it and call again) or HEXREC_END (above). The
// writer has no failure of its own.
int srec_write_line(srec_writer *writer, char *line, bool finish);

// ==== Reader ====

// The state of reading one file: the fields both readers keep (hexrec_parser.h: data_bytes, the
// data lengths of S1, S2 and S3 records; start_found and start_address, of a termination record;
// fault, see below), and the two below. Initialise with srec_parser_init, then hand every line to
// srec_parse_line in file order.
struct srec_parser : hexrec_parser {
    uint32_t data_records;   // data records (S1, S2, S3) read
    uint32_t record_count;   // the count of the last S5 or S6 record; 0 before the first one
};

// Sets every count and address of `parser` to 0, start_found to false and `fault` to no fault.
void srec_parser_init(srec_parser *parser);

// Reads one line of S-records.
//
// `line` is NUL-terminated text starting at its 'S' (upper case only); any run of CR and LF after
// the checksum is accepted. Hex digits may be upper or lower case. No white space is allowed
// anywhere. The reader never reads past the NUL.
//
// Accepted record types, with their address bytes and byte count (address + data + checksum):
//   S1, S2, S3  data at a 16-, 24- or 32-bit address; byte count at least 3, 4 or 5
//   S5, S6      record count, 16 or 24 bits; byte count exactly 3 or 4
//   S7, S8, S9  termination with a 32-, 24- or 16-bit start address; byte count exactly 5, 4 or 3
// Header records (S0), S4 and type letters are rejected.
//
// Outputs (`address` and `length` MUST NOT be null), meaningful only when the result is
// HEXREC_OK:
//   `address`  for a data record, its address as written (there is no address base)
//   `length`   for a data record its data length, byte count - address bytes - 1 (0 to 252);
//              0 for S5 to S9
//   `data`     optional: null, or a buffer of at least 252 bytes that receives a data record's
//              bytes in order. With null the data is still fully checked.
//
// Results:
//   HEXREC_OK              a data, record count or termination record was read
//   HEXREC_TRAILING_DATA   a character other than CR or LF follows a correct checksum
//   HEXREC_NO_START_CODE   the first character is not 'S' (a lower-case 's' included) and the
//                          line is not empty
//   HEXREC_MALFORMED       the line is empty or ends where a character is still required; a
//                          character that must be a hex digit is not one; a byte count below 3;
//                          a data record whose byte count is below its address bytes + 1
//   HEXREC_BAD_RECORD      S0, S4 or a type letter; a count or termination record whose byte count
//                          is not the one its type requires
//   HEXREC_BAD_CHECKSUM    the checksum is not the ones' complement of the low 8 bits of the sum of
//                          the byte count, address and data bytes
//   HEXREC_DUPLICATE_START a termination record (of any of the three types) after one was accepted
// It never returns HEXREC_END (the end of the file is the end of the caller's input) nor
// HEXREC_BAD_FORMAT.
//
// Faults are looked for in the order of the line, and the first decides: the 'S', the type digit,
// the byte count digits and value, the type, the byte count the type requires, a duplicate start,
// the address digits, the data digits, the checksum digits, the checksum value, then what trails
// it.
//
// Where: every call sets fault.field, HEXREC_FIELD_NONE with HEXREC_OK. With any other result
// `fault` holds the field at fault and its column:
//   HEXREC_NO_START_CODE   MARK (column 1), or EMPTY when the line holds only CR and LF
//   HEXREC_MALFORMED       EMPTY for an empty line; BYTE_COUNT (column 3) for a byte count too
//                          small for the type; else the first character from column 2 on that is
//                          not a hex digit: LINE_END when it ends the line (NUL, CR, LF), NOT_HEX
//                          otherwise, at its column
//   HEXREC_BAD_RECORD      TYPE (column 2) or BYTE_COUNT (column 3)
//   HEXREC_DUPLICATE_START RECORD (column 1)
//   HEXREC_BAD_CHECKSUM    CHECKSUM, at the checksum's column
//   HEXREC_TRAILING_DATA   TRAILING, at the first character after the checksum that is no line end
// fault.type holds the type digit's value once it has been read (every fault after column 2),
// fault.byte_count the byte count once read (every fault after column 4).
//
// Nothing is rolled back on a fault: the counts, record_count, start_found, start_address and the
// outputs may already have been changed. After any result other than HEXREC_OK, stop reading that
// file with this parser. The reader does not compare record_count with data_records; the caller
// may, after the last line.
int srec_parse_line(srec_parser *parser, const char *line, uint32_t *address, uint32_t *length,
                    uint8_t *data);
