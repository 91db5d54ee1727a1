#include "section_loader.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/elf_sections.h"
#include "common/hex_line_fault.h"
#include "common/input_kind.h"
#include "common/printable_name.h"
#include "common/raise_error.h"
#include "common/srec_section.h"
#include "common/thread_count.h"
#include "dfu_image.h"
#include "hex_text_section.h"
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

// The first bytes of the file, as many as recognise_input_kind looks at; leaves the file at its
// start again.
InputKind probe_kind(File &file, uint64_t size) {
    uint8_t start[INPUT_KIND_PROBE_SIZE];
    const size_t wanted = size_t(std::min<uint64_t>(size, sizeof start));
    const size_t arrived = file.read(start, 1, wanted);
    file.rewind();
    return recognise_input_kind({start, arrived});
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
    reserve_image_bytes(segment.data, size);
    segment.data.resize(size);
    if (file.read(segment.data.data(), size, 1) != 1) raise_error("cannot read input file ('%s')", name);
    if (has_hex_extension(section.file_name) || starts_with_hex_record(segment.data)) {
        printf("\n  WARNING: '%s' looks like Intel HEX but has an address, so it is packed as raw "
               "binary; without the address it would be read as Intel HEX",
               name);
    } else {
        const InputKind kind = recognise_input_kind(
            {segment.data.data(), std::min<size_t>(segment.data.size(), INPUT_KIND_PROBE_SIZE)});
        const char *kind_name = kind == InputKind::elf        ? "ELF"
                                : kind == InputKind::s_record ? "S-records"
                                                              : nullptr;
        if (kind_name != nullptr)
            printf("\n  WARNING: '%s' looks like %s but has an address, so it is packed as raw "
                   "binary; without the address it would be read as %s",
                   name, kind_name, kind_name);
    }
    segments.append(std::move(segment));
}

// Hands one NUL-terminated line to the reader and merges its data. Returns HEXREC_OK or
// HEXREC_END; any other result ends the load. `lead_lines` blank lines came before the first
// record, for the line number.
int parse_line(ihex_parser &parser, const char *line, SegmentList &segments, const char *name,
               uint32_t lead_lines) {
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
        fail_hex_line(name, lead_lines + parser.records, hex_line_fault(HexTextFormat::intel_hex, result, parser.fault));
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
    uint32_t lead_lines = 0;  // blank lines before the first record, never handed to the reader
    int result = HEXREC_OK;
    for (;;) {
        const size_t wanted = IHEX_LINE_BUFFER - pending;
        if (wanted == 0) fail_hex_line(name, lead_lines + parser.records + 1, HEX_LINE_TOO_LONG);
        const size_t arrived = file.read(buffer + pending, 1, wanted);
        const size_t end = pending + arrived;
        const bool first_piece = total == 0;
        total += arrived;
        const uint64_t unread = total < size ? size - total : 0;
        segments.expect_at_most(size_t((unread + end) / 2));
        size_t line = 0;
        if (first_piece) {
            // The same lead-in that recognition looked past: a byte-order mark and blank lines.
            line = text_lead_in({reinterpret_cast<const uint8_t *>(buffer), end});
            lead_lines = uint32_t(std::count(buffer, buffer + line, '\n'));
        }
        while (result == HEXREC_OK) {
            char *feed = static_cast<char *>(std::memchr(buffer + line, '\n', end - line));
            if (feed == nullptr) break;
            *feed = '\0';
            result = parse_line(parser, buffer + line, segments, name, lead_lines);
            line = size_t(feed - buffer) + 1;
        }
        if (result != HEXREC_OK) break;
        pending = end - line;
        if (arrived < wanted) {
            // A short read before the measured end is a read error, not the end of the file.
            if (total < size) raise_error("cannot read input HEX file ('%s')", name);
            if (pending > 0) {
                buffer[end] = '\0';  // room is there: fewer bytes arrived than fit
                result = parse_line(parser, buffer + line, segments, name, lead_lines);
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

// Merges what a section reader hands over into the segment list, by the same rule as Intel HEX
// data records, telling the list how much more may come.
class SegmentSink final : public SectionSink {
public:
    SegmentSink(SegmentList &segments, uint64_t expected) : segments_(segments), expected_(expected) {}

    void add(uint32_t address, std::span<const uint8_t> bytes) override {
        expected_ -= std::min<uint64_t>(expected_, bytes.size());
        segments_.expect_at_most(size_t(expected_));
        add_segment_data(segments_, address, bytes.data(), bytes.size());
    }

private:
    SegmentList &segments_;
    uint64_t expected_;
};

void load_s_records(File &file, SegmentList &segments, uint64_t size) {
    SegmentSink sink(segments, size / 2);  // two characters per data byte, at the least
    const SRecordSection read = read_s_record_section(file, sink);
    segments.expect_at_most(0);
    printf("\n  Parsed %u S-records", unsigned(read.records));
    printf("\n  Parsed %u S-record bytes of data", unsigned(read.data_bytes));
}

void load_elf(const InputSection &section, File &file, SegmentList &segments) {
    const std::string shown_name = printable_name(section.file_name);
    const ElfSections elf(shown_name, file.descriptor());
    uint64_t total = 0;
    for (const ElfPiece &piece : elf.pieces()) total += piece.size;
    SegmentSink sink(segments, total);
    elf.deliver(sink);
    segments.expect_at_most(0);
    for (const ElfPiece &piece : elf.pieces()) {
        const std::string what = elf.from_segments() ? piece.name : "section '" + printable_name(piece.name) + "'";
        printf("\n  Packed ELF %s at %08Xh, %u bytes", what.c_str(), unsigned(piece.load_address),
               unsigned(piece.size));
    }
}

// Whether `file` is a regular file, which threads may read by offset.
bool is_regular_file(File &file) {
    struct stat st;
    return fstat(file.descriptor(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `file` is a regular file whose first byte is the Intel HEX record mark.
bool starts_with_record_mark(File &file) {
    char first = 0;
    return is_regular_file(file) && pread(file.descriptor(), &first, 1, 0) == 1 && first == ':';
}

}  // namespace

void load_input_section(const InputSection &section, SegmentList &segments, const PayloadPlan &plan) {
    File file(section.file_name.c_str(), "rb");  // closed on return: one section open at a time
    file.open_input();
    const int64_t size = file.size();
    if (size == 0) raise_error("input section is empty ('%s')", printable_name(section.file_name).c_str());
    if (section.address) return load_raw_binary(section, file, segments, uint64_t(size), plan);
    switch (probe_kind(file, uint64_t(size))) {
    case InputKind::intel_hex:
        // A regular file whose first line is a record is parsed on several threads; a lead-in
        // (byte-order mark, blank lines) or a file that cannot be read by offset goes line by line.
        if (starts_with_record_mark(file))
            return load_mapped_intel_hex(section.file_name, segments, worker_thread_count());
        return load_intel_hex(section, file, segments, uint64_t(size));
    case InputKind::s_record:
        // The S-record reader on several threads takes the lead-in too.
        if (is_regular_file(file))
            return load_mapped_s_records(section.file_name, segments, worker_thread_count());
        return load_s_records(file, segments, uint64_t(size));
    case InputKind::elf: return load_elf(section, file, segments);
    case InputKind::unknown: break;
    }
    printf("\n  Not Intel HEX, S-records or ELF; a raw binary needs a load address");
    raise_error("cannot read input HEX file ('%s')", printable_name(section.file_name).c_str());
}
