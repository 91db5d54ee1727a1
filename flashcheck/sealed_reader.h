// Reading and checking a file that sealfile wrote (the layout and its size arithmetic are in
// common/sealed_format.h). The file is read from a ByteSource a block at a time, decrypted and
// hashed as it comes; only the original bytes are kept, and only when the caller asks for them.
// Sizes are 64-bit throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_source.h"
#include "common/sealed_format.h"
#include "growing_buffer.h"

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
    //  - a fill byte is not SEALED_FILL.
    // The digest is compared in constant time. A file that cannot be read throws what `file`
    // throws. Memory: a block of 1 MiB, plus the plaintext when the content is kept.
    SealedFile(ByteSource &file, const uint8_t key[32], Content content = Content::keep);
    // The same on a file in memory, which is left unchanged; the content is kept.
    SealedFile(std::span<const uint8_t> file, const uint8_t key[32]);

    const std::array<uint8_t, SEALED_IV_SIZE> &iv() const { return iv_; }
    // The original size n.
    uint64_t content_size() const { return content_size_; }
    // The original bytes; only with Content::keep.
    std::span<const uint8_t> content() const;

private:
    void read(ByteSource &file, const uint8_t key[32], Content content);

    std::array<uint8_t, SEALED_IV_SIZE> iv_{};
    uint64_t content_size_ = 0;
    bool kept_ = false;
    GrowingBuffer plaintext_;  // the kept plaintext: size field, content, fill
};
