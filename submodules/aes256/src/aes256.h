// AES-256 in CBC mode, in place, over whole 16-byte blocks.
//
// The cipher is AES-256 of FIPS-197 (256-bit key, 14 rounds) and the mode is CBC of
// NIST SP 800-38A, without padding: for a given key, IV and plaintext the output equals that of
// any conforming implementation. Callers pad their data to whole blocks themselves.
//
// Ownership: the caller owns the context and every buffer. The module never allocates, keeps no
// global mutable state and never clears key material; a caller that cares wipes the context.
//
// Threads: one context serves one thread at a time (every block operation writes `work_key`,
// every CBC call writes `iv`). Separate contexts are independent.
//
// Implementations: two sit behind the same functions. A portable one, byte by byte with the
// S-box tables, runs on any x86-64; the processor's AES instructions are used instead when the
// CPU has them (checked once per process). Both give identical results in every buffer and
// every context field.
//
// Timing: the AES-instruction path runs in constant time. The portable path looks up secret
// bytes in the S-box tables, so its timing depends on cache state and in theory leaks key bits
// to an attacker who can measure the cache of the same machine while it runs. The tools run
// briefly on an engineer's or a build machine, which such an attacker would already control,
// so this is accepted; the portable path is taken only on processors without AES instructions.
//
// Typical use:
//     aes256_context ctx;
//     aes256_set_key(&ctx, key);          // 32 bytes
//     aes256_set_iv(&ctx, iv);            // 16 bytes, or nullptr for an all-zero IV
//     aes256_encrypt_cbc(&ctx, buf, n);   // n a multiple of 16; may be repeated to continue the chain
#pragma once

#include <cstddef>
#include <cstdint>

// The cipher's block size in bytes: CBC works on whole blocks, and the IV is one block.
inline constexpr size_t AES256_BLOCK_SIZE = 16;

// Caller-owned AES-256 state. The context never holds the full 240-byte key schedule: the round
// keys are re-derived from the two 32-byte start states below.
struct aes256_context {
    // Scratch state of the key expansion during one block operation; no meaning between calls
    // (after an encryption it equals `final_key`, after a decryption `cipher_key`).
    uint8_t work_key[32];
    // The key exactly as given to aes256_set_key: round keys 0 and 1 (expansion words w0..w7).
    uint8_t cipher_key[32];
    // Expansion words w56..w63: bytes 0..15 are round key 14, bytes 16..31 the four words the
    // expansion would compute next. The start state of decryption.
    uint8_t final_key[32];
    // The CBC chaining block: the IV as set, and after every CBC call the last ciphertext block
    // that call processed.
    uint8_t iv[AES256_BLOCK_SIZE];
};

// Sets the key: copies the 32 bytes of `key` into `cipher_key` and derives `final_key` from them.
// Leaves `iv` and `work_key` unchanged, so a key may be set before or after the IV, and setting a
// new key keeps the current chain.
void aes256_set_key(aes256_context *ctx, const uint8_t key[32]);

// Copies the key as given to aes256_set_key (`cipher_key`, not an expanded state) into `key`.
void aes256_get_key(const aes256_context *ctx, uint8_t key[32]);

// Starts a new chain: copies the 16 bytes of `iv` into the chaining block, or sets it to 16
// zero bytes when `iv` is null. Leaves the key fields unchanged.
void aes256_set_iv(aes256_context *ctx, const uint8_t iv[AES256_BLOCK_SIZE]);

// Copies the current chaining block into `iv`: the IV as set, or after a CBC call the last
// ciphertext block that call processed (in either direction).
void aes256_get_iv(const aes256_context *ctx, uint8_t iv[AES256_BLOCK_SIZE]);

// Encrypts one 16-byte block in place with the forward cipher, without chaining. Needs a key;
// neither reads nor changes `iv`. Leaves `work_key` equal to `final_key`.
void aes256_encrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]);

// Decrypts one 16-byte block in place with the inverse cipher, without chaining. Needs a key;
// neither reads nor changes `iv`. Leaves `work_key` equal to `cipher_key`.
void aes256_decrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]);

// CBC-encrypts the `size` bytes at `buffer` in place, chaining from `iv`, and leaves the last
// ciphertext block in `iv`. Consecutive calls continue one chain: a buffer encrypted in one call
// or in several calls over consecutive pieces gives the same bytes. Size 0 changes nothing.
//
// `size` MUST be a multiple of 16. Anything else is a programming error: the process aborts
// through a failed assertion "(size & 0xF) == 0" on standard error before any byte of the buffer
// or the context changes. The check is compiled into every build.
//
// The key and the IV must have been set. Each call re-derives the round keys once (a fixed cost
// of about one block), so calls of many blocks run fastest.
void aes256_encrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size);

// CBC-decrypts the `size` bytes at `buffer` in place, chaining from `iv`, and leaves the last
// ciphertext block it read in `iv`. Consecutive calls continue one chain exactly as for
// aes256_encrypt_cbc, and the same size rule and assertion apply.
void aes256_decrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size);
