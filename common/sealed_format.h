// The sealed file format (sealfile writes it, flashcheck reads it): its layout and its size
// arithmetic, in one place for both sides.
//
//   offset  size   content                                   protection
//   0       16     IV                                        clear
//   16      4      n, the original file's size (u32, LE)     AES-256-CBC under the key, from the
//   20      n      the original bytes                        IV at offset 0, one chain to the end
//   20+n    0..15  fill, each SEALED_FILL
//   16+L    32     SHA-256 of the L plaintext bytes from 16
//
// with L = sealed_plain_size(n) = n + 4 rounded up to a multiple of 16; the file is
// sealed_file_size(n) = L + 48 bytes, at most 4 GiB + 64.
#pragma once

#include <cstddef>
#include <cstdint>

#include "submodules/aes256/src/aes256.h"

inline constexpr size_t SEALED_IV_SIZE = AES256_BLOCK_SIZE;
inline constexpr size_t SEALED_SIZE_FIELD_SIZE = 4;
inline constexpr size_t SEALED_DIGEST_SIZE = 32;
inline constexpr uint8_t SEALED_FILL = 0xFF;
// Inputs must be smaller: the size field has 32 bits.
inline constexpr uint64_t SEALED_INPUT_LIMIT = uint64_t{1} << 32;

// L, the plaintext bytes (size field, content, fill) for content of `content_size` bytes.
constexpr uint64_t sealed_plain_size(uint64_t content_size) {
    return (content_size + SEALED_SIZE_FIELD_SIZE + AES256_BLOCK_SIZE - 1) / AES256_BLOCK_SIZE * AES256_BLOCK_SIZE;
}

// The whole file's size for content of `content_size` bytes.
constexpr uint64_t sealed_file_size(uint64_t content_size) {
    return SEALED_IV_SIZE + sealed_plain_size(content_size) + SEALED_DIGEST_SIZE;
}

// True when `size` is a sealed file's size: 48 plus a non-zero multiple of 16.
constexpr bool is_sealed_file_size(uint64_t size) {
    return size >= SEALED_IV_SIZE + AES256_BLOCK_SIZE + SEALED_DIGEST_SIZE &&
           (size - SEALED_IV_SIZE - SEALED_DIGEST_SIZE) % AES256_BLOCK_SIZE == 0;
}
