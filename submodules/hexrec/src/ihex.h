// Intel HEX, one line at a time: a reader that checks each record and hands back data records with
// their absolute addresses, and a writer that turns a block of bytes into records.
//
// Both sides are plain records owned by the caller with free functions taking the record first.
// Nothing here allocates, does input or output, or keeps global state: separate parser and writer
// records may be used at the same time. Results are hexrec_result codes (hexrec_result.h).
#pragma once

#include <cstdint>

#include "hexrec_parser.h"
#include "hexrec_result.h"
#include "hexrec_writer.h"

// ==== Reader ====

// The state of reading one file: the fields both readers keep (hexrec_parser.h: data_bytes, the
// byte counts of the data records (type 00); start_found and start_address, of a 03 or 05 record,
// 03 as CS * 16 + IP; fault, see below), and the two below. Initialise with ihex_parser_init, then
// hand every line to ihex_parse_line in file order.
struct ihex_parser : hexrec_parser {
    uint32_t records;        // ihex_parse_line calls since init, every line whatever its result
    uint32_t base_address;   // added to every data record's address field; set by 02 and 04
                             // records (segment * 16, or value * 65536); 0 until the first one
};

// Sets every count and address of `parser` to 0, start_found to false and `fault` to no fault.
void ihex_parser_init(ihex_parser *parser);

// Reads one line of Intel HEX.
//
// `line` is NUL-terminated text starting at its record mark; the line feed that ended it, and a
// carriage return before it, may be left in place: after the checksum any run of CR and LF is
// accepted. Hex digits may be upper or lower case. No white space is allowed anywhere. The reader
// never reads past the NUL.
//
// Record types 00 (data), 01 (end of file), 02 (extended segment address), 03 (start segment
// address), 04 (extended linear address) and 05 (start linear address) are accepted.
//
// Outputs (`address` and `length` MUST NOT be null), meaningful only when the result is
// HEXREC_OK (and `length` with HEXREC_END too):
//   `address`  for a data record, base_address + the record's 16-bit address field (wrapping at
//              2^32); the record's further bytes belong at the addresses that follow, also past
//              a 64 KiB boundary.
//   `length`   for a data record its byte count (0 to 255); 0 for every other type.
//   `data`     optional: null, or a buffer of at least 255 bytes that receives a data record's
//              bytes in order. With null the data is still fully checked.
//
// Results:
//   HEXREC_OK              a data, extended address or start address record was read
//   HEXREC_END             an end-of-file record was read; nothing after its checksum is examined
//   HEXREC_TRAILING_DATA   a character other than CR or LF follows a correct checksum
//   HEXREC_NO_START_CODE   the first character is not ':' (and the line is not empty)
//   HEXREC_MALFORMED       the line is empty or ends where a character is still required, or a
//                          character that must be a hex digit is not one
//   HEXREC_BAD_RECORD      a record type above 05; type 02/04 with a byte count other than 2,
//                          type 03/05 with one other than 4; type 01 with an address field other
//                          than 0000 (its byte count is summed but not checked)
//   HEXREC_BAD_CHECKSUM    the checksum byte does not make the record's byte sum 0 modulo 256
//   HEXREC_DUPLICATE_START a start address record (03 or 05) after one was already accepted
//
// Faults are looked for in the order of the line, and the first decides: the record mark, the
// count/address/type digits, the type, the byte count the type requires, a duplicate start, the
// data digits, the checksum digits, the checksum value, then what trails it. A record type digit
// pair whose low digit is a letter is HEXREC_BAD_RECORD (no such type exists).
//
// Where: every call sets fault.field, HEXREC_FIELD_NONE with HEXREC_OK and HEXREC_END. With any
// other result `fault` holds the field at fault and its column:
//   HEXREC_NO_START_CODE   MARK (column 1), or EMPTY when the line holds only CR and LF
//   HEXREC_MALFORMED       EMPTY for an empty line; else the first character from column 2 on
//                          that is not a hex digit: LINE_END when it ends the line (NUL, CR,
//                          LF), NOT_HEX otherwise, at its column
//   HEXREC_BAD_RECORD      TYPE (column 8), BYTE_COUNT (column 2) or ADDRESS (column 4, the
//                          end-of-file record)
//   HEXREC_DUPLICATE_START RECORD (column 1)
//   HEXREC_BAD_CHECKSUM    CHECKSUM, at the checksum's column
//   HEXREC_TRAILING_DATA   TRAILING, at the first character after the checksum that is no line end
// fault.type, fault.byte_count and fault.address_field hold the record's fields once its first
// nine columns have been read, that is with every fault but EMPTY, MARK and a LINE_END or
// NOT_HEX in columns 2 to 9.
//
// `records` counts every call. Nothing is rolled back on a fault: the counts, base_address,
// start_found, start_address and the outputs may already have been changed (the value of a
// 02 to 05 record is taken over before its checksum is checked). After any result other than
// HEXREC_OK, stop reading that file with this parser. The reader neither requires an end-of-file
// record nor rejects lines after one; the caller decides both.
int ihex_parse_line(ihex_parser *parser, const char *line, uint32_t *address, uint32_t *length,
                    uint8_t *data);

// ==== Writer ====

// Output formats, by the address records they use.
enum ihex_format : uint32_t {
    IHEX16 = 1,  // 16-bit addresses: no extended address record, no start address record
    IHEX20 = 2,  // 20-bit addresses: extended segment address (02), start segment address (03)
    IHEX32 = 3,  // 32-bit addresses: extended linear address (04), start linear address (05)
};

// The state of writing one output file: the fields both writers share (hexrec_writer.h), with a
// record length of 1 to 255 and `records` counting the end-of-file record too, and the two below.
// ihex_writer_init gives each field the value in brackets; the caller then sets `format`,
// `record_length`, `data`, `address` and `remaining`, and as it needs the start address and
// fill-skipping fields.
struct ihex_writer : hexrec_writer {
    ihex_format format;       // [IHEX32] output format; MUST be one of the three values
    uint32_t upper_address;   // [0] address bits 16-31 of the last extended address record;
                              // meaningful once a first record has been written
};

// Characters `line` must hold for a writer with this record length: the longest record, its
// CR LF and the terminating NUL. That is a data record of record_length bytes, or the start
// address record (4 data bytes) when record_length is below 4: 2 * max(record_length, 4) + 14;
// 524 for 255.
constexpr unsigned ihex_line_size(unsigned record_length) {
    return 2 * (record_length < 4 ? 4 : record_length) + 14;
}

// Gives every field of `writer` its initial value (in brackets here and in hexrec_writer.h). Note
// that optimize starts on: a caller that wants every byte written clears it.
void ihex_writer_init(ihex_writer *writer);

// Writes at most one line into `line`, a buffer of ihex_line_size(record_length) characters:
// ':', the record in upper-case hex digits, CR, LF, NUL.
//
// While data remains each call writes one record:
//   - With `optimize` set, a run of optimize_value bytes where a record would begin is skipped
//     first (data and address advance, remaining drops). Bytes inside a record are all written.
//   - IHEX20/IHEX32: before the first record, and whenever address bits 16-31 differ from
//     upper_address, an extended address record (02 or 04) for the new window; the data record
//     comes with the next call.
//   - Otherwise a data record of n = min(remaining, record_length) bytes at the low 16 bits of
//     `address`. In IHEX20 a record also stops at the next 64 KiB boundary (readers of extended
//     segment addresses wrap offsets within the segment); in IHEX16 and IHEX32 it runs on past
//     the boundary and the next record gets the new window.
// When a skipped run reaches the end of the data, the call goes straight on to the closing
// records below (no empty data record is written).
//
// Once no data remains (`remaining` is 0):
//   - `finish` false: HEXREC_END, nothing written, `line` untouched. Point data/address/remaining
//     at the next block and go on; counts and upper_address carry over.
//   - `finish` true: a pending start address record (03 in IHEX20, 05 in IHEX32) first, returning
//     HEXREC_OK; then the end-of-file record ":00000001FF", returning HEXREC_END. The caller still
//     outputs that last line. A further call would write another end-of-file record.
//
// Results:
//   HEXREC_OK          a line is in `line`; output it and call again
//   HEXREC_END         no data remains; see above for what `line` holds
//   HEXREC_BAD_FORMAT  `finish` true, no data remains and a start address is pending in IHEX16,
//                      which has no start address record. Nothing written; start_pending has been
//                      cleared (a further call writes the end-of-file record).
//
// Addresses are written cut to the format's width (16, 20 or 32 bits) without a check; the caller
// keeps the data inside the format's range. A `format` outside the three values is a programming
// error: the process stops on a failed assertion when an address record would be due.
int ihex_write_line(ihex_writer *writer, char *line, bool finish);
