// Chooses the one-pass loop when the processor and the hash's position allow it.
#undef NDEBUG  // the size check is part of the contract in every build
#include <cassert>
#include <cstring>

#include "aes256_internal.h"
#include "hash_encrypt_internal.h"
#include "sha256_internal.h"

void hash_encrypt_cbc(sha256_context *sha, aes256_context *aes, uint8_t *buffer, uint64_t size) {
    assert((size & 0xF) == 0);
    static const bool one_pass = aes256_ni_supported() && sha256_shani_supported();
    const uint64_t chunks = one_pass && sha->block_used == 0 ? size / 64 : 0;
    if (chunks > 0) {
        // What appending the bytes to the hash leaves in `block`: the last full block, taken
        // while it is still plaintext.
        std::memcpy(sha->block, buffer + 64 * (chunks - 1), 64);
        hash_encrypt_ni_chunks(sha->state, aes, buffer, chunks);
        sha->bit_count += 512 * chunks;
        buffer += 64 * chunks;
        size -= 64 * chunks;
    }
    sha256_update(sha, buffer, size);
    aes256_encrypt_cbc(aes, buffer, size);
}
