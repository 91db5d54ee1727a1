// Portable AES-256: the state is the 16 block bytes themselves (byte n is row n % 4 of column
// n / 4), and the round keys come from the 32-byte start states one expansion step at a time.
#include <array>
#include <cstring>

#include "aes256_internal.h"

namespace {

// FIPS-197 figure 7.
constexpr uint8_t sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// FIPS-197 figure 14: the inverse of sbox, built from it when compiling.
constexpr std::array<uint8_t, 256> inv_sbox = [] {
    std::array<uint8_t, 256> inverse{};
    for (unsigned x = 0; x < 256; ++x) inverse[sbox[x]] = static_cast<uint8_t>(x);
    return inverse;
}();
static_assert(inv_sbox[0x00] == 0x52 && inv_sbox[0x63] == 0x00 && inv_sbox[0xFF] == 0x7d, "FIPS-197 figure 14");

// Multiplication by 2 in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00)); }

// The inverse of xtime: 0x8d is 0x11b shifted right by one.
uint8_t xhalf(uint8_t x) { return static_cast<uint8_t>((x >> 1) ^ ((x & 0x01) ? 0x8d : 0x00)); }

// Replaces the eight expansion words w[i-8]..w[i-1] in `k` by w[i]..w[i+7] (FIPS-197 5.2, Nk = 8),
// in ascending order so that each word can use the one just computed before it.
void expand_key_step(uint8_t k[32], uint8_t &rcon) {
    k[0] ^= sbox[k[29]] ^ rcon;
    k[1] ^= sbox[k[30]];
    k[2] ^= sbox[k[31]];
    k[3] ^= sbox[k[28]];
    for (int i = 4; i < 16; ++i) k[i] ^= k[i - 4];
    for (int i = 16; i < 20; ++i) k[i] ^= sbox[k[i - 4]];
    for (int i = 20; i < 32; ++i) k[i] ^= k[i - 4];
    rcon = xtime(rcon);
}

// The exact inverse of expand_key_step: undoes its assignments in the reverse order.
void unexpand_key_step(uint8_t k[32], uint8_t &rcon) {
    rcon = xhalf(rcon);
    for (int i = 31; i >= 20; --i) k[i] ^= k[i - 4];
    for (int i = 19; i >= 16; --i) k[i] ^= sbox[k[i - 4]];
    for (int i = 15; i >= 4; --i) k[i] ^= k[i - 4];
    k[0] ^= sbox[k[29]] ^ rcon;
    k[1] ^= sbox[k[30]];
    k[2] ^= sbox[k[31]];
    k[3] ^= sbox[k[28]];
}

void add_round_key(uint8_t s[16], const uint8_t *round_key) {
    for (int i = 0; i < 16; ++i) s[i] ^= round_key[i];
}

void sub_bytes(uint8_t s[16], const uint8_t table[256]) {
    for (int i = 0; i < 16; ++i) s[i] = table[s[i]];
}

// Row r moves r columns to the left; the inverse moves it back to the right.
void shift_rows(uint8_t s[16]) {
    uint8_t t[16];
    for (int i = 0; i < 16; ++i) t[i] = s[(i + 4 * (i % 4)) % 16];
    std::memcpy(s, t, 16);
}

void inv_shift_rows(uint8_t s[16]) {
    uint8_t t[16];
    for (int i = 0; i < 16; ++i) t[(i + 4 * (i % 4)) % 16] = s[i];
    std::memcpy(s, t, 16);
}

// Each column times {03}x^3 + {01}x^2 + {01}x + {02}.
void mix_columns(uint8_t s[16]) {
    for (int c = 0; c < 16; c += 4) {
        const uint8_t a0 = s[c], a1 = s[c + 1], a2 = s[c + 2], a3 = s[c + 3];
        const uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        s[c] ^= all ^ xtime(a0 ^ a1);
        s[c + 1] ^= all ^ xtime(a1 ^ a2);
        s[c + 2] ^= all ^ xtime(a2 ^ a3);
        s[c + 3] ^= all ^ xtime(a3 ^ a0);
    }
}

// Each column times {0b}x^3 + {0d}x^2 + {09}x + {0e}, computed as a pre-step that turns the
// column into one that mix_columns maps to the result.
void inv_mix_columns(uint8_t s[16]) {
    for (int c = 0; c < 16; c += 4) {
        const uint8_t u = xtime(xtime(s[c] ^ s[c + 2]));
        const uint8_t v = xtime(xtime(s[c + 1] ^ s[c + 3]));
        s[c] ^= u;
        s[c + 1] ^= v;
        s[c + 2] ^= u;
        s[c + 3] ^= v;
    }
    mix_columns(s);
}

void xor_block(uint8_t *dst, const uint8_t *src) {
    for (size_t i = 0; i < AES256_BLOCK_SIZE; ++i) dst[i] ^= src[i];
}

}  // namespace

void aes256_expand_to_final_key(uint8_t state[32]) {
    uint8_t rcon = 0x01;
    for (int step = 0; step < 7; ++step) expand_key_step(state, rcon);
}

void aes256_portable_encrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]) {
    uint8_t *k = ctx->work_key;
    std::memcpy(k, ctx->cipher_key, 32);
    uint8_t rcon = 0x01;
    add_round_key(block, k);
    for (int round = 1; round <= 13; ++round) {
        sub_bytes(block, sbox);
        shift_rows(block);
        mix_columns(block);
        if (round % 2 == 1) {
            add_round_key(block, k + 16);
        } else {
            expand_key_step(k, rcon);
            add_round_key(block, k);
        }
    }
    sub_bytes(block, sbox);
    shift_rows(block);
    expand_key_step(k, rcon);
    add_round_key(block, k);
}

void aes256_portable_decrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]) {
    uint8_t *k = ctx->work_key;
    std::memcpy(k, ctx->final_key, 32);
    uint8_t rcon = 0x80;  // where seven forward steps from 0x01 leave it
    add_round_key(block, k);
    inv_shift_rows(block);
    sub_bytes(block, inv_sbox.data());
    for (int step = 1; step <= 13; ++step) {
        if (step % 2 == 1) {
            unexpand_key_step(k, rcon);
            add_round_key(block, k + 16);
        } else {
            add_round_key(block, k);
        }
        inv_mix_columns(block);
        inv_shift_rows(block);
        sub_bytes(block, inv_sbox.data());
    }
    add_round_key(block, k);
}

void aes256_portable_encrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size) {
    const uint8_t *previous = ctx->iv;
    for (uint64_t offset = 0; offset < size; offset += AES256_BLOCK_SIZE) {
        uint8_t *block = buffer + offset;
        xor_block(block, previous);
        aes256_portable_encrypt_block(ctx, block);
        previous = block;
    }
    if (previous != ctx->iv) std::memcpy(ctx->iv, previous, AES256_BLOCK_SIZE);
}

void aes256_portable_decrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size) {
    // The ciphertext of a block is overwritten by its plaintext but is the chaining block of the
    // next one, so it is saved first; two slots alternate between "previous" and "current".
    uint8_t saved[2][AES256_BLOCK_SIZE];
    std::memcpy(saved[0], ctx->iv, AES256_BLOCK_SIZE);
    int previous = 0;
    for (uint64_t offset = 0; offset < size; offset += AES256_BLOCK_SIZE) {
        uint8_t *block = buffer + offset;
        const int current = 1 - previous;
        std::memcpy(saved[current], block, AES256_BLOCK_SIZE);
        aes256_portable_decrypt_block(ctx, block);
        xor_block(block, saved[previous]);
        previous = current;
    }
    std::memcpy(ctx->iv, saved[previous], AES256_BLOCK_SIZE);
}
