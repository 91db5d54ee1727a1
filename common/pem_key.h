// What SigningKey and VerifyingKey (signature.h) share in loading a PEM key: the key file's text,
// read within a bound and wiped when done, and the key id. Only their two files use it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "signature.h"

// The first PEM_KEY_TEXT_MAX bytes of a key file (a PEM Ed25519 key is some 120 bytes, an
// encrypted one some 300; an RSA key of 8192 bits stays under 7 KiB).
inline constexpr size_t PEM_KEY_TEXT_MAX = 64 * 1024;

class PemKeyText {
public:
    // Reads `path` (a pipe too) through an unbuffered File: no stdio buffer keeps a copy of the
    // key. FileException when it cannot be opened or read.
    explicit PemKeyText(const std::string &path);
    // Wipes the text.
    ~PemKeyText();
    PemKeyText(const PemKeyText &) = delete;
    PemKeyText &operator=(const PemKeyText &) = delete;

    // Whether the file held more than PEM_KEY_TEXT_MAX bytes: no key this suite reads.
    bool too_long() const { return too_long_; }
    // Whether the text holds `marker` ("PRIVATE KEY-----").
    bool holds(const char *marker) const;
    // A read-only memory BIO over the text, for PEM_read_bio_*; the caller frees it with BIO_free.
    BIO *open_bio() const;

private:
    std::vector<char> bytes_;
    size_t size_ = 0;
    bool too_long_ = false;
};

// key_id_of: see KeyId in signature.h. raise_error("cannot read the public key of 'FILE'") when
// libcrypto cannot give the raw public key.
KeyId key_id_of(EVP_PKEY *key, const std::string &file);

// The key type as libcrypto names it ("RSA", "EC", "X25519"), for the refusal of a key that is
// not Ed25519.
std::string key_type_name(EVP_PKEY *key);
