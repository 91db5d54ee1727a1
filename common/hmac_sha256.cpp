// HMAC as two SHA-256 contexts keyed in advance; HKDF as a counter loop over HMAC.
#undef NDEBUG  // the output size check is part of the contract in every build
#include "hmac_sha256.h"

#include <cassert>
#include <cstring>

void hmac_sha256_init(hmac_sha256_context *ctx, const uint8_t *key, uint64_t key_size) {
    uint8_t key_block[64] = {};
    if (key_size > 64) {
        sha256_context hash;
        sha256_init(&hash);
        sha256_update(&hash, key, key_size);
        sha256_final(&hash, key_block);
        explicit_bzero(&hash, sizeof hash);  // its block holds the end of the key
    } else if (key_size > 0) {
        std::memcpy(key_block, key, key_size);
    }

    // Each context keeps its padded key block in `block` after absorbing it, which is one reason
    // final wipes the whole context.
    for (uint8_t &b : key_block) b ^= 0x36;
    sha256_init(&ctx->inner);
    sha256_update(&ctx->inner, key_block, 64);
    for (uint8_t &b : key_block) b ^= 0x36 ^ 0x5c;
    sha256_init(&ctx->outer);
    sha256_update(&ctx->outer, key_block, 64);
    explicit_bzero(key_block, sizeof key_block);
}

void hmac_sha256_update(hmac_sha256_context *ctx, const uint8_t *data, uint64_t size) {
    sha256_update(&ctx->inner, data, size);
}

void hmac_sha256_final(hmac_sha256_context *ctx, uint8_t mac[32]) {
    uint8_t inner_digest[32];
    sha256_final(&ctx->inner, inner_digest);
    sha256_update(&ctx->outer, inner_digest, 32);
    sha256_final(&ctx->outer, mac);
    explicit_bzero(inner_digest, sizeof inner_digest);
    hmac_sha256_wipe(ctx);
}

void hmac_sha256_wipe(hmac_sha256_context *ctx) { explicit_bzero(ctx, sizeof *ctx); }

void hmac_sha256(const uint8_t *key, uint64_t key_size, const uint8_t *data, uint64_t size, uint8_t mac[32]) {
    hmac_sha256_context ctx;
    hmac_sha256_init(&ctx, key, key_size);
    hmac_sha256_update(&ctx, data, size);
    hmac_sha256_final(&ctx, mac);
}

// A null salt needs no special case: HMAC pads an empty key with zero bytes, which gives the same
// key block as the 32 zero bytes RFC 5869 prescribes.
void hkdf_sha256_extract(const uint8_t *salt, uint64_t salt_size, const uint8_t *ikm, uint64_t ikm_size,
                         uint8_t prk[32]) {
    hmac_sha256(salt, salt_size, ikm, ikm_size, prk);
}

// T(0) is empty and T(i) = HMAC(PRK, T(i-1) | info | i); the output is T(1) | T(2) | ... cut to
// size. The key is copied first so that the output may overwrite `prk`.
void hkdf_sha256_expand(const uint8_t prk[32], const uint8_t *info, uint64_t info_size, uint8_t *okm,
                        uint64_t okm_size) {
    assert(okm_size <= HKDF_SHA256_MAX_OUTPUT);
    uint8_t key[32];
    std::memcpy(key, prk, 32);
    uint8_t block[32];
    hmac_sha256_context ctx;
    for (uint8_t counter = 1; okm_size > 0; ++counter) {
        hmac_sha256_init(&ctx, key, 32);
        if (counter > 1) hmac_sha256_update(&ctx, block, 32);
        hmac_sha256_update(&ctx, info, info_size);
        hmac_sha256_update(&ctx, &counter, 1);
        hmac_sha256_final(&ctx, block);
        const uint64_t n = okm_size < 32 ? okm_size : 32;
        std::memcpy(okm, block, n);
        okm += n;
        okm_size -= n;
    }
    explicit_bzero(key, sizeof key);
    explicit_bzero(block, sizeof block);
}

void hkdf_sha256(const uint8_t *salt, uint64_t salt_size, const uint8_t *ikm, uint64_t ikm_size, const uint8_t *info,
                 uint64_t info_size, uint8_t *okm, uint64_t okm_size) {
    uint8_t prk[32];
    hkdf_sha256_extract(salt, salt_size, ikm, ikm_size, prk);
    hkdf_sha256_expand(prk, info, info_size, okm, okm_size);
    explicit_bzero(prk, sizeof prk);
}
