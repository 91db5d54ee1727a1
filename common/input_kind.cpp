/*
 * Classifies a file from its leading bytes by testing the ELF magic at offset 0, then skipping the
 * text lead-in and judging the first record's opening characters.
 */
#include "input_kind.h"

namespace {

constexpr uint8_t UTF8_BYTE_ORDER_MARK[] = {0xEF, 0xBB, 0xBF};
constexpr uint8_t ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};

bool starts_with(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix) {
    // Keeps the loop below inside a span shorter than the prefix.
    if (bytes.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (bytes[i] != prefix[i]) return false;
    return true;
}

}  // namespace

size_t text_lead_in(std::span<const uint8_t> text) {
    size_t at = starts_with(text, UTF8_BYTE_ORDER_MARK) ? sizeof UTF8_BYTE_ORDER_MARK : 0;
    for (;;) {
        size_t line_end = at;
        if (line_end < text.size() && text[line_end] == '\r') ++line_end;
        // Returns the line's start, not line_end, so a CR without its LF stays uncounted; EF BB BF
        // 0D 0A 3A gives 3, then 5.
        if (line_end >= text.size() || text[line_end] != '\n') return at;
        at = line_end + 1;
    }
}

InputKind recognise_input_kind(std::span<const uint8_t> start) {
    if (starts_with(start, ELF_MAGIC)) return InputKind::elf;
    // The lead-in never exceeds the span's size, so subspan stays valid, if perhaps empty.
    const std::span<const uint8_t> record = start.subspan(text_lead_in(start));
    if (record.empty()) return InputKind::unknown;
    if (record[0] == ':') return InputKind::intel_hex;
    if (record[0] == 'S' && record.size() >= 2 && record[1] >= '0' && record[1] <= '9')
        return InputKind::s_record;
    return InputKind::unknown;
}

const char *input_kind_name(InputKind kind) {
    switch (kind) {
    case InputKind::intel_hex: return "Intel HEX";
    case InputKind::s_record: return "S-record";
    case InputKind::elf: return "ELF";
    case InputKind::unknown: break;
    }
    return "unknown";
}
