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
// The file is read from a ByteSource a block at a time, decrypted and hashed as it comes; only
// the original bytes are kept, and only when the caller asks for them. Sizes are 64-bit
// throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_source.h"
#include "growing_buffer.h"

// True when `size` is a sealed file's size: 48 plus a non-zero multiple of 16.
bool is_sealed_file_size(size_t size);

class SealedFile {
public:
    // Whether the reader keeps the original bytes for content().
    enum class Content { keep, drop };

    // Reads the whole of `file` and checks it with `key` (32 bytes). Throws CheckFailure, in
    // this order of checks, when:
    //  - the file is empty, or its size is not that of a sealed file;
    //  - the digest is wrong and the size field does not fit the plaintext either: "wrong key
    //    or corrupted file" (the result of a wrong key);
    //  - the digest alone is wrong: corruption;
    //  - the size field does not give the plaintext length L (a file sealed from 4 GiB or more);
    //  - a fill byte is not 0xFF.
    // The digest is compared in constant time. A file that cannot be read throws what `file`
    // throws. Memory: a block of 1 MiB, plus the plaintext when the content is kept.
    SealedFile(ByteSource &file, const uint8_t key[32], Content content = Content::keep);
    // The same on a file in memory, which is left unchanged; the content is kept.
    SealedFile(std::span<const uint8_t> file, const uint8_t key[32]);

    const std::array<uint8_t, 16> &iv() const { return iv_; }
    // The original size n.
    uint64_t content_size() const { return content_size_; }
    // The original bytes; only with Content::keep.
    std::span<const uint8_t> content() const;

private:
    void read(ByteSource &file, const uint8_t key[32], Content content);

    std::array<uint8_t, 16> iv_{};
    uint64_t content_size_ = 0;
    bool kept_ = false;
    GrowingBuffer plaintext_;  // the kept plaintext: size field, content, fill
};
