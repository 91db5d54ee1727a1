/*
 * Loads a 32-byte AES key from its file and computes its check value.
 */
#include "key_file.h"

#include <cstring>

#include "aes256.h"
#include "raise_error.h"

AesKey read_key_file(File &key_file) {
    AesKey key{};
    key_file.open();
    // Measured before reading, so a file of 33 bytes is refused rather than cut to its first 32.
    if (key_file.size() != static_cast<int64_t>(key.size()))
        raise_error("the AES key file size must be 32");
    if (key_file.read(key.data(), key.size(), 1) != 1) raise_error("cannot read the AES key file");
    return key;
}

uint32_t key_check_value(const AesKey &key) {
    aes256_context aes;
    aes256_set_key(&aes, key.data());
    uint8_t block[16] = {};
    aes256_encrypt_block(&aes, block);
    explicit_bzero(&aes, sizeof aes);  // no key schedule left behind
    return uint32_t{block[0]} << 16 | uint32_t{block[1]} << 8 | block[2];
}
