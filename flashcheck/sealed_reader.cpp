#include "sealed_reader.h"

#include <cstring>

#include "aes256.h"
#include "byte_order.h"
#include "check_failure.h"
#include "sha256.h"

namespace {

constexpr size_t IV_SIZE = 16;
constexpr size_t DIGEST_SIZE = 32;

// Time independent of where the digests differ, so that a caller who can submit files and time
// the answer learns nothing about the right digest.
bool digests_equal(const uint8_t *a, const uint8_t *b) {
    uint8_t difference = 0;
    for (size_t i = 0; i < DIGEST_SIZE; ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

}  // namespace

bool is_sealed_file_size(size_t size) {
    return size >= IV_SIZE + 16 + DIGEST_SIZE && (size - IV_SIZE - DIGEST_SIZE) % 16 == 0;
}

SealedFile::SealedFile(std::span<const uint8_t> file, const uint8_t key[32]) {
    if (file.empty()) raise_check_failure("the sealed file is empty");
    if (!is_sealed_file_size(file.size()))
        raise_check_failure("the file size (%zu bytes) is not that of a sealed file (48 plus a "
                            "multiple of 16)", file.size());
    std::memcpy(iv_.data(), file.data(), IV_SIZE);
    plain_.assign(file.begin() + IV_SIZE, file.end());
    aes256_context aes;
    aes256_set_key(&aes, key);
    aes256_set_iv(&aes, iv_.data());
    aes256_decrypt_cbc(&aes, plain_.data(), plain_.size());
    explicit_bzero(&aes, sizeof aes);  // no key schedule left behind

    const size_t plaintext = plain_.size() - DIGEST_SIZE;  // L
    uint8_t digest[DIGEST_SIZE];
    sha256_context sha;
    sha256_init(&sha);
    sha256_update(&sha, plain_.data(), plaintext);
    sha256_final(&sha, digest);

    size_ = load_le32(plain_.data());
    const bool size_fits = size_ <= plaintext - 4;
    if (!digests_equal(digest, plain_.data() + plaintext)) {
        if (!size_fits) raise_check_failure("wrong key or corrupted file");
        raise_check_failure("SHA-256 digest mismatch (corrupted file)");
    }
    if (!size_fits || ((uint64_t{size_} + 19) & ~uint64_t{15}) != plaintext)
        raise_check_failure("the size field (%u bytes) does not match the plaintext (%zu bytes)",
                            size_, plaintext);
    for (size_t i = 4 + size_; i < plaintext; ++i)
        if (plain_[i] != 0xFF) raise_check_failure("fill byte %zu is not FFh", i - 4 - size_);
}
