#include "sealed_reader.h"

#undef NDEBUG
#include <cassert>
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/key_memory.h"
#include "common/count_text.h"
#include "common/raise_error.h"
#include "submodules/aes256/src/aes256.h"
#include "submodules/sha256/src/sha256.h"

namespace {

constexpr size_t BLOCK = 16;

// Time independent of where the digests differ, so that a caller who can submit files and time
// the answer learns nothing about the right digest.
bool digests_equal(const uint8_t *a, const uint8_t *b) {
    uint8_t difference = 0;
    for (size_t i = 0; i < SEALED_DIGEST_SIZE; ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

}  // namespace

SealedFile::SealedFile(ByteSource &file, const uint8_t key[32], Content content) {
    read(file, key, content);
}

SealedFile::SealedFile(std::span<const uint8_t> file, const uint8_t key[32]) {
    MemorySource source(file);
    read(source, key, Content::keep);
}

std::span<const uint8_t> SealedFile::content() const {
    assert(kept_);
    return plaintext_.bytes().subspan(SEALED_SIZE_FIELD_SIZE, content_size_);
}

void SealedFile::read(ByteSource &file, const uint8_t key[32], Content content) {
    const uint64_t file_size = file.size();
    if (file_size == 0) raise_check_failure("the sealed file is empty");
    if (!is_sealed_file_size(file_size))
        raise_check_failure("the file size (%s) is not that of a sealed file (48 plus a "
                            "multiple of 16)", byte_count(file_size).c_str());
    file.read(0, iv_.data(), SEALED_IV_SIZE);
    const uint64_t plaintext = file_size - SEALED_IV_SIZE - SEALED_DIGEST_SIZE;  // L

    // Decrypted and hashed a step at a time, each step while it is still in the cache: into the
    // kept plaintext when the content is wanted, else through one reused block.
    constexpr size_t STEP = size_t{1} << 20;
    std::vector<uint8_t> window(content == Content::drop ? STEP : 0);
    aes256_context aes;
    const WipeOnExit wipe_aes(aes);  // no key schedule left behind
    aes256_set_key(&aes, key);
    aes256_set_iv(&aes, iv_.data());
    sha256_context sha;
    sha256_init(&sha);
    uint8_t first[BLOCK], last[BLOCK];  // the size field's block and the fill's
    for (uint64_t done = 0; done < plaintext;) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(STEP, plaintext - done));
        uint8_t *const bytes = content == Content::keep ? plaintext_.room(step) : window.data();
        file.read(SEALED_IV_SIZE + done, bytes, step);
        aes256_decrypt_cbc(&aes, bytes, step);
        sha256_update(&sha, bytes, step);
        if (done == 0) std::memcpy(first, bytes, BLOCK);
        done += step;
        if (done == plaintext) std::memcpy(last, bytes + step - BLOCK, BLOCK);
        if (content == Content::keep) plaintext_.append(step);
    }
    uint8_t stored[SEALED_DIGEST_SIZE], digest[SEALED_DIGEST_SIZE];
    file.read(SEALED_IV_SIZE + plaintext, stored, SEALED_DIGEST_SIZE);
    aes256_decrypt_cbc(&aes, stored, SEALED_DIGEST_SIZE);
    sha256_final(&sha, digest);

    const uint64_t size = load_le32(first);
    const bool size_fits = size <= plaintext - SEALED_SIZE_FIELD_SIZE;
    if (!digests_equal(digest, stored)) {
        if (!size_fits) raise_check_failure("wrong key or corrupted file");
        raise_check_failure("SHA-256 digest mismatch (corrupted file)");
    }
    if (!size_fits || sealed_plain_size(size) != plaintext)
        raise_check_failure("the size field (%s) does not match the plaintext (%s)",
                            byte_count(size).c_str(), byte_count(plaintext).c_str());
    // The fill lies within the last block: L is the size field and content rounded up to one.
    const uint64_t fill = SEALED_SIZE_FIELD_SIZE + size;
    for (uint64_t i = fill; i < plaintext; ++i)
        if (last[i - (plaintext - BLOCK)] != SEALED_FILL)
            raise_check_failure("fill byte %llu is not FFh", static_cast<unsigned long long>(i - fill));
    content_size_ = size;
    kept_ = content == Content::keep;
}
