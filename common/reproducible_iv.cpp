/*
 * Computes a 32-byte HMAC-SHA256 that depends only on the caller's key and data, so equal inputs
 * give equal bytes. One of the two start functions derives a separate MAC key from the caller's
 * key with HKDF, keys the context and feeds in the first fields. reproducible_mac_update then adds
 * data in order, and reproducible_mac_final writes the result and frees the context. A libcrypto
 * failure ends the process instead of being returned.
 */
#include "reproducible_iv.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <cstdlib>

#include "common/dfu_format.h"

namespace {

// libcrypto fails on these built-in algorithms only when it cannot allocate.
void require(bool done, const char *what) {
    // Does not return on failure, so callers release or wipe what they hold before calling it.
    if (done) return;
    std::fprintf(stderr, "fwtools: libcrypto cannot %s (out of memory)\n", what);
    std::abort();
}

OSSL_PARAM sha256_parameter() {
    // Static because the OSSL_PARAM keeps a pointer to the text, which must outlive this call.
    static char digest[] = "SHA256";
    return OSSL_PARAM_construct_utf8_string(OSSL_ALG_PARAM_DIGEST, digest, 0);
}

// HKDF-SHA256 with an empty salt (RFC 5869 takes it as 32 zero bytes), `key` as the input keying
// material and `label` as the info, 32 bytes long.
void derive_key(const uint8_t key[32], const char *label, size_t label_size, uint8_t derived[32]) {
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX *context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference to the algorithm, so this one can go at once.
    EVP_KDF_free(kdf);
    require(context != nullptr, "set up HKDF-SHA256");
    const OSSL_PARAM parameters[] = {
        sha256_parameter(),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t *>(key), 32),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(label), label_size),
        OSSL_PARAM_construct_end()};
    const bool done = EVP_KDF_derive(context, derived, 32, parameters) == 1;
    EVP_KDF_CTX_free(context);
    require(done, "derive with HKDF-SHA256");
}

// Keys `mac` with the key HKDF derives from `key` for `label` (a string literal).
template <size_t N>
void start_mac(reproducible_mac *mac, const uint8_t key[32], const char (&label)[N]) {
    uint8_t derived[32];
    // N - 1 leaves the literal's terminating NUL out of the info.
    derive_key(key, label, N - 1, derived);
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac->context = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
    EVP_MAC_free(hmac);
    const OSSL_PARAM parameters[] = {sha256_parameter(), OSSL_PARAM_construct_end()};
    const bool keyed = mac->context != nullptr &&
                       EVP_MAC_init(mac->context, derived, sizeof derived, parameters) == 1;
    // The derived key is wiped before the check, so it is gone on the failure path too.
    OPENSSL_cleanse(derived, sizeof derived);
    require(keyed, "set up HMAC-SHA256");
}

}  // namespace

void reproducible_image_start(reproducible_mac *mac, const uint8_t key[32], const uint8_t header[20],
                              const uint8_t descriptor[32]) {
    start_mac(mac, key, REPRODUCIBLE_IMAGE_LABEL);
    // The header CRC's bytes, then the descriptor's after its filler.
    reproducible_mac_update(mac, header + IMAGE_CRC_START, HEADER_CRC_SIZE);
    reproducible_mac_update(mac, descriptor + DESCRIPTOR_FILLER_SIZE, IMAGE_DESCRIPTOR_SIZE - DESCRIPTOR_FILLER_SIZE);
}

void reproducible_sealed_start(reproducible_mac *mac, const uint8_t key[32], uint64_t input_size) {
    start_mac(mac, key, REPRODUCIBLE_SEALED_LABEL);
    uint8_t size[8];
    // Least significant byte first, whatever the host's byte order: 0x0102 gives 02 01 and six
    // zero bytes. The fixed width keeps the size distinct from the data that follows.
    for (int i = 0; i < 8; ++i) size[i] = uint8_t(input_size >> (8 * i));
    reproducible_mac_update(mac, size, sizeof size);
}

void reproducible_mac_update(reproducible_mac *mac, const uint8_t *data, size_t size) {
    if (size == 0) return;
    require(EVP_MAC_update(mac->context, data, size) == 1, "compute HMAC-SHA256");
}

void reproducible_mac_final(reproducible_mac *mac, uint8_t out[32]) {
    size_t written = 0;
    const bool done = EVP_MAC_final(mac->context, out, &written, 32) == 1 && written == 32;
    // Freed on success and failure alike; another MAC needs a new start call.
    reproducible_mac_free(mac);
    require(done, "compute HMAC-SHA256");
}

void reproducible_mac_free(reproducible_mac *mac) {
    EVP_MAC_CTX_free(mac->context);  // cleanses the keyed state
    // Cleared so that a second free, such as one after reproducible_mac_final, does nothing.
    mac->context = nullptr;
}
