// The two implementations behind aes256.h, callable directly so that tests and benchmarks can
// hold them against each other. Each function has the contract of the public function of the
// same name, except that the CBC functions expect `size` to be a multiple of 16 already (the
// public entries check it).
#pragma once

#include "submodules/aes256/src/aes256.h"

// Applies the seven forward key-expansion steps (round constants 0x01 to 0x40) to a 32-byte
// state holding the key, turning it into expansion words w56..w63 (`final_key`).
void aes256_expand_to_final_key(uint8_t state[32]);

// Byte-wise rounds, on-the-fly key schedule, only the S-box and its inverse as tables.
// Runs on any processor; the reference for the other one.
void aes256_portable_encrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]);
void aes256_portable_decrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]);
void aes256_portable_encrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size);
void aes256_portable_decrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size);

// True when the processor has the instructions the functions below need (AES, SSSE3, SSE4.1).
// Calling them on a processor without those instructions is undefined (an illegal instruction).
bool aes256_ni_supported();

// The processor's AES instructions. The round keys are expanded from `cipher_key` once per call
// into locals; the context ends with the same fields as after the portable functions.
void aes256_ni_encrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]);
void aes256_ni_decrypt_block(aes256_context *ctx, uint8_t block[AES256_BLOCK_SIZE]);
void aes256_ni_encrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size);
void aes256_ni_decrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size);
