// AES-256 on the processor's AES instructions. This file alone is compiled for them.
//
// Each call expands the 15 round keys from `cipher_key` into locals; the context never holds
// them. Encryption is serial in CBC, one block after another; decryption runs eight independent
// blocks at a time to fill the AES unit's pipeline.
#include <cstring>

#include "aes256_internal.h"
#include "aes256_ni_inline.h"

using namespace aes256_ni;

void aes256_ni_encrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]) {
    const RoundKeys rk = expand_encryption_keys(ctx->cipher_key);
    store(block, encrypt_rounds(_mm_xor_si128(load(block), rk.k[0]), rk));
    std::memcpy(ctx->work_key, ctx->final_key, 32);
}

void aes256_ni_decrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]) {
    const RoundKeys dk = expand_decryption_keys(ctx->cipher_key);
    store(block, decrypt_rounds(_mm_xor_si128(load(block), dk.k[0]), dk, dk.k[14]));
    std::memcpy(ctx->work_key, ctx->cipher_key, 32);
}

void aes256_ni_encrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size) {
    if (size == 0) return;
    CbcEncryptor cbc(ctx->cipher_key, ctx->iv);
    for (uint64_t offset = 0; offset < size; offset += AES256_BLOCK_SIZE) cbc.encrypt(buffer + offset);
    cbc.store_chain(ctx->iv);
    std::memcpy(ctx->work_key, ctx->final_key, 32);
}

void aes256_ni_decrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size) {
    if (size == 0) return;
    const RoundKeys dk = expand_decryption_keys(ctx->cipher_key);
    __m128i previous = load(ctx->iv);
    uint64_t offset = 0;
    constexpr int lanes = 8;
    for (; size - offset >= AES256_BLOCK_SIZE * lanes; offset += AES256_BLOCK_SIZE * lanes) {
        __m128i c[lanes], x[lanes];
        for (int j = 0; j < lanes; ++j) {
            c[j] = load(buffer + offset + AES256_BLOCK_SIZE * j);
            x[j] = _mm_xor_si128(c[j], dk.k[0]);
        }
        for (int r = 1; r < 14; ++r) {
            for (int j = 0; j < lanes; ++j) x[j] = _mm_aesdec_si128(x[j], dk.k[r]);
        }
        x[0] = _mm_aesdeclast_si128(x[0], _mm_xor_si128(dk.k[14], previous));
        for (int j = 1; j < lanes; ++j) x[j] = _mm_aesdeclast_si128(x[j], _mm_xor_si128(dk.k[14], c[j - 1]));
        for (int j = 0; j < lanes; ++j) store(buffer + offset + AES256_BLOCK_SIZE * j, x[j]);
        previous = c[lanes - 1];
    }
    for (; offset < size; offset += AES256_BLOCK_SIZE) {
        const __m128i c = load(buffer + offset);
        store(buffer + offset, decrypt_rounds(_mm_xor_si128(c, dk.k[0]), dk, _mm_xor_si128(dk.k[14], previous)));
        previous = c;
    }
    store(ctx->iv, previous);
    std::memcpy(ctx->work_key, ctx->cipher_key, 32);
}
