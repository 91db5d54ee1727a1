// SHA-256 hashing and AES-256-CBC encryption of one buffer in one pass over memory.
//
// CBC encryption is serial: every block waits for the 14 rounds of the one before it, which
// leaves the processor idle enough to hash alongside. hash_encrypt_cbc hashes each 64-byte block
// just before it encrypts that block in place, so a buffer is read once and hashed almost for free.
#pragma once

#include <cstdint>

#include "submodules/aes256/src/aes256.h"
#include "submodules/sha256/src/sha256.h"

// Exactly `sha256_update(sha, buffer, size)` followed by `aes256_encrypt_cbc(aes, buffer, size)`:
// the hash takes the plaintext, the buffer ends up encrypted in place, and every field of both
// contexts ends as after those two calls. Both contexts must be ready (sha256_init; key and IV
// set) and the caller owns them and the buffer.
//
// `size` MUST be a multiple of 16. Anything else is a programming error: the process aborts
// through a failed assertion "(size & 0xF) == 0" on standard error before anything changes.
//
// Speed: the one-pass path runs when the processor has AES and SHA instructions and the hash
// stands at a 64-byte boundary of its message (`sha->block_used == 0`), as when the buffer starts
// the message; otherwise the call makes the two calls above.
void hash_encrypt_cbc(sha256_context *sha, aes256_context *aes, uint8_t *buffer, uint64_t size);
