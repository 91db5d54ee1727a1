// SHA-256: the examples of FIPS 180-4, OpenSSL's libcrypto as an oracle on random messages and
// pieces, the padding edges, and the two implementations against each other.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sha256_internal.h"
#include "sha256_test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool always() { return true; }

// A null compression function stands for the public entries.
struct Sha256Impl {
    const char *name;
    bool (*available)();
    sha256_compress_fn compress;

    void update(sha256_context *ctx, const uint8_t *data, uint64_t size) const {
        compress ? sha256_update_with(compress, ctx, data, size) : sha256_update(ctx, data, size);
    }
    void final(sha256_context *ctx, uint8_t digest[32]) const {
        compress ? sha256_final_with(compress, ctx, digest) : sha256_final(ctx, digest);
    }
};

void PrintTo(const Sha256Impl &impl, std::ostream *os) { *os << impl.name; }

const Sha256Impl impls[] = {
    {"public", always, nullptr},
    {"portable", always, sha256_portable_compress},
    {"shani", sha256_shani_supported, sha256_shani_compress},
};

std::string openssl_sha256(const Bytes &message) {
    uint8_t digest[32];
    SHA256(message.data(), message.size(), digest);
    return hex(digest, 32);
}

class Sha256 : public testing::TestWithParam<Sha256Impl> {
protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << "processor lacks the instructions";
    }

    // Hashes `message` in the given consecutive pieces (their sizes must add up to the message size).
    std::string digest_of(const Bytes &message, const std::vector<size_t> &pieces) {
        sha256_context ctx;
        sha256_init(&ctx);
        size_t at = 0;
        for (size_t piece : pieces) {
            GetParam().update(&ctx, message.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(message.size(), at);
        uint8_t digest[32];
        GetParam().final(&ctx, digest);
        return hex(digest, 32);
    }
    std::string digest_of(const Bytes &message) { return digest_of(message, {message.size()}); }

    std::mt19937 rng_{180};
};

// FIPS 180-4 examples (NIST's published SHA-256 example values).
TEST_P(Sha256, StandardExamples) {
    const struct {
        std::string message;
        const char *digest;
    } examples[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 448 bits
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",  // 896 bits
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &example : examples) {
        const Bytes message(example.message.begin(), example.message.end());
        EXPECT_EQ(example.digest, digest_of(message)) << message.size() << " bytes";
    }
}

// Every length from 0 to 200 covers the padding edges (55 bytes fit one block with the length,
// 56 to 63 need a second block, 64 and 65 start a new one) at several block counts.
TEST_P(Sha256, EveryLengthAroundThePaddingEdges) {
    const Bytes all = random_bytes(rng_, 200);
    for (size_t n = 0; n <= 200; ++n) {
        const Bytes message(all.begin(), all.begin() + static_cast<long>(n));
        ASSERT_EQ(openssl_sha256(message), digest_of(message)) << n << " bytes";
    }
}

TEST_P(Sha256, EverySplitPointAndEmptyPieces) {
    const Bytes message = random_bytes(rng_, 200);
    const std::string expected = openssl_sha256(message);
    for (size_t split = 0; split <= message.size(); ++split) {
        ASSERT_EQ(expected, digest_of(message, {0, split, 0, message.size() - split, 0})) << "split at " << split;
    }
    EXPECT_EQ(expected, digest_of(message, {64, 64, 64, 8}));  // pieces ending on block boundaries
    EXPECT_EQ(expected, digest_of(message, std::vector<size_t>(200, 1)));
}

TEST_P(Sha256, MatchesOpensslInRandomPieces) {
    for (int trial = 0; trial < 60; ++trial) {
        const Bytes message = random_bytes(rng_, rng_() % 4096);
        std::vector<size_t> pieces;
        for (size_t left = message.size(); left > 0;) {
            const size_t n = std::min<size_t>(left, rng_() % 3 == 0 ? 64 * (rng_() % 4) : rng_() % 150);
            pieces.push_back(n);
            left -= n;
        }
        ASSERT_EQ(openssl_sha256(message), digest_of(message, pieces)) << "trial " << trial;
    }
}

// The digest of the random bytes is written over those bytes.
TEST_P(Sha256, DigestOverTheMessage) {
    Bytes buffer = random_bytes(rng_, 64);
    const std::string expected = openssl_sha256(buffer);
    sha256_context ctx;
    sha256_init(&ctx);
    GetParam().update(&ctx, buffer.data(), 64);
    GetParam().final(&ctx, buffer.data());
    EXPECT_EQ(expected, hex(buffer.data(), 32));
}

INSTANTIATE_TEST_SUITE_P(All, Sha256, testing::ValuesIn(impls),
                         [](const testing::TestParamInfo<Sha256Impl> &info) { return std::string(info.param.name); });

// Whole blocks are compressed straight from the input, yet the context (`block` included) ends
// as if the bytes had been appended one at a time.
TEST(Sha256Context, PiecesLeaveTheContextOfByteByByte) {
    std::mt19937 rng(5);
    const Bytes message = random_bytes(rng, 1000);
    sha256_context pieces, bytes;
    sha256_init(&pieces);
    sha256_init(&bytes);
    size_t at = 0;
    while (at < message.size()) {
        const size_t n = std::min<size_t>(message.size() - at, rng() % 200);
        sha256_update(&pieces, message.data() + at, n);
        for (size_t i = 0; i < n; ++i) sha256_update(&bytes, message.data() + at + i, 1);
        at += n;
        expect_same_context(bytes, pieces, "after " + std::to_string(at) + " bytes");
        EXPECT_EQ(pieces.block + pieces.block_used, pieces.write_ptr);
        EXPECT_EQ(8 * (at - at % 64), pieces.bit_count);
    }
}

TEST(Sha256Context, InitKeepsTheBlockAndRestarts) {
    sha256_context ctx;
    std::memset(&ctx, 0x77, sizeof ctx);
    sha256_init(&ctx);
    EXPECT_EQ(ctx.block, ctx.write_ptr);
    EXPECT_EQ(0u, ctx.block_used);
    EXPECT_EQ(0u, ctx.bit_count);
    EXPECT_EQ(0x6a09e667u, ctx.state[0]);
    EXPECT_EQ(0x5be0cd19u, ctx.state[7]);
    EXPECT_EQ(Bytes(64, 0x77), Bytes(ctx.block, ctx.block + 64));
}

TEST(Sha256Implementations, AgreeOnEveryFieldAfterEveryCall) {
    if (!sha256_shani_supported()) GTEST_SKIP() << "processor lacks the instructions";
    std::mt19937 rng(77);
    for (int trial = 0; trial < 30; ++trial) {
        const Bytes message = random_bytes(rng, rng() % 3000);
        sha256_context portable, shani;
        sha256_init(&portable);
        sha256_init(&shani);
        size_t at = 0;
        while (at < message.size()) {
            const size_t n = std::min<size_t>(message.size() - at, rng() % 300);
            sha256_update_with(sha256_portable_compress, &portable, message.data() + at, n);
            sha256_update_with(sha256_shani_compress, &shani, message.data() + at, n);
            at += n;
            expect_same_context(portable, shani, "trial " + std::to_string(trial));
        }
        uint8_t a[32], b[32];
        sha256_final_with(sha256_portable_compress, &portable, a);
        sha256_final_with(sha256_shani_compress, &shani, b);
        EXPECT_EQ(hex(a, 32), hex(b, 32));
        expect_same_context(portable, shani, "after final");
    }
}

}  // namespace
