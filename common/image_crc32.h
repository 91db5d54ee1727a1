// CRC-32 of the DFU image: the standard CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF), the same value zlib's crc32 gives. The ASCII digits
// "123456789" give 0xCBF43926.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the CRC-32 of `length` bytes at `data`, continued from `previous` (0 to start a new
// CRC). Passing one call's result as the next call's `previous` gives the CRC of the
// concatenated data; a length of 0 returns `previous` unchanged (`data` may then be null).
uint32_t image_crc32(const uint8_t *data, size_t length, uint32_t previous);
