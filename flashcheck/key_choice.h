// Which of several AES keys opens an input, found without changing the input: each key is tried
// on a copy of the bytes it decides on, so that the chosen key then runs the full check on the
// untouched file. Also the key files a run holds, and the choice as the report names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "byte_source.h"
#include "check_report.h"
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

// The key files of a run, read and held for it, wiped when it ends.
class Keys {
public:
    // Reads each of `files` (read_key_file); a key that holds text counts in report.text_keys.
    Keys(const std::vector<std::string> &files, CheckReport &report);
    ~Keys();
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;

    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    const AesKey &key(size_t index) const { return keys_[index]; }
    std::span<const AesKey> all() const { return keys_; }
    // The file name and key check value of key `index`.
    KeyName name(size_t index) const;

private:
    std::vector<std::string> files_;
    std::vector<AesKey> keys_;
};

// Picks the key to check with and notes the choice in report.key. With one key that key, as
// always. With several, each is tried by `fit` (dfu_key_fit or sealed_key_fit bound to the input)
// and choose_key decides; when none fits, the first key is returned, to meet the failure that
// the check then reports.
template <typename Fit>
const AesKey &pick_key(const Keys &keys, Fit fit, CheckReport &report) {
    KeyChoice &choice = report.key.emplace();
    for (size_t i = 0; i < keys.size(); ++i) choice.keys.push_back({keys.name(i), false});
    if (keys.size() == 1) {
        choice.chosen = 0;
        return keys.key(0);
    }
    choice.several = true;
    std::vector<KeyFit> fits;
    const size_t chosen = choose_key(keys.all(), fit, fits);
    choice.tried = fits.size();
    for (size_t i = 0; i < fits.size(); ++i) choice.keys[i].opens = fits[i] == KeyFit::opens;
    if (chosen == keys.size()) return keys.key(0);
    choice.chosen = chosen;
    return keys.key(chosen);
}
