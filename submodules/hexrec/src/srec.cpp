/*
 * Writes and reads Motorola S-records one line per call, keeping progress in the caller's writer
 * or parser record. The writer emits data records while bytes remain, then on finish a record
 * count and, if a start address is pending, a termination record. The reader walks the line from
 * left to right, gathering a byte sum that the checksum is compared with last. Parser fields
 * change along the way, so a line refused late has already altered them.
 */
#include "srec.h"

// The format assertion must hold in every build, release included.
#undef NDEBUG
#include <cassert>

#include "hex_digits.h"
#include "reader_fault.h"
#include "writer_progress.h"

using namespace hexrec_internal;

namespace {

// Address bytes of each record type digit 0-9; 0 marks the types that are not accepted.
constexpr uint8_t address_bytes_of_type[10] = {0, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// Writes one whole record line: 'S', the type digit, the byte count, `address` cut to
// `address_bytes` bytes, the data, the checksum, CR LF and NUL.
void write_record(char *line, char type, unsigned address_bytes, uint32_t address,
                  const uint8_t *bytes, unsigned count) {
    // The byte count covers address, data and checksum: 16 data bytes in an S1 record give 2 + 16
    // + 1 = 19, written as 13.
    const unsigned byte_count = address_bytes + count + 1;
    unsigned sum = byte_count;
    char *out = line;
    *out++ = 'S';
    *out++ = type;
    out = put_hex_byte(out, static_cast<uint8_t>(byte_count));
    // High byte first; with two address bytes, 0x12345 goes out as 23 45 and the higher bits are
    // dropped.
    for (unsigned i = address_bytes; i-- > 0;) {
        const uint8_t byte = static_cast<uint8_t>(address >> (8 * i));
        sum += byte;
        out = put_hex_byte(out, byte);
    }
    for (unsigned i = 0; i < count; ++i) {
        sum += bytes[i];
        out = put_hex_byte(out, bytes[i]);
    }
    // The checksum is the ones' complement of the sum's low byte: a count record for 3 records
    // sums 03 + 00 + 03 = 06, giving F9.
    out = put_hex_byte(out, static_cast<uint8_t>(~sum));
    put_line_end(out);
}

}  // namespace

void srec_writer_init(srec_writer *writer) {
    hexrec_writer_init(writer);
    writer->format = S19;
    writer->count_written = false;
}

int srec_write_line(srec_writer *writer, char *line, bool finish) {
    assert(writer->format == S19 || writer->format == S28 || writer->format == S37);
    // S19 -> S1/S9 with 2 address bytes, S28 -> S2/S8 with 3, S37 -> S3/S7 with 4.
    const unsigned address_bytes = writer->format + 1;

    skip_fill(writer);

    if (writer->remaining == 0) {
        if (!finish) return HEXREC_END;
        if (!writer->count_written) {
            // Only data records precede it, so `records` is the count of data records.
            if (writer->records <= 0xFFFF)
                write_record(line, '5', 2, writer->records, nullptr, 0);
            else
                write_record(line, '6', 3, writer->records, nullptr, 0);
            // Raised only after the count was written, so the count record does not count itself.
            ++writer->records;
            writer->count_written = true;
            return writer->start_pending ? HEXREC_OK : HEXREC_END;
        }
        // The termination digit runs against the format: 10 - 1 gives S9, 10 - 2 gives S8, 10 - 3
        // gives S7.
        write_record(line, static_cast<char>('0' + 10 - writer->format), address_bytes,
                     writer->start_address, nullptr, 0);
        ++writer->records;
        return HEXREC_END;
    }

    const uint32_t n = data_record_length(writer);
    write_record(line, static_cast<char>('0' + writer->format), address_bytes, writer->address,
                 writer->data, n);
    return data_record_written(writer, n);
}

void srec_parser_init(srec_parser *parser) { *parser = {}; }

int srec_parse_line(srec_parser *parser, const char *line, uint32_t *address, uint32_t *length,
                    uint8_t *data) {
    hexrec_fault *fault = &parser->fault;
    if (const int mark = read_record_mark(fault, line, 'S'); mark != HEXREC_OK) return mark;
    const uint8_t type = hex_value(line[1]);
    if (type == NOT_HEX) return refuse_digits(fault, line, line + 1);
    fault->type = type;
    unsigned sum = 0;
    uint32_t byte_count;
    if (!read_hex_value(line + 2, 1, &byte_count, &sum)) return refuse_digits(fault, line, line + 2);
    fault->byte_count = static_cast<uint8_t>(byte_count);
    // Two address bytes and a checksum are the least a record can hold. This comes before the type
    // check, so a short count on an unaccepted type is still HEXREC_MALFORMED.
    if (byte_count < 3) return refuse(fault, HEXREC_MALFORMED, HEXREC_FIELD_BYTE_COUNT, line, line + 2);
    // The digit may be A to F, so the range test must come first to keep the table index within 0
    // to 9.
    if (type > 9 || address_bytes_of_type[type] == 0)
        return refuse(fault, HEXREC_BAD_RECORD, HEXREC_FIELD_TYPE, line, line + 1);

    const unsigned address_bytes = address_bytes_of_type[type];
    const char *field = line + 4;
    uint32_t value;
    if (type <= 3) {  // S1, S2, S3: data
        // Keeps the unsigned subtraction below from wrapping: an S3 record needs at least 5, which
        // leaves 0 data bytes.
        if (byte_count < address_bytes + 1)
            return refuse(fault, HEXREC_MALFORMED, HEXREC_FIELD_BYTE_COUNT, line, line + 2);
        if (!read_hex_value(field, address_bytes, &value, &sum)) return refuse_digits(fault, line, field);
        field += 2 * address_bytes;
        const unsigned count = byte_count - address_bytes - 1;
        ++parser->data_records;
        parser->data_bytes += count;
        *address = value;
        *length = count;
        if (!read_hex_bytes(field, count, data, &sum)) return refuse_digits(fault, line, field);
        field += 2 * count;
    } else {  // S5, S6: record count; S7, S8, S9: termination
        *length = 0;
        if (byte_count != address_bytes + 1)
            return refuse(fault, HEXREC_BAD_RECORD, HEXREC_FIELD_BYTE_COUNT, line, line + 2);
        const bool termination = type >= 7;
        // One flag serves S7, S8 and S9, so an S9 after an S7 is refused too, before the first
        // start address can be overwritten.
        if (termination && parser->start_found)
            return refuse(fault, HEXREC_DUPLICATE_START, HEXREC_FIELD_RECORD, line, line);
        if (!read_hex_value(field, address_bytes, &value, &sum)) return refuse_digits(fault, line, field);
        field += 2 * address_bytes;
        if (termination) {
            parser->start_address = value;
            parser->start_found = true;
        } else {
            // A later S5 or S6 record replaces this value.
            parser->record_count = value;
        }
    }

    uint8_t checksum;
    if (!read_hex_byte(field, &checksum)) return refuse_digits(fault, line, field);
    // The cast is needed because ~sum is a full unsigned: a sum of 0x06 must match F9 alone.
    if (checksum != static_cast<uint8_t>(~sum))
        return refuse(fault, HEXREC_BAD_CHECKSUM, HEXREC_FIELD_CHECKSUM, line, field);
    return trailing_text(fault, line, field + 2);
}
