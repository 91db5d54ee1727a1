// The one-pass loop. This file alone is compiled for both the AES and the SHA instructions.
#include <cstring>

#include "aes256_ni_inline.h"
#include "hash_encrypt_internal.h"
#include "sha256_shani_inline.h"

void hash_encrypt_ni_chunks(uint32_t state[8], aes256_context *aes, uint8_t *buffer, uint64_t chunks) {
    using aes256_ni::encrypt_rounds;
    const aes256_ni::RoundKeys rk = aes256_ni::expand_encryption_keys(aes->cipher_key);
    sha256_ni::State hash = sha256_ni::load_state(state);
    __m128i chain = aes256_ni::load(aes->iv);
    // The hash and the cipher chains do not depend on each other, so the processor runs the
    // hash instructions in the gaps of the serial AES rounds.
    for (; chunks > 0; --chunks, buffer += 64) {
        sha256_ni::compress_block(hash, buffer);
        for (int j = 0; j < 4; ++j) {
            uint8_t *block = buffer + 16 * j;
            chain = encrypt_rounds(_mm_xor_si128(chain, _mm_xor_si128(aes256_ni::load(block), rk.k[0])), rk);
            aes256_ni::store(block, chain);
        }
    }
    sha256_ni::store_state(hash, state);
    aes256_ni::store(aes->iv, chain);
    std::memcpy(aes->work_key, aes->final_key, 32);
}
