#include "sealed_reader.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/key_memory.h"
#include "common/raise_error.h"
#include "sealfile/sha256.h"
#include "submodules/aes256/src/aes256.h"

namespace {

// Time independent of where the digests differ, so that a caller who can submit files and time
// the answer learns nothing about the right digest.
bool digests_equal(const uint8_t *a, const uint8_t *b) {
    uint8_t difference = 0;
    for (size_t i = 0; i < SEALED_DIGEST_SIZE; ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

}  // namespace

SealedFile::SealedFile(std::span<uint8_t> file, const uint8_t key[32]) {
    if (file.empty()) raise_check_failure("the sealed file is empty");
    if (!is_sealed_file_size(file.size()))
        raise_check_failure("the file size (%zu bytes) is not that of a sealed file (48 plus a "
                            "multiple of 16)", file.size());
    std::memcpy(iv_.data(), file.data(), SEALED_IV_SIZE);
    const std::span<uint8_t> plain = file.subspan(SEALED_IV_SIZE);  // size field to digest
    const size_t plaintext = plain.size() - SEALED_DIGEST_SIZE;     // L

    // Decrypted and hashed a step at a time, so that each step is hashed while it is still in
    // the cache, and in place, so that no second copy of the file is needed.
    constexpr size_t STEP = size_t{1} << 20;
    aes256_context aes;
    const WipeOnExit wipe_aes(aes);  // no key schedule left behind
    aes256_set_key(&aes, key);
    aes256_set_iv(&aes, iv_.data());
    sha256_context sha;
    sha256_init(&sha);
    for (size_t done = 0; done < plaintext;) {
        const size_t step = std::min(STEP, plaintext - done);
        aes256_decrypt_cbc(&aes, plain.data() + done, step);
        sha256_update(&sha, plain.data() + done, step);
        done += step;
    }
    aes256_decrypt_cbc(&aes, plain.data() + plaintext, SEALED_DIGEST_SIZE);
    uint8_t digest[SEALED_DIGEST_SIZE];
    sha256_final(&sha, digest);

    const size_t size = load_le32(plain.data());
    const bool size_fits = size <= plaintext - SEALED_SIZE_FIELD_SIZE;
    if (!digests_equal(digest, plain.data() + plaintext)) {
        if (!size_fits) raise_check_failure("wrong key or corrupted file");
        raise_check_failure("SHA-256 digest mismatch (corrupted file)");
    }
    if (!size_fits || sealed_plain_size(size) != plaintext)
        raise_check_failure("the size field (%zu bytes) does not match the plaintext (%zu bytes)",
                            size, plaintext);
    const size_t fill = SEALED_SIZE_FIELD_SIZE + size;
    for (size_t i = fill; i < plaintext; ++i)
        if (plain[i] != SEALED_FILL) raise_check_failure("fill byte %zu is not FFh", i - fill);
    content_ = plain.subspan(SEALED_SIZE_FIELD_SIZE, size);
}
