// The published examples of FIPS-197 (Appendix C.3) and NIST SP 800-38A (F.2.5, F.2.6).
#include <gtest/gtest.h>

#include <cstring>

#include "aes256_impls.h"

namespace {

// Checks the implementations against fixed published answers, which makes these tests independent
// of libcrypto and of random data. The block test also looks into the context to pin down how the
// key fields move; the two CBC tests push four blocks through one call and then check the chain.
// Each test sets up its own context, as the fixture only decides whether to skip.
class Aes256Vectors : public testing::TestWithParam<Aes256Impl> {
protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << "processor lacks the instructions";
    }
};

// FIPS-197 C.3: one block, and the last round key of the listed key schedule.
TEST_P(Aes256Vectors, Fips197AppendixC3) {
    const auto key = hex_bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const auto plain = hex_bytes("00112233445566778899aabbccddeeff");
    const auto cipher = hex_bytes("8ea2b7ca516745bfeafc49904b496089");
    const auto round_key_14 = hex_bytes("24fc79ccbf0979e9371ac23c6d68de36");

    aes256_context ctx;
    aes256_set_key(&ctx, key.data());
    EXPECT_EQ(0, std::memcmp(ctx.cipher_key, key.data(), 32));
    // AES-256 has 14 rounds, so the key schedule ends with round key 14, which must fill the first
    // 16 bytes of final_key.
    EXPECT_EQ(0, std::memcmp(ctx.final_key, round_key_14.data(), 16));

    uint8_t block[16];
    std::memcpy(block, plain.data(), 16);
    GetParam().encrypt_block(&ctx, block);
    EXPECT_EQ(0, std::memcmp(block, cipher.data(), 16));
    // Encrypting leaves work_key at the end of the key schedule, and the decryption below must
    // bring it back to the cipher key.
    EXPECT_EQ(0, std::memcmp(ctx.work_key, ctx.final_key, 32));

    GetParam().decrypt_block(&ctx, block);
    EXPECT_EQ(0, std::memcmp(block, plain.data(), 16));
    EXPECT_EQ(0, std::memcmp(ctx.work_key, ctx.cipher_key, 32));
}

// SP 800-38A F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt) share key, IV and blocks.
const char *const sp800_38a_key = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char *const sp800_38a_iv = "000102030405060708090a0b0c0d0e0f";
const char *const sp800_38a_plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char *const sp800_38a_cipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

TEST_P(Aes256Vectors, Sp800_38a_F25_Encrypt) {
    aes256_context ctx;
    aes256_set_key(&ctx, hex_bytes(sp800_38a_key).data());
    aes256_set_iv(&ctx, hex_bytes(sp800_38a_iv).data());
    auto buffer = hex_bytes(sp800_38a_plain);
    GetParam().encrypt_cbc(&ctx, buffer.data(), buffer.size());
    EXPECT_EQ(hex_bytes(sp800_38a_cipher), buffer);
    // The message is 64 bytes, so its last ciphertext block starts at 48.
    EXPECT_EQ(0, std::memcmp(ctx.iv, buffer.data() + 48, 16));
}

TEST_P(Aes256Vectors, Sp800_38a_F26_Decrypt) {
    aes256_context ctx;
    aes256_set_key(&ctx, hex_bytes(sp800_38a_key).data());
    aes256_set_iv(&ctx, hex_bytes(sp800_38a_iv).data());
    auto buffer = hex_bytes(sp800_38a_cipher);
    GetParam().decrypt_cbc(&ctx, buffer.data(), buffer.size());
    EXPECT_EQ(hex_bytes(sp800_38a_plain), buffer);
    // The buffer holds plaintext by now, so the expected chain value is taken from the ciphertext
    // constant.
    EXPECT_EQ(0, std::memcmp(ctx.iv, hex_bytes(sp800_38a_cipher).data() + 48, 16));
}

INSTANTIATE_TEST_SUITE_P(All, Aes256Vectors, testing::ValuesIn(aes256_impls), aes256_impl_name);

}  // namespace
