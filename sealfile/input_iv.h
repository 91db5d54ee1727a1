// The IV of `sealfile --reproducible`: derived from the key and the input (common/reproducible_iv.h),
// so that sealing the same input with the same key always gives the same file.
#pragma once

#include <cstdint>

#include "common/file.h"
#include "common/key_file.h"
#include "submodules/aes256/src/aes256.h"

// Reads the `input_size` bytes of `input` from its start, in blocks, and writes the first 16 bytes
// of their MAC (reproducible_sealed_start) to `iv`. This is a pass over the input of its own,
// before the pass that seals it: the IV must be known before the first block is encrypted.
//
// `input` is opened when it is closed, and closed again afterwards; a file found open is left
// open at its start, ready for the sealing pass. A read that fails or ends before `input_size`
// bytes raises "cannot read the input file"; `iv` is then unchanged. No key material is left
// behind either way.
void derive_input_iv(File &input, uint64_t input_size, const AesKey &key, uint8_t iv[AES256_BLOCK_SIZE]);
