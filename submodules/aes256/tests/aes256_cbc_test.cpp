// CBC chaining rules, OpenSSL's libcrypto as an oracle on random inputs, the two implementations
// against each other, and the size assertion.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <csignal>
#include <cstring>
#include <random>
#include <unistd.h>

#include "aes256_impls.h"

namespace {

// Runs the CBC entries through a fixture parameterized over the implementation table, so a
// property is tested on the rows in turn. Buffers are processed in place, and ctx_.iv carries the
// chain from call to call, so a test that starts a message again or turns from encrypting to
// decrypting must first set the IV back. Expected bytes come from libcrypto, from the other
// implementation or from the original input. The generators have fixed seeds, so a failing trial
// can be repeated. The size assertion is tested in a child process, whose abort handler answers
// through standard error and the exit code.
std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> out(n);
    for (auto &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Cuts `size` bytes into consecutive pieces of 0 to 7 whole blocks, so that calls start and end
// at varied block boundaries and some calls are empty.
std::vector<size_t> random_block_pieces(std::mt19937 &rng, size_t size) {
    std::vector<size_t> pieces;
    size_t blocks = size / 16;
    while (blocks > 0) {
        // Capping at the blocks left makes the pieces add up to the whole buffer: 80 bytes with
        // draws 3, 0 and 6 give pieces of 48, 0 and 32.
        const size_t n = std::min<size_t>(blocks, rng() % 8);  // 0 gives an empty call
        pieces.push_back(16 * n);
        blocks -= n;
    }
    return pieces;
}

// The key must hold 32 bytes and the IV 16, because libcrypto reads them through bare pointers,
// and the input must be whole blocks, or the final call fails.
std::vector<uint8_t> openssl_cbc(bool encrypt, const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                                 const std::vector<uint8_t> &in) {
    EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(evp, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
    // With padding on, encrypting 64 bytes would give 80, and decrypting would try to strip
    // padding that the tests never add.
    EVP_CIPHER_CTX_set_padding(evp, 0);
    // The spare block meets libcrypto's general rule for output room and gives it a real buffer
    // even when the input is empty; the resize below trims it.
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(evp, out.data(), &n, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(evp, out.data() + n, &m));
    EVP_CIPHER_CTX_free(evp);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// googletest builds a new fixture object per test, so rng_ restarts from its seed and no context
// state leaks from one test to the next.
class Aes256Cbc : public testing::TestWithParam<Aes256Impl> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so unsupported instructions are
        // never reached.
        if (!GetParam().available()) GTEST_SKIP() << "processor lacks the instructions";
        key_ = random_bytes(rng_, 32);
        iv_ = random_bytes(rng_, 16);
        aes256_set_key(&ctx_, key_.data());
        aes256_set_iv(&ctx_, iv_.data());
    }
    void encrypt(std::vector<uint8_t> &buf, size_t from, size_t n) { GetParam().encrypt_cbc(&ctx_, buf.data() + from, n); }
    void decrypt(std::vector<uint8_t> &buf, size_t from, size_t n) { GetParam().decrypt_cbc(&ctx_, buf.data() + from, n); }

    std::mt19937 rng_{20261217};
    std::vector<uint8_t> key_, iv_;
    // Zeroed at the start because setting key and IV does not write work_key, which would
    // otherwise hold indeterminate bytes.
    aes256_context ctx_{};
};

// Random keys, IVs and lengths, each direction cut into random pieces, against libcrypto.
TEST_P(Aes256Cbc, MatchesOpensslInRandomPieces) {
    for (int trial = 0; trial < 40; ++trial) {
        key_ = random_bytes(rng_, 32);
        iv_ = random_bytes(rng_, 16);
        // Lengths run from 0 to 256 blocks, that is up to 4096 bytes, so empty messages are drawn
        // too.
        const auto plain = random_bytes(rng_, 16 * (rng_() % 257));
        const auto expected = openssl_cbc(true, key_, iv_, plain);

        aes256_set_iv(&ctx_, iv_.data());  // either order of key and IV works
        aes256_set_key(&ctx_, key_.data());
        auto buffer = plain;
        size_t at = 0;
        for (size_t piece : random_block_pieces(rng_, buffer.size())) {
            encrypt(buffer, at, piece);
            at += piece;
        }
        ASSERT_EQ(expected, buffer) << "trial " << trial << ", " << plain.size() << " bytes";
        // In both directions the chain ends on the last ciphertext block, or stays at the IV when
        // there was no data. The pointer goes into expected, not buffer, because decryption
        // overwrites buffer.
        const uint8_t *last = plain.empty() ? iv_.data() : expected.data() + expected.size() - 16;
        EXPECT_EQ(0, std::memcmp(ctx_.iv, last, 16));

        // Encryption left the last ciphertext block in the chain; without this reset the first
        // decrypted block would come out wrong.
        aes256_set_iv(&ctx_, iv_.data());
        at = 0;
        for (size_t piece : random_block_pieces(rng_, buffer.size())) {
            decrypt(buffer, at, piece);
            at += piece;
        }
        ASSERT_EQ(plain, buffer) << "trial " << trial;
        EXPECT_EQ(0, std::memcmp(ctx_.iv, last, 16));
        // Neither side comes from the code under test: this checks that the oracle undoes its own
        // encryption.
        EXPECT_EQ(plain, openssl_cbc(false, key_, iv_, expected));
    }
}

TEST_P(Aes256Cbc, OneCallEqualsSeveral) {
    const auto plain = random_bytes(rng_, 64);
    auto whole = plain;
    encrypt(whole, 0, 64);

    aes256_set_iv(&ctx_, iv_.data());
    auto split = plain;
    encrypt(split, 0, 16);
    encrypt(split, 16, 48);
    EXPECT_EQ(whole, split);
    uint8_t iv[16];
    aes256_get_iv(&ctx_, iv);
    EXPECT_EQ(0, std::memcmp(iv, whole.data() + 48, 16));

    // Both splits add up to the 64 bytes of whole. The chain must end on its fourth ciphertext
    // block at offset 48, not on decrypted text.
    for (const auto &pieces : std::vector<std::vector<size_t>>{{16, 16, 16, 16}, {48, 16}}) {
        aes256_set_iv(&ctx_, iv_.data());
        auto buffer = whole;
        size_t at = 0;
        for (size_t piece : pieces) {
            decrypt(buffer, at, piece);
            at += piece;
        }
        EXPECT_EQ(plain, buffer);
        aes256_get_iv(&ctx_, iv);
        EXPECT_EQ(0, std::memcmp(iv, whole.data() + 48, 16));
    }
}

TEST_P(Aes256Cbc, SizeZeroChangesNothing) {
    GetParam().encrypt_block(&ctx_, random_bytes(rng_, 16).data());  // a defined work_key
    const aes256_context before = ctx_;
    auto buffer = random_bytes(rng_, 16);
    const auto original = buffer;
    encrypt(buffer, 0, 0);
    decrypt(buffer, 0, 0);
    EXPECT_EQ(original, buffer);
    EXPECT_EQ(0, std::memcmp(&before, &ctx_, sizeof ctx_));
}

TEST_P(Aes256Cbc, BlockOperationsLeaveTheChainAlone) {
    auto block = random_bytes(rng_, 16);
    const auto original = block;
    GetParam().encrypt_block(&ctx_, block.data());
    EXPECT_EQ(0, std::memcmp(ctx_.iv, iv_.data(), 16));
    // CBC XORs the first block with the IV, so one block under a zero IV equals the bare block
    // cipher, and the CBC oracle can check encrypt_block.
    EXPECT_EQ(openssl_cbc(true, key_, std::vector<uint8_t>(16, 0), original), block);
    GetParam().decrypt_block(&ctx_, block.data());
    EXPECT_EQ(original, block);
    EXPECT_EQ(0, std::memcmp(ctx_.iv, iv_.data(), 16));
}

INSTANTIATE_TEST_SUITE_P(All, Aes256Cbc, testing::ValuesIn(aes256_impls), aes256_impl_name);

TEST(Aes256Context, KeyAndIvAccessors) {
    std::mt19937 rng(7);
    const auto key = random_bytes(rng, 32), iv = random_bytes(rng, 16), other_key = random_bytes(rng, 32);
    aes256_context ctx;
    // The fill pattern makes untouched bytes recognisable: the null IV must replace it with zeros,
    // and work_key must still show it at the end.
    std::memset(&ctx, 0xA5, sizeof ctx);

    aes256_set_iv(&ctx, nullptr);
    uint8_t out[32];
    aes256_get_iv(&ctx, out);
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(out, out + 16));

    aes256_set_iv(&ctx, iv.data());
    aes256_set_key(&ctx, key.data());
    aes256_set_key(&ctx, other_key.data());  // a new key keeps the chain
    aes256_get_iv(&ctx, out);
    EXPECT_EQ(iv, std::vector<uint8_t>(out, out + 16));
    aes256_get_key(&ctx, out);
    EXPECT_EQ(other_key, std::vector<uint8_t>(out, out + 32));
    EXPECT_EQ(std::vector<uint8_t>(32, 0xA5), std::vector<uint8_t>(ctx.work_key, ctx.work_key + 32));
}

// Random keys, IVs, lengths and splits through both implementations side by side: every buffer
// and every context field after every call must agree.
TEST(Aes256Implementations, AgreeOnEveryFieldAfterEveryCall) {
    if (!aes256_ni_supported()) GTEST_SKIP() << "processor lacks the instructions";
    std::mt19937 rng(99);
    for (int trial = 0; trial < 40; ++trial) {
        aes256_context portable, ni;
        // The comparisons below cover the whole struct, so fields that the setters leave alone
        // need defined bytes as well.
        std::memset(&portable, 0, sizeof portable);
        const auto key = random_bytes(rng, 32), iv = random_bytes(rng, 16);
        aes256_set_key(&portable, key.data());
        aes256_set_iv(&portable, iv.data());
        ni = portable;
        auto a = random_bytes(rng, 16 * (rng() % 40));
        auto b = a;
        // Odd trials decrypt random bytes. Without padding any whole blocks are valid ciphertext,
        // so no encryption has to come first.
        const bool encrypting = trial % 2 == 0;
        size_t at = 0;
        for (size_t piece : random_block_pieces(rng, a.size())) {
            if (encrypting) {
                aes256_portable_encrypt_cbc(&portable, a.data() + at, piece);
                aes256_ni_encrypt_cbc(&ni, b.data() + at, piece);
            } else {
                aes256_portable_decrypt_cbc(&portable, a.data() + at, piece);
                aes256_ni_decrypt_cbc(&ni, b.data() + at, piece);
            }
            at += piece;
            // Comparing the entire buffers, not just the current piece, also catches a write
            // outside the piece by one side.
            ASSERT_EQ(a, b) << "trial " << trial;
            ASSERT_EQ(0, std::memcmp(&portable, &ni, sizeof ni)) << "trial " << trial;
        }
        // These calls continue on the contexts the CBC calls left behind, so they run even when
        // the random length was 0.
        uint8_t block_a[16] = {1, 2, 3}, block_b[16] = {1, 2, 3};
        aes256_portable_encrypt_block(&portable, block_a);
        aes256_ni_encrypt_block(&ni, block_b);
        ASSERT_EQ(0, std::memcmp(block_a, block_b, 16));
        ASSERT_EQ(0, std::memcmp(&portable, &ni, sizeof ni));
        aes256_portable_decrypt_block(&portable, block_a);
        aes256_ni_decrypt_block(&ni, block_b);
        ASSERT_EQ(0, std::memcmp(block_a, block_b, 16));
        ASSERT_EQ(0, std::memcmp(&portable, &ni, sizeof ni));
    }
}

// The size check must fire before anything is touched. The abort handler runs in the dying
// process and reports whether the buffer and the context still hold what they held before.
struct DeathWitness {
    aes256_context ctx, ctx_before;
    uint8_t buffer[32], buffer_before[32];
};
// A signal handler receives only the signal number, so it finds the data to compare through this
// global.
DeathWitness *witness;

// Uses write and _exit, which may be called in a signal handler. Returning instead would let abort
// end the process by signal, and the expected exit code 3 would not appear.
void report_unchanged(int) {
    const bool unchanged = std::memcmp(&witness->ctx, &witness->ctx_before, sizeof witness->ctx) == 0 &&
                           std::memcmp(witness->buffer, witness->buffer_before, 32) == 0;
    const char *text = unchanged ? "[buffer and context unchanged]\n" : "[changed]\n";
    (void)!write(2, text, std::strlen(text));
    _exit(3);
}

void misuse(void (*entry)(aes256_context *, uint8_t *, uint64_t)) {
    static DeathWitness w;
    witness = &w;
    std::memset(&w, 0x5C, sizeof w);
    aes256_set_key(&w.ctx, w.buffer);
    // The snapshots come after aes256_set_key, which changes the context, and before the handler
    // is installed, so a difference can only stem from the entry called below.
    w.ctx_before = w.ctx;
    std::memcpy(w.buffer_before, w.buffer, 32);
    std::signal(SIGABRT, report_unchanged);
    // 17 & 0xF is 1, so the size breaks the rule by one byte, yet still lies within the 32-byte
    // buffer. If the entry returned, the death test would fail because the child did not exit.
    entry(&w.ctx, w.buffer, 17);
}

// The pattern is matched against the child's standard error and fixes the order: first the
// assertion message naming the entry, then the handler's line.
TEST(Aes256DeathTest, SizeNotAMultipleOf16Aborts) {
    EXPECT_EXIT(misuse(aes256_encrypt_cbc), testing::ExitedWithCode(3),
                "aes256\\.cpp:[0-9]+: .*aes256_encrypt_cbc.*Assertion `\\(size & 0xF\\) == 0' failed"
                ".*\\[buffer and context unchanged\\]");
    EXPECT_EXIT(misuse(aes256_decrypt_cbc), testing::ExitedWithCode(3),
                "aes256\\.cpp:[0-9]+: .*aes256_decrypt_cbc.*Assertion `\\(size & 0xF\\) == 0' failed"
                ".*\\[buffer and context unchanged\\]");
}

}  // namespace
