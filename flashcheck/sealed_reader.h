// Reading and checking a file that sealfile wrote (the layout and its size arithmetic are in
// common/sealed_format.h). Like the DFU reader this works on a byte buffer in memory, decrypted in place, and does no
// input or output; sizes are 64-bit throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/sealed_format.h"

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
    //  - a fill byte is not SEALED_FILL.
    // The digest is compared in constant time.
    SealedFile(std::span<uint8_t> file, const uint8_t key[32]);

    const std::array<uint8_t, SEALED_IV_SIZE> &iv() const { return iv_; }
    // The original bytes.
    std::span<const uint8_t> content() const { return content_; }

private:
    std::array<uint8_t, SEALED_IV_SIZE> iv_{};
    std::span<const uint8_t> content_;
};
