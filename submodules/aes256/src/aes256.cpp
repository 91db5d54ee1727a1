// Public entries: the key and IV accessors, the size check of the CBC entries, and the choice
// between the two implementations.
#undef NDEBUG  // the CBC size check is part of the contract in every build
#include <cassert>
#include <cpuid.h>
#include <cstring>

#include "aes256_internal.h"

namespace {

// Decided once per process: a function-local static is initialised thread-safely and never
// changes afterwards, so each call costs one predictable branch.
bool use_ni() {
    static const bool supported = aes256_ni_supported();
    return supported;
}

}  // namespace

// Lives here rather than with the AES-instruction code so that it is compiled for any x86-64.
bool aes256_ni_supported() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & bit_AES) != 0 && (ecx & bit_SSE4_1) != 0 && (ecx & bit_SSSE3) != 0;
}

void aes256_set_key(aes256_context *ctx, const uint8_t key[32]) {
    std::memcpy(ctx->cipher_key, key, 32);
    std::memcpy(ctx->final_key, key, 32);
    aes256_expand_to_final_key(ctx->final_key);
}

void aes256_get_key(const aes256_context *ctx, uint8_t key[32]) { std::memcpy(key, ctx->cipher_key, 32); }

void aes256_set_iv(aes256_context *ctx, const uint8_t iv[AES256_BLOCK_SIZE]) {
    if (iv == nullptr) {
        std::memset(ctx->iv, 0, AES256_BLOCK_SIZE);
    } else {
        std::memcpy(ctx->iv, iv, AES256_BLOCK_SIZE);
    }
}

void aes256_get_iv(const aes256_context *ctx, uint8_t iv[AES256_BLOCK_SIZE]) { std::memcpy(iv, ctx->iv, AES256_BLOCK_SIZE); }

void aes256_encrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]) {
    if (use_ni()) {
        aes256_ni_encrypt_block(ctx, block);
    } else {
        aes256_portable_encrypt_block(ctx, block);
    }
}

void aes256_decrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]) {
    if (use_ni()) {
        aes256_ni_decrypt_block(ctx, block);
    } else {
        aes256_portable_decrypt_block(ctx, block);
    }
}

void aes256_encrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size) {
    assert((size & 0xF) == 0);
    if (use_ni()) {
        aes256_ni_encrypt_cbc(ctx, buffer, size);
    } else {
        aes256_portable_encrypt_cbc(ctx, buffer, size);
    }
}

void aes256_decrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size) {
    assert((size & 0xF) == 0);
    if (use_ni()) {
        aes256_ni_decrypt_cbc(ctx, buffer, size);
    } else {
        aes256_portable_decrypt_cbc(ctx, buffer, size);
    }
}
