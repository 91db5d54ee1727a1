#include "ihex.h"

// The format assertion must hold in every build, release included.
#undef NDEBUG
#include <cassert>

#include "hex_digits.h"
#include "reader_fault.h"
#include "writer_progress.h"

using namespace hexrec_internal;

namespace {

enum : uint8_t {
    TYPE_DATA = 0x00,
    TYPE_END_OF_FILE = 0x01,
    TYPE_EXTENDED_SEGMENT_ADDRESS = 0x02,
    TYPE_START_SEGMENT_ADDRESS = 0x03,
    TYPE_EXTENDED_LINEAR_ADDRESS = 0x04,
    TYPE_START_LINEAR_ADDRESS = 0x05,
};

// Writes one whole record line with its checksum, CR LF and NUL.
void write_record(char *line, uint8_t type, uint16_t address_field, const uint8_t *bytes,
                  unsigned count) {
    const uint8_t address_high = static_cast<uint8_t>(address_field >> 8);
    const uint8_t address_low = static_cast<uint8_t>(address_field);
    unsigned sum = count + address_high + address_low + type;
    char *out = line;
    *out++ = ':';
    out = put_hex_byte(out, static_cast<uint8_t>(count));
    out = put_hex_byte(out, address_high);
    out = put_hex_byte(out, address_low);
    out = put_hex_byte(out, type);
    for (unsigned i = 0; i < count; ++i) {
        sum += bytes[i];
        out = put_hex_byte(out, bytes[i]);
    }
    out = put_hex_byte(out, static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    put_line_end(out);
}

// Lays out the records that carry an address value (types 02 to 05): `value` is the output
// address for 02 and 04, the start address for 03 and 05.
void ihex_write_address_record(ihex_writer *writer, char *line, uint8_t type, uint32_t value) {
    const uint16_t high = static_cast<uint16_t>(value >> 16);
    const uint16_t low = static_cast<uint16_t>(value);
    // A 20-bit address keeps its bits 16-19 as the segment's top digit: segment * 16 + offset.
    const uint16_t segment = static_cast<uint16_t>((high & 0xF) << 12);
    uint8_t bytes[4];
    unsigned count = 2;
    switch (type) {
    case TYPE_EXTENDED_SEGMENT_ADDRESS:
        bytes[0] = static_cast<uint8_t>(segment >> 8);
        bytes[1] = 0;
        break;
    case TYPE_EXTENDED_LINEAR_ADDRESS:
        bytes[0] = static_cast<uint8_t>(high >> 8);
        bytes[1] = static_cast<uint8_t>(high);
        break;
    default:  // the start records: CS:IP or high:low
        const uint16_t first = type == TYPE_START_SEGMENT_ADDRESS ? segment : high;
        bytes[0] = static_cast<uint8_t>(first >> 8);
        bytes[1] = static_cast<uint8_t>(first);
        bytes[2] = static_cast<uint8_t>(low >> 8);
        bytes[3] = static_cast<uint8_t>(low);
        count = 4;
        break;
    }
    write_record(line, type, 0, bytes, count);
    ++writer->records;
}

}  // namespace

void ihex_parser_init(ihex_parser *parser) { *parser = {}; }

int ihex_parse_line(ihex_parser *parser, const char *line, uint32_t *address, uint32_t *length,
                    uint8_t *data) {
    ++parser->records;
    hexrec_fault *fault = &parser->fault;
    if (const int mark = read_record_mark(fault, line, ':'); mark != HEXREC_OK) return mark;

    // Byte count, address field and the high type digit, one character at a time so that the
    // line's NUL stops the walk.
    uint8_t digit[8];
    for (int i = 1; i <= 7; ++i) {
        digit[i] = hex_value(line[i]);
        if (digit[i] == NOT_HEX) return refuse_digits(fault, line, line + i);
    }
    const uint8_t type_low = hex_value(line[8]);
    if (type_low == NOT_HEX) return refuse_digits(fault, line, line + 8);

    const unsigned count = digit[1] << 4 | digit[2];
    const uint8_t address_high = static_cast<uint8_t>(digit[3] << 4 | digit[4]);
    const uint8_t address_low = static_cast<uint8_t>(digit[5] << 4 | digit[6]);
    const uint16_t address_field = static_cast<uint16_t>(address_high << 8 | address_low);
    const unsigned type = digit[7] << 4 | type_low;
    fault->type = static_cast<uint8_t>(type);
    fault->byte_count = static_cast<uint8_t>(count);
    fault->address_field = address_field;
    // 0A and up (a letter as the low digit) is no type either.
    if (type > TYPE_START_LINEAR_ADDRESS) return refuse(fault, HEXREC_BAD_RECORD, HEXREC_FIELD_TYPE, line, line + 7);

    unsigned sum = count + address_high + address_low + type;
    const char *field = line + 9;
    uint32_t value;
    switch (type) {
    case TYPE_DATA:
        *address = parser->base_address + address_field;
        *length = count;
        parser->data_bytes += count;
        if (!read_hex_bytes(field, count, data, &sum)) return refuse_digits(fault, line, field);
        field += 2 * count;
        break;

    case TYPE_END_OF_FILE: {
        if (address_field != 0) return refuse(fault, HEXREC_BAD_RECORD, HEXREC_FIELD_ADDRESS, line, line + 3);
        *length = 0;
        // The checksum sits right after the type whatever the byte count says; the count only
        // enters the sum. Nothing after the checksum is looked at.
        uint8_t checksum;
        if (!read_hex_byte(field, &checksum)) return refuse_digits(fault, line, field);
        if (((sum + checksum) & 0xFF) != 0)
            return refuse(fault, HEXREC_BAD_CHECKSUM, HEXREC_FIELD_CHECKSUM, line, field);
        return HEXREC_END;
    }

    case TYPE_EXTENDED_SEGMENT_ADDRESS:
    case TYPE_EXTENDED_LINEAR_ADDRESS:
        *length = 0;
        if (count != 2) return refuse(fault, HEXREC_BAD_RECORD, HEXREC_FIELD_BYTE_COUNT, line, line + 1);
        if (!read_hex_value(field, 2, &value, &sum)) return refuse_digits(fault, line, field);
        parser->base_address = type == TYPE_EXTENDED_SEGMENT_ADDRESS ? value << 4 : value << 16;
        field += 4;
        break;

    default:  // TYPE_START_SEGMENT_ADDRESS, TYPE_START_LINEAR_ADDRESS
        *length = 0;
        if (count != 4) return refuse(fault, HEXREC_BAD_RECORD, HEXREC_FIELD_BYTE_COUNT, line, line + 1);
        if (parser->start_found) return refuse(fault, HEXREC_DUPLICATE_START, HEXREC_FIELD_RECORD, line, line);
        if (!read_hex_value(field, 4, &value, &sum)) return refuse_digits(fault, line, field);
        parser->start_address =
            type == TYPE_START_SEGMENT_ADDRESS ? (value >> 16) * 16 + (value & 0xFFFF) : value;
        parser->start_found = true;
        field += 8;
        break;
    }

    uint8_t checksum;
    if (!read_hex_byte(field, &checksum)) return refuse_digits(fault, line, field);
    if (((sum + checksum) & 0xFF) != 0) return refuse(fault, HEXREC_BAD_CHECKSUM, HEXREC_FIELD_CHECKSUM, line, field);
    return trailing_text(fault, line, field + 2);
}

void ihex_writer_init(ihex_writer *writer) {
    hexrec_writer_init(writer);
    writer->format = IHEX32;
    writer->upper_address = 0;
}

int ihex_write_line(ihex_writer *writer, char *line, bool finish) {
    skip_fill(writer);

    if (writer->remaining == 0) {
        if (!finish) return HEXREC_END;
        if (!writer->start_pending) {
            write_record(line, TYPE_END_OF_FILE, 0, nullptr, 0);
            ++writer->records;
            return HEXREC_END;
        }
        writer->start_pending = false;
        switch (writer->format) {
        case IHEX20:
            ihex_write_address_record(writer, line, TYPE_START_SEGMENT_ADDRESS,
                                      writer->start_address);
            return HEXREC_OK;
        case IHEX32:
            ihex_write_address_record(writer, line, TYPE_START_LINEAR_ADDRESS,
                                      writer->start_address);
            return HEXREC_OK;
        default:
            return HEXREC_BAD_FORMAT;
        }
    }

    const uint32_t upper = writer->address >> 16;
    if (writer->format != IHEX16 && (writer->records == 0 || upper != writer->upper_address)) {
        assert(writer->format == IHEX20 || writer->format == IHEX32);
        writer->upper_address = upper;
        ihex_write_address_record(writer, line,
                                  writer->format == IHEX20 ? TYPE_EXTENDED_SEGMENT_ADDRESS
                                                           : TYPE_EXTENDED_LINEAR_ADDRESS,
                                  writer->address);
        return HEXREC_OK;
    }

    uint32_t n = data_record_length(writer);
    if (writer->format == IHEX20) {
        // A segment reader wraps a record's offset inside its 64 KiB window, so the record must
        // end at the window's end; the next one starts with a new extended segment address.
        const uint32_t to_boundary = 0x10000 - (writer->address & 0xFFFF);
        if (n > to_boundary) n = to_boundary;
    }
    write_record(line, TYPE_DATA, static_cast<uint16_t>(writer->address), writer->data, n);
    return data_record_written(writer, n);
}
