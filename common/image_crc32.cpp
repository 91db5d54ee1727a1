#include "image_crc32.h"

#include <array>

#include "common/byte_order.h"

namespace {

// tables[0] is the standard byte-wise table of the reflected polynomial. tables[k] advances a
// byte's contribution by k further zero bytes, so that eight bytes are folded in per step with
// one look-up each (the "slicing-by-8" arrangement) instead of one dependent look-up per byte.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k)
            tables[k][n] = tables[0][tables[k - 1][n] & 0xFF] ^ (tables[k - 1][n] >> 8);
    return tables;
}

constexpr Tables TABLES = make_tables();
static_assert(TABLES[0][1] == 0x77073096u, "standard CRC-32 table");

}  // namespace

uint32_t image_crc32(const uint8_t *data, size_t length, uint32_t previous) {
    uint32_t c = ~previous;
    for (; length >= 8; data += 8, length -= 8) {
        const uint32_t low = c ^ load_le32(data);
        const uint32_t high = load_le32(data + 4);
        c = TABLES[7][low & 0xFF] ^ TABLES[6][(low >> 8) & 0xFF] ^ TABLES[5][(low >> 16) & 0xFF] ^
            TABLES[4][low >> 24] ^ TABLES[3][high & 0xFF] ^ TABLES[2][(high >> 8) & 0xFF] ^
            TABLES[1][(high >> 16) & 0xFF] ^ TABLES[0][high >> 24];
    }
    for (; length > 0; ++data, --length) c = TABLES[0][(c ^ *data) & 0xFF] ^ (c >> 8);
    return ~c;
}
