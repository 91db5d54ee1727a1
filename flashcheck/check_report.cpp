#include "check_report.h"

#include <cinttypes>
#include <cstdio>

const char *input_type_name(InputType kind) {
    switch (kind) {
    case InputType::dfu: return "DFU image";
    case InputType::sealed: return "sealed file";
    case InputType::ihex: return "Intel HEX file";
    case InputType::srec: return "S-record file";
    case InputType::elf: return "ELF file";
    }
    return "";
}

const char *input_type_word(InputType kind) {
    switch (kind) {
    case InputType::dfu: return "dfu";
    case InputType::sealed: return "sealed";
    case InputType::ihex: return "ihex";
    case InputType::srec: return "srec";
    case InputType::elf: return "elf";
    }
    return "";
}

std::string printable_magic(const std::array<char, 8> &magic) {
    std::string text;
    for (char c : magic) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

std::string version_text(uint16_t version) {
    char text[8];
    std::snprintf(text, sizeof text, "%X.%02X", version >> 8, version & 0xFF);
    return text;
}

std::string elf_section_name(const ElfReport &elf, const ElfReport::Section &section) {
    return elf.from_segments ? section.name : "section '" + section.name + "'";
}

std::string differing_warning(const AddressRange &range, const char *writer) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%ss write different values at %08Xh to %08Xh (%" PRIu64
                  " bytes); the later %s's bytes are loaded",
                  writer, static_cast<uint32_t>(range.start), static_cast<uint32_t>(range.end - 1),
                  range.end - range.start, writer);
    return text;
}

std::string without_end_warning(const std::string &name) {
    return "End-of-file record not detected in '" + name + "'";
}
