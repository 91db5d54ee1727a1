/*
 * Loads the text of a PEM key into a buffer that is wiped on destruction, and derives a short id
 * and a type name from a parsed key. The text is read once in the constructor; holds and open_bio
 * then work on that buffer.
 */
#include "pem_key.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "file.h"
#include "raise_error.h"

void FreeKey::operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }

// The one extra byte tells a file of exactly the maximum from a longer one.
PemKeyText::PemKeyText(const std::string &path) : bytes_(PEM_KEY_TEXT_MAX + 1) {
    File file(path.c_str(), "rb");
    file.open();
    file.disable_buffering();
    errno = 0;
    size_ = file.read(bytes_.data(), 1, bytes_.size());
    if (file.has_error()) throw FileException(path.c_str(), std::strerror(errno ? errno : EIO));
    too_long_ = size_ > PEM_KEY_TEXT_MAX;
}

// Cleanses the whole buffer, not just size_ bytes, with a call the compiler does not drop.
PemKeyText::~PemKeyText() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

bool PemKeyText::holds(const char *marker) const {
    const char *end = bytes_.data() + size_;
    return std::search(bytes_.data(), end, marker, marker + std::strlen(marker)) != end;
}

BIO *PemKeyText::open_bio() const {
    // The BIO reads from bytes_ without copying, so it must not outlive this object.
    BIO *bio = BIO_new_mem_buf(bytes_.data(), int(std::min(size_, PEM_KEY_TEXT_MAX)));
    if (bio == nullptr) throw std::bad_alloc();
    return bio;
}

KeyId key_id_of(EVP_PKEY *key, const std::string &file) {
    uint8_t raw[32];
    size_t raw_size = sizeof raw;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digest_size = 0;
    if (EVP_PKEY_get_raw_public_key(key, raw, &raw_size) != 1 || raw_size != sizeof raw ||
        EVP_Digest(raw, raw_size, digest, &digest_size, EVP_sha256(), nullptr) != 1)
        raise_error("cannot read the public key of '%s'", file.c_str());
    static const char DIGITS[] = "0123456789abcdef";
    KeyId id;
    // The first 8 digest bytes become 16 hex digits, high half first: 0xA7 gives "a7".
    for (int i = 0; i < 8; i++) {
        id += DIGITS[digest[i] >> 4];
        id += DIGITS[digest[i] & 15];
    }
    return id;
}

std::string key_type_name(EVP_PKEY *key) {
    const char *name = EVP_PKEY_get0_type_name(key);
    return name != nullptr ? name : "unknown";
}
