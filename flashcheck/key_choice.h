// Which of several AES keys opens an input, found without changing the input: each key is tried
// on a copy of the bytes it decides on, so that the chosen key then runs the full check on the
// untouched file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "byte_source.h"
#include "common/key_file.h"

// How well a key fits an input.
enum class KeyFit {
    opens,   // DFU image: the descriptor's size field and header CRC are both right;
             // sealed file: the SHA-256 digest is right
    partly,  // DFU image: one of the two is right; sealed file: the size field fits the
             // plaintext though the digest does not (the right key on a damaged file, almost
             // surely: a wrong key gives such a field about once in 2^28 tries)
    none,    // the result of a wrong key
};

// How `key` fits the DFU image `file`. Precondition: the file is at least a header and a
// descriptor long (DfuImage::check_frame passed).
KeyFit dfu_key_fit(ByteSource &file, const AesKey &key);

// How `key` fits the sealed file `file`: reads, decrypts and hashes it a piece at a time in a
// scratch buffer. Precondition: is_sealed_file_size(file.size()).
KeyFit sealed_key_fit(ByteSource &file, const AesKey &key);

// The index of the key to check with: the first that opens the input, else the first that
// partly fits it, else none (`keys.size()`). `fit` is one of the two functions above.
template <typename Fit>
size_t choose_key(std::span<const AesKey> keys, Fit fit, std::vector<KeyFit> &fits) {
    fits.clear();
    for (const AesKey &key : keys) {
        fits.push_back(fit(key));
        if (fits.back() == KeyFit::opens) return fits.size() - 1;
    }
    for (size_t i = 0; i < fits.size(); ++i)
        if (fits[i] == KeyFit::partly) return i;
    return keys.size();
}
