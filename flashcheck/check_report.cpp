#include "check_report.h"

#include <cinttypes>
#include <cstdio>

#include "common/count_text.h"

const char *input_kind_name(InputKind kind) {
    switch (kind) {
    case InputKind::dfu: return "DFU image";
    case InputKind::sealed: return "sealed file";
    case InputKind::ihex: return "Intel HEX file";
    case InputKind::srec: return "S-record file";
    }
    return "";
}

const char *input_kind_word(InputKind kind) {
    switch (kind) {
    case InputKind::dfu: return "dfu";
    case InputKind::sealed: return "sealed";
    case InputKind::ihex: return "ihex";
    case InputKind::srec: return "srec";
    }
    return "";
}

bool contents_verified(const CheckReport &report) {
    return !report.no_key || report.signature_verified;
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

std::string differing_warning(const AddressRange &range, bool chunks) {
    char text[160];
    std::snprintf(text, sizeof text, "%s write different values at %08Xh to %08Xh (%s); the later %s's bytes are loaded",
                  chunks ? "chunks" : "records", static_cast<uint32_t>(range.start),
                  static_cast<uint32_t>(range.end - 1), byte_count(range.end - range.start).c_str(),
                  chunks ? "chunk" : "record");
    return text;
}

std::string without_end_warning(const std::string &name) {
    return "End-of-file record not detected in '" + name + "'";
}
