// AES-256 with the processor's AES instructions (not yet written: reports itself unsupported).
#include "aes256_internal.h"

bool aes256_ni_supported() { return false; }
void aes256_ni_encrypt_block(aes256_context *ctx, uint8_t block[16]) { aes256_portable_encrypt_block(ctx, block); }
void aes256_ni_decrypt_block(aes256_context *ctx, uint8_t block[16]) { aes256_portable_decrypt_block(ctx, block); }
void aes256_ni_encrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size) { aes256_portable_encrypt_cbc(ctx, buffer, size); }
void aes256_ni_decrypt_cbc(aes256_context *ctx, uint8_t *buffer, uint64_t size) { aes256_portable_decrypt_cbc(ctx, buffer, size); }
