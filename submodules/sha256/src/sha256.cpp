// Streaming and padding; the compression function is chosen once per process.
#include <cpuid.h>
#include <cstring>

#include "sha256_internal.h"

namespace {

// A function-local static is initialised once, thread-safely, and never changes afterwards.
sha256_compress_fn chosen_compress() {
    static const sha256_compress_fn compress = sha256_shani_supported() ? sha256_shani_compress : sha256_portable_compress;
    return compress;
}

}  // namespace

// Lives here rather than with the SHA-instruction code so that it is compiled for any x86-64.
bool sha256_shani_supported() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool sse = (ecx & bit_SSE4_1) != 0 && (ecx & bit_SSSE3) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return sse && (ebx & bit_SHA) != 0;
}

void sha256_init(sha256_context *ctx) {
    static constexpr uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    ctx->write_ptr = ctx->block;
    ctx->block_used = 0;
    ctx->bit_count = 0;
    std::memcpy(ctx->state, initial, sizeof initial);
}

// Equivalent to appending one byte at a time and compressing `block` whenever it fills, including
// what `block` holds afterwards (the last full block under the bytes of the partial one), but
// whole blocks of the input are compressed straight from it.
void sha256_update_with(sha256_compress_fn compress, sha256_context *ctx, const uint8_t *data, uint64_t size) {
    const uint64_t room = 64 - ctx->block_used;
    if (size < room) {
        if (size > 0) std::memcpy(ctx->write_ptr, data, size);
        ctx->write_ptr += size;
        ctx->block_used += size;
        return;
    }
    std::memcpy(ctx->write_ptr, data, room);
    compress(ctx->state, ctx->block, 1);
    ctx->bit_count += 512;
    data += room;
    size -= room;

    const uint64_t whole = size / 64;
    if (whole > 0) {
        compress(ctx->state, data, whole);
        ctx->bit_count += 512 * whole;
        std::memcpy(ctx->block, data + 64 * (whole - 1), 64);
        data += 64 * whole;
        size -= 64 * whole;
    }
    if (size > 0) std::memcpy(ctx->block, data, size);
    ctx->write_ptr = ctx->block + size;
    ctx->block_used = size;
}

void sha256_final_with(sha256_compress_fn compress, sha256_context *ctx, uint8_t digest[32]) {
    ctx->bit_count += ctx->block_used * 8;
    uint64_t used = ctx->block_used;
    ctx->block[used++] = 0x80;
    if (used > 56) {  // no room left for the 8-byte length in this block
        std::memset(ctx->block + used, 0, 64 - used);
        compress(ctx->state, ctx->block, 1);
        used = 0;
    }
    std::memset(ctx->block + used, 0, 56 - used);
    for (int i = 0; i < 8; ++i) ctx->block[56 + i] = static_cast<uint8_t>(ctx->bit_count >> (56 - 8 * i));
    compress(ctx->state, ctx->block, 1);
    ctx->write_ptr = ctx->block;
    ctx->block_used = 0;

    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<uint8_t>(ctx->state[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(ctx->state[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(ctx->state[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(ctx->state[i]);
    }
}

void sha256_update(sha256_context *ctx, const uint8_t *data, uint64_t size) {
    sha256_update_with(chosen_compress(), ctx, data, size);
}

void sha256_final(sha256_context *ctx, uint8_t digest[32]) { sha256_final_with(chosen_compress(), ctx, digest); }
