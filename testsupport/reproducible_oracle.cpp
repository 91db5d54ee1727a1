/*
 * Recomputes the expected bytes of two derivations with libcrypto alone. Both public functions
 * first turn the key into one of their own through HKDF with a distinct label, then take an HMAC
 * over a message assembled from the input.
 */
#include "reproducible_oracle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <string>

namespace testsupport {

namespace {

Bytes hkdf(const Bytes &key, const std::string &label) {
    Bytes out(32);
    size_t size = out.size();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) > 0 &&
                    EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_key(ctx, key.data(), int(key.size())) > 0 &&
                    EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const uint8_t *>(label.data()),
                                                int(label.size())) > 0 &&
                    EVP_PKEY_derive(ctx, out.data(), &size) > 0 && size == out.size();
    EVP_PKEY_CTX_free(ctx);
    // A refusal marks the running test as failed but does not stop it: the caller still gets 32
    // bytes, which then mean nothing.
    EXPECT_TRUE(ok) << "libcrypto refused the HKDF inputs";
    return out;
}

Bytes hmac(const Bytes &key, const Bytes &message) {
    Bytes mac(32);
    unsigned size = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), message.data(), message.size(), mac.data(), &size);
    EXPECT_EQ(size, 32u);
    return mac;
}

}  // namespace

Bytes image_derivation(const Bytes &key, const uint8_t *header, const uint8_t *descriptor,
                       const uint8_t *payload, size_t n) {
    // Header bytes 0 to 3 and descriptor bytes 0 to 15 stay out, so the message is 32 + n bytes
    // long.
    Bytes message(header + 4, header + 20);
    message.insert(message.end(), descriptor + 16, descriptor + 32);
    message.insert(message.end(), payload, payload + n);
    return hmac(hkdf(key, "fwtools reproducible DFU image"), message);
}

Bytes sealed_derivation(const Bytes &key, const Bytes &input) {
    Bytes message;
    // The length goes first as 8 little-endian bytes: an input of 300 bytes gives 2C 01 and six
    // zeros.
    for (int i = 0; i < 8; ++i) message.push_back(uint8_t(uint64_t(input.size()) >> (8 * i)));
    message.insert(message.end(), input.begin(), input.end());
    Bytes mac = hmac(hkdf(key, "fwtools reproducible sealed file"), message);
    mac.resize(16);
    return mac;
}

}  // namespace testsupport
