// The one-pass loop behind hash_encrypt.h, compiled for the AES and SHA instructions.
#pragma once

#include "sealfile/hash_encrypt.h"

// For each of the `chunks` 64-byte blocks at `buffer`: compresses it into `state` (the hash words
// H0..H7), then CBC-encrypts its four AES blocks in place under `aes`, updating `aes->iv` and
// `aes->work_key` as aes256_encrypt_cbc does. Touches no other field of either context.
// Needs aes256_ni_supported() and sha256_shani_supported().
void hash_encrypt_ni_chunks(uint32_t state[8], aes256_context *aes, uint8_t *buffer, uint64_t chunks);
