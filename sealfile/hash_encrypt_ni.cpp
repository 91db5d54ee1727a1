// The one-pass loop. This file alone is compiled for both the AES and the SHA instructions.
#include <cstring>

#include "hash_encrypt_internal.h"
#include "submodules/aes256/src/aes256_ni_inline.h"
#include "submodules/sha256/src/sha256_shani_inline.h"

void hash_encrypt_ni_chunks(uint32_t state[8], aes256_context *aes, uint8_t *buffer, uint64_t chunks) {
    aes256_ni::CbcEncryptor cbc(aes->cipher_key, aes->iv);
    sha256_ni::State hash = sha256_ni::load_state(state);
    // The hash and the cipher chains do not depend on each other, so the processor runs the
    // hash instructions in the gaps of the serial AES rounds.
    for (; chunks > 0; --chunks, buffer += 64) {
        sha256_ni::compress_block(hash, buffer);
        for (int j = 0; j < 4; ++j) cbc.encrypt(buffer + AES256_BLOCK_SIZE * j);
    }
    sha256_ni::store_state(hash, state);
    cbc.store_chain(aes->iv);
    std::memcpy(aes->work_key, aes->final_key, 32);
}
