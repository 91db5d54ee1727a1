/*
 * Derives a key's check value by encrypting a zero block in place; ciphertext starting 12 34 56
 * gives 0x123456.
 */
#include "key_check_value.h"

#include "common/key_memory.h"
#include "submodules/aes256/src/aes256.h"

uint32_t key_check_value(const AesKey &key) {
    aes256_context aes;
    aes256_set_key(&aes, key.data());
    uint8_t block[16] = {};
    aes256_encrypt_block(&aes, block);
    wipe_key_material(&aes, sizeof aes);  // no key schedule left behind
    return uint32_t{block[0]} << 16 | uint32_t{block[1]} << 8 | block[2];
}
