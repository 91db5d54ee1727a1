#include "section_loader.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/hex_line_fault.h"
#include "common/printable_name.h"
#include "common/raise_error.h"
#include "dfu_image.h"
#include "submodules/hexrec/src/ihex.h"

namespace {

constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;

bool has_hex_extension(const std::string &name) {
    for (const char *extension : {".hex", ".ihex", ".ihx"}) {
        const size_t length = std::strlen(extension);
        if (name.size() > length && strcasecmp(name.c_str() + name.size() - length, extension) == 0) return true;
    }
    return false;
}

// The longest line of a valid record: 521 characters and a carriage return.
constexpr size_t LONGEST_RECORD_LINE = 522;

// True when the first line of `bytes` is a well-formed Intel HEX record.
bool starts_with_hex_record(const std::vector<uint8_t> &bytes) {
    char line[LONGEST_RECORD_LINE + 1];
    size_t length = 0;
    while (length < bytes.size() && bytes[length] != '\n') {
        if (length == LONGEST_RECORD_LINE) return false;
        line[length] = char(bytes[length]);
        ++length;
    }
    line[length] = '\0';
    if (std::memchr(line, '\0', length) != nullptr) return false;
    ihex_parser parser;
    ihex_parser_init(&parser);
    uint8_t data[256];
    uint32_t address = 0, count = 0;
    const int result = ihex_parse_line(&parser, line, &address, &count, data);
    return result == HEXREC_OK || result == HEXREC_END;
}

void load_raw_binary(const InputSection &section, File &file, SegmentList &segments, uint64_t size,
                     const PayloadPlan &plan) {
    const std::string shown_name = printable_name(section.file_name);
    const char *name = shown_name.c_str();
    const uint32_t address = *section.address;
    if (address + size > ADDRESS_SPACE)
        raise_error("input section does not fit in the address space ('%s')", name);
    // Refused from its size alone, before gigabytes are read for nothing.
    const uint64_t room = chunked_size(address, size, plan.chunk_size);
    if (!plan.compress && room > MAX_PAYLOAD_SIZE) raise_error("the image does not fit in 4 GiB");
    Segment segment{address, {}};
    // Room for the segment's chunks as well: when it is the image's largest segment, the payload
    // is built in its storage, in place (build_payload). Pages never filled are never touched.
    reserve_image_bytes(segment.data, room);
    segment.data.resize(size);
    if (file.read(segment.data.data(), size, 1) != 1) raise_error("cannot read input file ('%s')", name);
    if (has_hex_extension(section.file_name) || starts_with_hex_record(segment.data))
        printf("\n  WARNING: '%s' looks like Intel HEX but has an address, so it is packed as raw "
               "binary; without the address it would be read as Intel HEX",
               name);
    segments.append(std::move(segment));
}

// Ends the load with the file-read error, after a detail line naming the line and the fault.
[[noreturn]] void fail_hex_line(const char *name, uint32_t line_number, const std::string &fault) {
    printf("\n  Line %u: %s", unsigned(line_number), fault.c_str());
    raise_error("cannot read input HEX file ('%s')", name);
}

// Hands one NUL-terminated line to the reader and merges its data. Returns HEXREC_OK or
// HEXREC_END; any other result ends the load.
int parse_line(ihex_parser &parser, const char *line, SegmentList &segments, const char *name) {
    uint8_t data[256];
    uint32_t address = 0;
    uint32_t length = 0;
    const int result = ihex_parse_line(&parser, line, &address, &length, data);
    if (result == HEXREC_OK && length != 0) {
        if (address + uint64_t{length} > ADDRESS_SPACE)
            raise_error("input section does not fit in the address space ('%s')", name);
        add_segment_data(segments, address, data, length);
    }
    if (result != HEXREC_OK && result != HEXREC_END)
        fail_hex_line(name, parser.records, hex_line_fault(HexTextFormat::intel_hex, result, parser.fault));
    return result;
}

void load_intel_hex(const InputSection &section, File &file, SegmentList &segments, uint64_t size) {
    const std::string shown_name = printable_name(section.file_name);
    const char *name = shown_name.c_str();
    ihex_parser parser;
    ihex_parser_init(&parser);
    char buffer[IHEX_LINE_BUFFER];
    size_t pending = 0;  // unfinished text at the start of the buffer
    uint64_t total = 0;  // bytes read so far
    int result = HEXREC_OK;
    for (;;) {
        const size_t wanted = IHEX_LINE_BUFFER - pending;
        if (wanted == 0) fail_hex_line(name, parser.records + 1, HEX_LINE_TOO_LONG);
        const size_t arrived = file.read(buffer + pending, 1, wanted);
        const size_t end = pending + arrived;
        total += arrived;
        const uint64_t unread = total < size ? size - total : 0;
        segments.expect_at_most(size_t((unread + end) / 2));
        size_t line = 0;
        while (result == HEXREC_OK) {
            char *feed = static_cast<char *>(std::memchr(buffer + line, '\n', end - line));
            if (feed == nullptr) break;
            *feed = '\0';
            result = parse_line(parser, buffer + line, segments, name);
            line = size_t(feed - buffer) + 1;
        }
        if (result != HEXREC_OK) break;
        pending = end - line;
        if (arrived < wanted) {
            // A short read before the measured end is a read error, not the end of the file.
            if (total < size) raise_error("cannot read input HEX file ('%s')", name);
            if (pending > 0) {
                buffer[end] = '\0';  // room is there: fewer bytes arrived than fit
                result = parse_line(parser, buffer + line, segments, name);
            }
            break;
        }
        std::memmove(buffer, buffer + line, pending);
    }
    if (result == HEXREC_OK) printf("\n  WARNING: End-of-file record not detected");
    segments.expect_at_most(0);
    printf("\n  Parsed %u IHEX records", unsigned(parser.records));
    printf("\n  Parsed %u IHEX bytes of data", unsigned(parser.data_bytes));
}

}  // namespace

void load_input_section(const InputSection &section, SegmentList &segments, const PayloadPlan &plan) {
    File file(section.file_name.c_str(), "rb");  // closed on return: one section open at a time
    file.open_input();
    const int64_t size = file.size();
    if (size == 0) raise_error("input section is empty ('%s')", printable_name(section.file_name).c_str());
    if (section.address) {
        load_raw_binary(section, file, segments, uint64_t(size), plan);
    } else {
        load_intel_hex(section, file, segments, uint64_t(size));
    }
}
