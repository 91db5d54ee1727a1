// SHA-256 compression on the processor's SHA instructions (not yet written: reports itself unsupported).
#include "sha256_internal.h"

bool sha256_shani_supported() { return false; }
void sha256_shani_compress(uint32_t state[8], const uint8_t *blocks, uint64_t count) { sha256_portable_compress(state, blocks, count); }
