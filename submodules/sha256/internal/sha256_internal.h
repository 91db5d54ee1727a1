// The two compression functions behind sha256.h, and the streaming logic parameterised by one of
// them, so that tests and benchmarks can run the whole hash on either implementation.
#pragma once

#include "submodules/sha256/src/sha256.h"

// The 64 round constants K0..K63 of FIPS 180-4 4.2.2, shared by both implementations.
extern const uint32_t sha256_round_constants[64];

// Compresses `count` consecutive 64-byte blocks at `blocks` into `state` (FIPS 180-4 6.2.2).
using sha256_compress_fn = void (*)(uint32_t state[8], const uint8_t *blocks, uint64_t count);

// Plain C++; runs on any processor and is the reference for the other one.
void sha256_portable_compress(uint32_t state[8], const uint8_t *blocks, uint64_t count);

// True when the processor has the instructions sha256_shani_compress needs (SHA, SSSE3, SSE4.1).
// Calling it on a processor without them is undefined (an illegal instruction).
bool sha256_shani_supported();
void sha256_shani_compress(uint32_t state[8], const uint8_t *blocks, uint64_t count);

// sha256_update and sha256_final with the given compression function.
void sha256_update_with(sha256_compress_fn compress, sha256_context *ctx, const uint8_t *data, uint64_t size);
void sha256_final_with(sha256_compress_fn compress, sha256_context *ctx, uint8_t digest[32]);
