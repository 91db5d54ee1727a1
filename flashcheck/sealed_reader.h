// Reading and checking a file that sealfile wrote:
//
//   offset  size   content                                   protection
//   0       16     IV                                        clear
//   16      4      n, the original file's size (u32, LE)     AES-256-CBC under the key, from the
//   20      n      the original bytes                        IV at offset 0, one chain to the end
//   20+n    0..15  fill, each 0xFF
//   16+L    32     SHA-256 of the L plaintext bytes from 16
//
// with L = n + 4 rounded up to a multiple of 16; the file is L + 48 bytes, at most 4 GiB + 64.
// Like the DFU reader this works on a byte buffer in memory, decrypted in place, and does no
// input or output; sizes are 64-bit throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// True when `size` is a sealed file's size: 48 plus a non-zero multiple of 16.
bool is_sealed_file_size(size_t size);

class SealedFile {
public:
    // Decrypts `file` in place with `key` (32 bytes) and checks it; content() then points into
    // `file`, which the caller owns and keeps alive. After a failure `file` is left partly or
    // wholly decrypted. Throws
    // CheckFailure, in this order of checks, when:
    //  - the file is empty, or its size is not that of a sealed file;
    //  - the digest is wrong and the size field does not fit the plaintext either: "wrong key
    //    or corrupted file" (the result of a wrong key);
    //  - the digest alone is wrong: corruption;
    //  - the size field does not give the plaintext length L (a file sealed from 4 GiB or more);
    //  - a fill byte is not 0xFF.
    // The digest is compared in constant time.
    SealedFile(std::span<uint8_t> file, const uint8_t key[32]);

    const std::array<uint8_t, 16> &iv() const { return iv_; }
    // The original bytes.
    std::span<const uint8_t> content() const { return content_; }

private:
    std::array<uint8_t, 16> iv_{};
    std::span<const uint8_t> content_;
};
