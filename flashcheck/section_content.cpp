/*
 * Applies the sections to one ByteMap in list order, so where two overlap the later one's bytes
 * stand. A section with an address is copied as it is; for one without, the first bytes are
 * probed, the file is rewound and the reader for that kind runs. Intel HEX is split into lines
 * here and parsed with one parser per file, while S-record and ELF readers hand their bytes over
 * through a sink. A throw midway leaves the map holding what was written up to then.
 */
#include "section_content.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/elf_sections.h"
#include "common/file.h"
#include "common/hex_line_fault.h"
#include "common/input_kind.h"
#include "common/printable_name.h"
#include "common/raise_error.h"
#include "common/srec_section.h"
#include "submodules/hexrec/src/ihex.h"

namespace {

constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;
constexpr size_t READ_PIECE = size_t{1} << 20;
constexpr size_t LONGEST_LINE = 4095;

void read_raw(const InputSection &section, File &file, uint64_t size, ByteMap &map) {
    const std::string shown_name = printable_name(section.file_name);
    const char *name = shown_name.c_str();
    const uint32_t address = *section.address;
    // The sum is 64-bit, so it cannot wrap: 16 bytes at 0xFFFFFFF0 end exactly at the limit and
    // pass, 17 are refused. Checking before the first write keeps the narrowing to uint32_t below
    // exact.
    if (address + size > ADDRESS_SPACE)
        raise_error("input section does not fit in the address space ('%s')", name);
    std::vector<uint8_t> piece(std::min<uint64_t>(size, READ_PIECE));
    for (uint64_t done = 0; done < size;) {
        const size_t count = size_t(std::min<uint64_t>(size - done, piece.size()));
        // Asked for as one item of `count` bytes, so a short read returns 0 and is an error
        // instead of a partly loaded piece.
        if (file.read(piece.data(), count, 1) != 1) raise_error("cannot read input file ('%s')", name);
        map.write(uint32_t(address + done), {piece.data(), count});
        done += count;
    }
}

// Applies one line; returns the reader's result.
int apply_line(ihex_parser &parser, const std::string &line, ByteMap &map, const char *name) {
    // An Intel HEX record gives its length in one byte, so it carries at most 255 data bytes.
    uint8_t data[256];
    uint32_t address = 0, length = 0;
    const int result = ihex_parse_line(&parser, line.c_str(), &address, &length, data);
    if (result == HEXREC_OK && length > 0) {
        // Checked per record, before the write: 16 bytes at 0xFFFFFFF8 are refused rather than
        // continued at address 0.
        if (address + uint64_t{length} > ADDRESS_SPACE)
            raise_error("input section does not fit in the address space ('%s')", name);
        map.write(address, {data, length});
    }
    return result;
}

// Refuses line `number` of a section with the fault in words on the detail line, as the packer
// refuses it.
[[noreturn]] void fail_line(const char *name, uint32_t number, const std::string &fault) {
    throw ErrorWithReason("cannot read input HEX file ('" + std::string(name) + "')",
                          ("Line " + std::to_string(number) + ": " + fault).c_str());
}

// Returns whether the file ended with an end-of-file record.
bool read_intel_hex(const InputSection &section, File &file, uint64_t size, ByteMap &map) {
    const std::string shown_name = printable_name(section.file_name);
    const char *name = shown_name.c_str();
    // One parser serves the whole file, because an extended address record sets where the data
    // records after it land.
    ihex_parser parser;
    ihex_parser_init(&parser);
    std::vector<char> piece(READ_PIECE);
    std::string line;
    int result = HEXREC_OK;
    uint64_t total = 0;
    size_t count;
    while (result == HEXREC_OK && (count = file.read(piece.data(), 1, piece.size())) > 0) {
        // The lead-in that recognition looked past: a byte-order mark and blank lines.
        const size_t lead_in = total == 0 ? text_lead_in({reinterpret_cast<const uint8_t *>(piece.data()), count}) : 0;
        // Counts the lead-in too, so that the total can be compared with the measured file size.
        // It has to follow the lead-in test, which knows the first piece by a total of 0.
        total += count;
        for (size_t k = lead_in; k < count && result == HEXREC_OK; ++k) {
            if (piece[k] != '\n') {
                // A line of 4095 characters before its LF, a CR included, still passes. This line
                // has not reached the parser, hence the number one past its record count.
                if (line.size() == LONGEST_LINE) fail_line(name, parser.records + 1, HEX_LINE_TOO_LONG);
                // A NUL would end the line early for the reader: no valid record holds one.
                if (piece[k] == '\0') {
                    hexrec_fault fault{};
                    fault.field = HEXREC_FIELD_NOT_HEX;
                    // Columns count from 1: a NUL after ten characters is at column 11.
                    fault.column = uint32_t(line.size() + 1);
                    fail_line(name, parser.records + 1,
                              hex_line_fault(HexTextFormat::intel_hex, HEXREC_MALFORMED, fault));
                }
                // `line` outlives the piece, so a record cut by the end of a piece is completed
                // from the next one.
                line += piece[k];
                continue;
            }
            result = apply_line(parser, line, map, name);
            line.clear();
        }
    }
    // Fewer bytes than measured is a read error, not the end of the file.
    if (result == HEXREC_OK && total < size)
        raise_error("cannot read input HEX file ('%s')", name);
    // Reached with text left over when the last line has no LF; an end-of-file record written that
    // way still gives HEXREC_END.
    if (result == HEXREC_OK && !line.empty()) result = apply_line(parser, line, map, name);
    if (result != HEXREC_OK && result != HEXREC_END)
        fail_line(name, parser.records, hex_line_fault(HexTextFormat::intel_hex, result, parser.fault));
    // HEXREC_OK at this point means that the data ran out before an end-of-file record, which the
    // caller notes and does not treat as an error.
    return result == HEXREC_END;
}

// Writes what a section reader hands over into the map.
class MapSink final : public SectionSink {
public:
    explicit MapSink(ByteMap &map) : map_(map) {}
    void add(uint32_t address, std::span<const uint8_t> bytes) override { map_.write(address, bytes); }

private:
    ByteMap &map_;
};

InputKind probe_kind(File &file, uint64_t size) {
    uint8_t start[INPUT_KIND_PROBE_SIZE];
    // A file shorter than the probe is judged by the bytes it has. The rewind afterwards lets the
    // chosen reader start at the first byte again.
    const size_t arrived = file.read(start, 1, size_t(std::min<uint64_t>(size, sizeof start)));
    file.rewind();
    return recognise_input_kind({start, arrived});
}

}  // namespace

void read_section_content(const std::list<InputSection> &sections, ByteMap &map,
                          std::vector<std::string> &without_end) {
    for (const InputSection &section : sections) {
        File file(section.file_name.c_str(), "rb");  // closed after its section: one open at a time
        file.open_input();
        const int64_t size = file.size();
        if (size == 0) raise_error("input section is empty ('%s')", printable_name(section.file_name).c_str());
        // The address decides before any probing, so a raw binary that happens to begin like a hex
        // file is still loaded byte for byte.
        if (section.address) {
            read_raw(section, file, uint64_t(size), map);
            continue;
        }
        MapSink sink(map);
        switch (probe_kind(file, uint64_t(size))) {
        case InputKind::intel_hex:
            if (!read_intel_hex(section, file, uint64_t(size), map)) without_end.push_back(section.file_name);
            break;
        case InputKind::s_record: read_s_record_section(file, sink); break;
        case InputKind::elf: ElfSections(printable_name(section.file_name), file.descriptor()).deliver(sink); break;
        case InputKind::unknown:
            throw ErrorWithReason("cannot read input HEX file ('" + printable_name(section.file_name) + "')",
                                  "Not Intel HEX, S-records or ELF; a raw binary needs a load address");
        }
    }
}
