// hash_encrypt_cbc against the two calls it stands for: buffer and every context field.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sealfile/hash_encrypt.h"
#include "submodules/sha256/tests/sha256_test_helpers.h"

namespace {

// Random lengths in random pieces of whole AES blocks, so the hash is sometimes at a 64-byte
// boundary (the one-pass loop) and sometimes in the middle of a block (the two calls).
TEST(HashEncrypt, EqualsHashingThenEncrypting) {
    std::mt19937 rng(2026);
    for (int trial = 0; trial < 40; ++trial) {
        const auto key = random_bytes(rng, 32), iv = random_bytes(rng, 16);
        auto fused = random_bytes(rng, 16 * (rng() % 300));
        auto separate = fused;
        sha256_context sha_fused, sha_separate;
        aes256_context aes_fused, aes_separate;
        std::memset(&aes_fused, 0, sizeof aes_fused);
        sha256_init(&sha_fused);
        aes256_set_key(&aes_fused, key.data());
        aes256_set_iv(&aes_fused, iv.data());
        sha256_init(&sha_separate);
        aes_separate = aes_fused;

        size_t at = 0;
        while (at < fused.size()) {
            const size_t n = std::min<size_t>(fused.size() - at, 16 * (rng() % 3 == 0 ? rng() % 4 : rng() % 40));
            hash_encrypt_cbc(&sha_fused, &aes_fused, fused.data() + at, n);
            sha256_update(&sha_separate, separate.data() + at, n);
            aes256_encrypt_cbc(&aes_separate, separate.data() + at, n);
            at += n;
            const std::string where = "trial " + std::to_string(trial) + " at " + std::to_string(at);
            ASSERT_EQ(separate, fused) << where;
            ASSERT_EQ(0, std::memcmp(&aes_separate, &aes_fused, sizeof aes_fused)) << where;
            expect_same_context(sha_separate, sha_fused, where);
        }
        uint8_t a[32], b[32];
        sha256_final(&sha_fused, a);
        sha256_final(&sha_separate, b);
        EXPECT_EQ(0, std::memcmp(a, b, 32));
    }
}

TEST(HashEncryptDeathTest, SizeNotAMultipleOf16Aborts) {
    EXPECT_DEATH(
        {
            sha256_context sha;
            aes256_context aes{};
            uint8_t buffer[32] = {};
            sha256_init(&sha);
            hash_encrypt_cbc(&sha, &aes, buffer, 17);
        },
        "hash_encrypt\\.cpp:[0-9]+: .*hash_encrypt_cbc.*Assertion `\\(size & 0xF\\) == 0' failed");
}

}  // namespace
