/*
 * Turns the values of a finished or half-finished report into the words that are shown, and the
 * report as a whole into an exit status. The text functions only read their arguments.
 * settle_exit_status may also fill in the report's failure, so it has to run before anything that
 * shows that failure.
 */
#include "check_report.h"

#include <cinttypes>
#include <cstdio>

#include "common/count_text.h"
#include "signature_check.h"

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

bool contents_verified(const CheckReport &report) {
    return !report.no_key || report.signature_verified;
}

std::string printable_magic(const std::array<char, 8> &magic) {
    std::string text;
    for (char c : magic) {
        // Without the cast, a byte from 0x80 up could be negative as a char and print as more than
        // two hex digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            // Holds the backslash, the x, two digits and the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

std::string version_text(uint16_t version) {
    char text[8];
    // BCD digits read correctly when printed as hex: 0x0120 gives 1 and 20, so "1.20".
    std::snprintf(text, sizeof text, "%X.%02X", version >> 8, version & 0xFF);
    return text;
}

const char *signature_status_word(SignatureReport::Status status) {
    switch (status) {
    case SignatureReport::Status::good: return "good";
    case SignatureReport::Status::bad: return "bad";
    case SignatureReport::Status::missing: return "missing";
    case SignatureReport::Status::unchecked: return "unchecked";
    }
    return "";
}

std::string signature_failure(const SignatureReport &signature) {
    if (signature.status == SignatureReport::Status::missing)
        return "the input is not signed: there is no signature file '" + signature.file + "'";
    // A size is present only when the file was not the length of a signature, so its presence
    // selects this message over the failed verification.
    if (signature.file_size) return "the signature file '" + signature.file + "' is not a signature (64 bytes)";
    return "the signature '" + signature.file + "' does not verify under any public key given";
}

std::string elf_section_name(const ElfReport &elf, const ElfReport::Section &section) {
    return elf.from_segments ? section.name : "section '" + section.name + "'";
}

std::string differing_warning(const AddressRange &range, const char *writer) {
    char text[200];
    std::snprintf(text, sizeof text, "%ss write different values at %08Xh to %08Xh (%s); the later %s's bytes are loaded",
                  writer, static_cast<uint32_t>(range.start), static_cast<uint32_t>(range.end - 1),
                  byte_count(range.end - range.start).c_str(), writer);
    return text;
}

std::string without_end_warning(const std::string &name) {
    return "End-of-file record not detected in '" + name + "'";
}

namespace {

// The exit status by what ends the run (help, command line, file, runtime, check failed): 1 when
// a check ran and failed, 2 when the check could not run.
const ErrorFrameStatus EXIT_STATUSES = {0, 2, 2, 2, 1};
// Every check that ran passed, but the contents were not verified: a release gate must not take
// that for a pass.
constexpr int EXIT_CONTENTS_NOT_VERIFIED = 3;

}  // namespace

int settle_exit_status(CheckReport &report) {
    // A bad or missing signature fails the run whatever the other checks found.
    const bool unsigned_input = signature_failed(report);
    // An earlier failure keeps its own text. The signature is dereferenced here, so
    // signature_failed must hold only when one is present.
    if (unsigned_input && !report.failure)
        report.failure = RunError{RunError::Kind::check_failed, signature_failure(*report.signature), {}};
    // Comes before the failure's own status, so a bad signature gives 1 even where an unreadable
    // file alone would give 2.
    if (unsigned_input) return EXIT_STATUSES.check_failed;
    if (report.failure) return run_error_status(*report.failure, EXIT_STATUSES);
    return contents_verified(report) ? 0 : EXIT_CONTENTS_NOT_VERIFIED;
}
