// Hex digit tables shared by the readers and writers of the hex record library (internal).
// Both are constant tables built at compile time: writing a byte is one 2-character copy, reading
// a digit is one lookup whose result also says whether the character was a digit at all.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace hexrec_internal {

// hex_pairs[b] is byte b as two upper-case hex digits, high nibble first.
inline constexpr std::array<std::array<char, 2>, 256> hex_pairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> pairs{};
    for (unsigned b = 0; b < 256; ++b) pairs[b] = {digits[b >> 4], digits[b & 0xF]};
    return pairs;
}();

// Marks a character that is not a hex digit in hex_values. The NUL that ends a line is one of
// them, so a line that ends early shows up as a non-digit without a separate test.
inline constexpr uint8_t NOT_HEX = 0x10;

// hex_values[c] is the value of hex digit c ('0'-'9', 'A'-'F', 'a'-'f'), or NOT_HEX.
inline constexpr std::array<uint8_t, 256> hex_values = [] {
    std::array<uint8_t, 256> values{};
    for (unsigned c = 0; c < 256; ++c) values[c] = NOT_HEX;
    for (unsigned d = 0; d < 10; ++d) values['0' + d] = static_cast<uint8_t>(d);
    for (unsigned d = 0; d < 6; ++d) {
        values['A' + d] = static_cast<uint8_t>(10 + d);
        values['a' + d] = static_cast<uint8_t>(10 + d);
    }
    return values;
}();

inline uint8_t hex_value(char c) { return hex_values[static_cast<unsigned char>(c)]; }

// Writes `byte` as two hex digits at `out` and returns the position after them.
inline char *put_hex_byte(char *out, uint8_t byte) {
    std::memcpy(out, hex_pairs[byte].data(), 2);
    return out + 2;
}

// The byte of the two characters at `p`, whatever they are; a character that is not a hex digit
// sets NOT_HEX in `not_hex`. The caller has made sure that both characters are before the NUL.
inline uint8_t decode_hex_byte(const char *p, unsigned *not_hex) {
    const unsigned high = hex_value(p[0]);
    const unsigned low = hex_value(p[1]);
    *not_hex |= high | low;
    return static_cast<uint8_t>(high << 4 | (low & 0xF));
}

// Reads `count` bytes written as 2 * count hex digits from `p`, adds each to `sum` and stores it
// at `out` when `out` is not null. Returns false when the line ends (NUL) or a character is not a
// hex digit; never reads past the NUL. Its length is checked first so the digits can then be
// decoded without a branch per character.
inline bool read_hex_bytes(const char *p, unsigned count, uint8_t *out, unsigned *sum) {
    const size_t digits = 2 * size_t{count};
    if (strnlen(p, digits) < digits) return false;
    unsigned not_hex = 0;
    unsigned total = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = decode_hex_byte(p + 2 * i, &not_hex);
        total += byte;
        if (out != nullptr) out[i] = byte;
    }
    *sum += total;
    return (not_hex & NOT_HEX) == 0;
}

// Reads one byte (a checksum) as read_hex_bytes does, without summing it.
inline bool read_hex_byte(const char *p, uint8_t *byte) {
    unsigned ignored = 0;
    return read_hex_bytes(p, 1, byte, &ignored);
}

// Reads a big-endian value of `count` bytes (1 to 4) as read_hex_bytes does; `value` is set only
// when it returns true. A larger count reads nothing and returns false.
inline bool read_hex_value(const char *p, unsigned count, uint32_t *value, unsigned *sum) {
    uint8_t bytes[4];
    if (count > sizeof bytes || !read_hex_bytes(p, count, bytes, sum)) return false;
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) v = v << 8 | bytes[i];
    *value = v;
    return true;
}

// Writes CR, LF and the terminating NUL at `out`.
inline void put_line_end(char *out) { std::memcpy(out, "\r\n", 3); }

// True when everything from `p` to the NUL is CR or LF.
inline bool only_line_breaks(const char *p) {
    while (*p == '\r' || *p == '\n') ++p;
    return *p == '\0';
}

}  // namespace hexrec_internal
