/*
 * Feeds the first bytes of an input to recognise_input_kind and text_lead_in and compares the
 * answers with tables of cases. The first table expects a kind from the record mark or magic that
 * opens the data, with a byte-order mark and blank lines skipped for text but not for ELF. The
 * second pins down how many bytes that skipping covers.
 */
#include "common/input_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct KindCase {
    const char *what;
    // A std::string keeps its own length, so the raw binary case can hold zero bytes.
    std::string start;
    InputKind kind;
};

TEST(InputKind, IsTheFirstRecordsMarkAfterAByteOrderMarkAndBlankLines) {
    // The literal is split because E is a hex digit: written as one, the escape would run on into
    // it.
    const std::string elf_magic("\x7F" "ELF", 4);
    const KindCase cases[] = {
        {"Intel HEX", ":020000040800F2\n", InputKind::intel_hex},
        {"S-record header", "S00600004844521B\n", InputKind::s_record},
        {"S-record data", "S1060100010203F2", InputKind::s_record},
        {"ELF magic", elf_magic + std::string("\x01\x01\x01", 3), InputKind::elf},
        {"ELF magic alone", elf_magic, InputKind::elf},
        {"byte-order mark", "\xEF\xBB\xBF:00000001FF", InputKind::intel_hex},
        {"blank lines, LF and CR LF", "\n\r\n\nS9030000FC", InputKind::s_record},
        {"mark then blank lines", "\xEF\xBB\xBF\r\n\n:00000001FF", InputKind::intel_hex},
        {"mark only at the start", "\n\xEF\xBB\xBF:00000001FF", InputKind::unknown},
        {"ELF magic after a blank line", "\n" + elf_magic, InputKind::unknown},
        {"lower-case s", "s1060100010203F2", InputKind::unknown},
        {"S and a letter", "SA060100010203F2", InputKind::unknown},
        {"S alone", "S", InputKind::unknown},
        {"a blank, not a blank line", " :00000001FF", InputKind::unknown},
        {"a lone CR is no line end", "\r:00000001FF", InputKind::unknown},
        {"cut magic", elf_magic.substr(0, 3), InputKind::unknown},
        {"raw binary", std::string("\x00\x20\x00\x20\x0D\x00\x00\x08", 8), InputKind::unknown},
        {"blank lines alone", "\n\r\n", InputKind::unknown},
        {"nothing", "", InputKind::unknown},
    };
    for (const KindCase &c : cases) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(c.start.data());
        // The size goes along with the pointer, so the empty case passes zero bytes.
        EXPECT_EQ(recognise_input_kind({bytes, c.start.size()}), c.kind) << c.what;
    }
}

TEST(InputKind, LeadInEndsAtTheFirstLineThatIsNotBlank) {
    const struct {
        std::string text;
        // Bytes before the first line that is not blank: in the first case 3 for the mark, 1 for
        // LF and 2 for CR LF make 6.
        size_t lead_in;
    } cases[] = {
        {"\xEF\xBB\xBF\n\r\nS1", 6},
        {"\n\n", 2},
        {"\n\r", 1},  // a CR that may yet be a blank line's, or a record's first character
        {"\xEF\xBB", 0},
        {"S1\n\n", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_lead_in({reinterpret_cast<const uint8_t *>(c.text.data()), c.text.size()}), c.lead_in)
            << testing::PrintToString(c.text);
}

}  // namespace
