// SHA-256 of FIPS 180-4, streaming: sha256_init, any number of sha256_update calls, one
// sha256_final. For every message the digest equals that of any conforming implementation.
//
// Ownership: the caller owns the context and every buffer. The module never allocates and keeps
// no global mutable state. One context serves one thread at a time; separate contexts are
// independent.
//
// Implementations: the compression function runs on the processor's SHA instructions when the
// CPU has them (checked once per process) and in portable C++ otherwise; the digest and every
// context field are identical either way.
//
// Typical use:
//     sha256_context ctx;
//     sha256_init(&ctx);
//     sha256_update(&ctx, data, size);    // repeat for each piece of the message
//     sha256_final(&ctx, digest);         // 32 bytes
#pragma once

#include <cstdint>

// Caller-owned streaming state. Between calls: `write_ptr == block + block_used`.
struct sha256_context {
    uint8_t block[64];    // the message block being filled; bytes from block_used on are stale
    uint8_t *write_ptr;   // the next free byte of `block`
    uint64_t block_used;  // bytes in `block`, 0 to 63 between calls
    uint64_t bit_count;   // bits of the completed 64-byte blocks; sha256_final adds the rest
    uint32_t state[8];    // the hash words H0..H7
};

// Starts a message: `write_ptr` to the start of `block`, `block_used` and `bit_count` 0, `state`
// to the initial hash value of FIPS 180-4 5.3.3. Leaves the content of `block` as it was.
// Call it before each message; a context is not reset by sha256_final.
void sha256_init(sha256_context *ctx);

// Appends `size` bytes at `data` to the message. Any size, 0 included (then `data` may be null),
// in any number of calls: the digest depends only on the concatenated bytes. Each full 64-byte
// block is compressed as soon as it is complete, so `block_used` is below 64 after every call.
// Whole 64-byte blocks of `data` are compressed straight from it. To hash a buffer while
// encrypting it in place, sealfile/hash_encrypt.h does both in one pass.
void sha256_update(sha256_context *ctx, const uint8_t *data, uint64_t size);

// Pads the message (FIPS 180-4 5.1.1), compresses the last block or two and writes the 32-byte
// digest, H0..H7 most significant byte first. `digest` may overlap the message bytes given to
// sha256_update, since only the context is read. Afterwards the context holds the finished state;
// a new message needs sha256_init.
void sha256_final(sha256_context *ctx, uint8_t digest[32]);
