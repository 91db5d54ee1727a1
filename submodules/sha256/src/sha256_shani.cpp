// SHA-256 compression on the processor's SHA instructions. This file alone is compiled for them.
#include "sha256_shani_inline.h"

void sha256_shani_compress(uint32_t state[8], const uint8_t *blocks, uint64_t count) {
    sha256_ni::State s = sha256_ni::load_state(state);
    for (; count > 0; --count, blocks += 64) sha256_ni::compress_block(s, blocks);
    sha256_ni::store_state(s, state);
}
