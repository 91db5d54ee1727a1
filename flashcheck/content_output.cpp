#include "content_output.h"

#include <strings.h>

#include <algorithm>
#include <vector>

#include "common/atomic_file.h"
#include "common/raise_error.h"
#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"

namespace {

constexpr uint8_t RECORD_LENGTH = 32;
constexpr uint8_t GAP_FILL = 0xFF;

bool ends_with(const std::string &name, const char *extension) {
    const size_t length = std::char_traits<char>::length(extension);
    return name.size() > length && strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

[[noreturn]] void cannot_write(const AtomicFile &out) {
    raise_error_with_reason(out.error(), "cannot write the output file ('%s')",
                            out.path().c_str());
}

void put(AtomicFile &out, const void *data, size_t size) {
    if (size != 0 && out.write(data, size, 1) != 1) cannot_write(out);
}

// Feeds every segment to a line writer (ihex_write_line or srec_write_line) and writes each
// line it gives.
template <typename Writer, typename WriteLine>
void write_records(const MemoryImage &image, Writer &writer, WriteLine write_line,
                   size_t line_size, AtomicFile &out) {
    std::vector<char> line(line_size);
    writer.record_length = RECORD_LENGTH;
    writer.optimize = false;  // the fill is content: a reader must get every byte back
    for (const Segment &segment : image.segments()) {
        writer.data = segment.data.data();
        writer.address = segment.address;
        writer.remaining = static_cast<uint32_t>(segment.data.size());
        while (write_line(&writer, line.data(), false) == HEXREC_OK)
            put(out, line.data(), std::char_traits<char>::length(line.data()));
    }
    int result;
    do {
        result = write_line(&writer, line.data(), true);
        put(out, line.data(), std::char_traits<char>::length(line.data()));
    } while (result == HEXREC_OK);
}

}  // namespace

OutputFormat output_format_for(const std::string &file_name) {
    for (const char *extension : {".srec", ".s37", ".mot"})
        if (ends_with(file_name, extension)) return OutputFormat::s_records;
    if (ends_with(file_name, ".bin")) return OutputFormat::binary;
    return OutputFormat::intel_hex;
}

uint64_t write_memory_file(const MemoryImage &image, OutputFormat format,
                           const std::string &file_name) {
    const std::vector<Segment> &segments = image.segments();
    uint64_t low = 0, high = 0;
    if (!segments.empty()) {
        low = segments.front().address;
        high = segments.back().address + uint64_t{segments.back().data.size()};
    }
    if (format == OutputFormat::binary && high - low > MAX_BINARY_SPAN)
        raise_error("the memory image spans %llu bytes, more than a .bin output may hold "
                    "(256 MiB); write .hex instead",
                    static_cast<unsigned long long>(high - low));

    AtomicFile out(file_name);
    out.open();
    switch (format) {
    case OutputFormat::intel_hex: {
        ihex_writer writer;
        ihex_writer_init(&writer);
        writer.format = IHEX32;
        write_records(image, writer, ihex_write_line, ihex_line_size(RECORD_LENGTH), out);
        break;
    }
    case OutputFormat::s_records: {
        srec_writer writer;
        srec_writer_init(&writer);
        writer.format = S37;
        write_records(image, writer, srec_write_line, srec_line_size(RECORD_LENGTH), out);
        break;
    }
    case OutputFormat::binary: {
        uint64_t position = low;
        const std::vector<uint8_t> gap(64 * 1024, GAP_FILL);
        for (const Segment &segment : segments) {
            for (uint64_t left = segment.address - position; left > 0;) {
                const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, gap.size()));
                put(out, gap.data(), piece);
                left -= piece;
            }
            put(out, segment.data.data(), segment.data.size());
            position = segment.address + uint64_t{segment.data.size()};
        }
        break;
    }
    }
    if (out.commit() != 0) cannot_write(out);
    return static_cast<uint64_t>(out.size());
}

uint64_t write_bytes_file(std::span<const uint8_t> bytes, const std::string &file_name) {
    AtomicFile out(file_name);
    out.open();
    put(out, bytes.data(), bytes.size());
    if (out.commit() != 0) cannot_write(out);
    return static_cast<uint64_t>(out.size());
}
