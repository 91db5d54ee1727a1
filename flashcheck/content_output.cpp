/*
 * Turns decrypted content into an output file. write_content picks the path: a sealed file's bytes
 * go out unchanged, while a memory image goes through write_memory_file, which settles the span
 * and the record width first, then opens the file and writes records or raw bytes. Data is written
 * through put, so a failed write throws before commit is reached.
 */
#include "content_output.h"

#include <strings.h>

#include <algorithm>
#include <vector>

#include "common/atomic_file.h"
#include "common/printable_name.h"
#include "common/raise_error.h"
#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"

namespace {

constexpr uint8_t RECORD_LENGTH = 32;

bool ends_with(const std::string &name, const char *extension) {
    const size_t length = std::char_traits<char>::length(extension);
    // The strict size test keeps a bare ".hex" from matching. The dot is compared too, so "a.ihex"
    // does not match ".hex" and the table's order does not matter.
    return name.size() > length && strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

[[noreturn]] void cannot_write(const AtomicFile &out) {
    raise_error_with_reason(out.error(), "cannot write the output file ('%s')",
                            printable_name(out.path()).c_str());
}

void put(AtomicFile &out, const void *data, size_t size) {
    // write counts whole items, here one of `size` bytes, so anything but 1 is a failure. Empty
    // pieces are skipped, as they hold no item to count.
    if (size != 0 && out.write(data, size, 1) != 1) cannot_write(out);
}

// Feeds every run to a line writer (an ihex_writer or srec_writer, set up by `init` and set to
// `format`) and writes each line it gives, the start address record last when there is one.
template <typename Writer, typename Format, typename WriteLine>
void write_records(const MemoryImage &image, const OutputSettings &settings,
                   void (*init)(Writer *), Format format, WriteLine write_line, size_t line_size,
                   AtomicFile &out) {
    Writer writer;
    init(&writer);
    writer.format = format;
    std::vector<char> line(line_size);
    writer.record_length = RECORD_LENGTH;
    writer.optimize = false;  // the fill is content: a reader must get every byte back
    writer.start_pending = settings.start_address.has_value();
    writer.start_address = settings.start_address.value_or(0);
    for (const MemoryRun &run : image.runs()) {
        writer.data = run.bytes.data();
        writer.address = run.address;
        writer.remaining = static_cast<uint32_t>(run.bytes.size());
        // Within a run a line is written only with HEXREC_OK; any other result ends this run and
        // the next one is loaded.
        while (write_line(&writer, line.data(), false) == HEXREC_OK)
            put(out, line.data(), std::char_traits<char>::length(line.data()));
    }
    int result;
    // The closing calls pass true, and here the line is written before the result is tested,
    // because the last line comes with the result that ends the loop.
    do {
        result = write_line(&writer, line.data(), true);
        put(out, line.data(), std::char_traits<char>::length(line.data()));
    } while (result == HEXREC_OK);
}

}  // namespace

std::optional<OutputSettings> output_settings_for(const std::string &file_name) {
    static const struct {
        const char *extension;
        OutputFormat format;
        SrecWidth width;
    } table[] = {
        {".hex", OutputFormat::intel_hex, SrecWidth::smallest},
        {".ihex", OutputFormat::intel_hex, SrecWidth::smallest},
        {".ihx", OutputFormat::intel_hex, SrecWidth::smallest},
        {".srec", OutputFormat::s_records, SrecWidth::smallest},
        {".s19", OutputFormat::s_records, SrecWidth::s19},
        {".s28", OutputFormat::s_records, SrecWidth::s28},
        {".s37", OutputFormat::s_records, SrecWidth::s37},
        {".mot", OutputFormat::s_records, SrecWidth::smallest},
        {".s", OutputFormat::s_records, SrecWidth::smallest},
        {".bin", OutputFormat::binary, SrecWidth::smallest},
    };
    for (const auto &entry : table)
        if (ends_with(file_name, entry.extension)) {
            OutputSettings settings;
            settings.format = entry.format;
            settings.width = entry.width;
            return settings;
        }
    return std::nullopt;
}

uint64_t write_memory_file(const MemoryImage &image, const OutputSettings &settings,
                           const std::string &file_name) {
    const OutputFormat format = settings.format;
    const std::vector<MemoryRun> runs = image.runs();
    uint64_t low = 0, high = 0;
    if (!runs.empty()) {
        // This needs the runs in ascending address order. An empty image keeps 0 and 0, a span of
        // nothing.
        low = runs.front().address;
        high = runs.back().end();
    }
    // Exactly 256 MiB still passes. Data from 08000000h up to a last byte at 20000000h spans
    // 18000001h bytes, over 384 MiB, and is refused however little of it is filled.
    if (format == OutputFormat::binary && high - low > MAX_BINARY_SPAN)
        raise_error("the memory image spans %llu bytes, more than a .bin output may hold "
                    "(256 MiB); write .hex instead",
                    static_cast<unsigned long long>(high - low));
    srec_format width = S37;
    if (format == OutputFormat::s_records) {
        // `high` is one past the last byte, so an image ending at 10000h has its top at FFFFh and
        // still fits S19. A start address of 10000h raises the top by one and makes the smallest
        // width S28.
        uint64_t top = high == 0 ? 0 : high - 1;
        if (settings.start_address) top = std::max<uint64_t>(top, *settings.start_address);
        switch (settings.width) {
        case SrecWidth::smallest: width = top <= 0xFFFF ? S19 : top <= 0xFFFFFF ? S28 : S37; break;
        case SrecWidth::s19: width = S19; break;
        case SrecWidth::s28: width = S28; break;
        case SrecWidth::s37: width = S37; break;
        }
        const uint64_t reach = width == S19 ? 0xFFFF : width == S28 ? 0xFFFFFF : 0xFFFFFFFF;
        if (top > reach)
            raise_error("the highest address %08Xh is past the addresses of %s records; write "
                        ".srec instead", static_cast<uint32_t>(top), width == S19 ? "S19" : "S28");
    }

    AtomicFile out(file_name);
    out.open();
    switch (format) {
    case OutputFormat::intel_hex:
        write_records(image, settings, ihex_writer_init, IHEX32, ihex_write_line,
                      ihex_line_size(RECORD_LENGTH), out);
        break;
    case OutputFormat::s_records:
        write_records(image, settings, srec_writer_init, width, srec_write_line,
                      srec_line_size(RECORD_LENGTH), out);
        break;
    case OutputFormat::binary: {
        // `position` is the next address due in the file. It starts at the lowest run, so no gap
        // precedes the first. A gap from 1000h to 21800h is 133120 bytes, written as two pieces of
        // 65536 and one of 2048. The subtraction is unsigned, so runs must ascend without
        // overlapping.
        uint64_t position = low;
        const std::vector<uint8_t> gap(64 * 1024, settings.fill);
        for (const MemoryRun &run : runs) {
            for (uint64_t left = run.address - position; left > 0;) {
                const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, gap.size()));
                put(out, gap.data(), piece);
                left -= piece;
            }
            put(out, run.bytes.data(), run.bytes.size());
            position = run.end();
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

OutputReport write_content(const OpenedContent &content, OutputSettings settings,
                           const std::string &file_name) {
    if (content.sealed)
        return {file_name, "original bytes", write_bytes_file(content.sealed->content(), file_name)};
    // `settings` is this function's own copy, so the content's start address replaces whatever the
    // caller had there, even with none.
    settings.start_address = content.start_address;
    const char *format = settings.format == OutputFormat::intel_hex   ? "ihex"
                         : settings.format == OutputFormat::s_records ? "srec"
                                                                      : "bin";
    // Content that is not sealed must have its memory set by now, since it is dereferenced
    // unchecked.
    return {file_name, format, write_memory_file(*content.memory, settings, file_name)};
}
