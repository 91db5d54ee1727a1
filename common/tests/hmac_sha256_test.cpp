// HMAC-SHA256 and HKDF-SHA256: the test cases of RFC 4231 and RFC 5869, OpenSSL's libcrypto as
// an oracle on random inputs, streaming against one call, overlapping buffers and the wiping of
// the context.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/hmac_sha256.h"
#include "submodules/sha256/tests/sha256_test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Empty inputs go in as null pointers, the case the header allows.
const uint8_t *data_or_null(const Bytes &bytes) { return bytes.empty() ? nullptr : bytes.data(); }

// The terminating NUL of a literal is not part of the bytes.
Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// The single-call MAC that the streaming and overlap tests take as their reference; 32 bytes is
// the SHA-256 digest size.
Bytes mac_of(const Bytes &key, const Bytes &message) {
    Bytes mac(32);
    hmac_sha256(data_or_null(key), key.size(), data_or_null(message), message.size(), mac.data());
    return mac;
}

Bytes openssl_hmac(const Bytes &key, const Bytes &message) {
    Bytes mac(32);
    unsigned size = 0;
    static const uint8_t no_key = 0;  // libcrypto takes a null key as "the key set before", and fails
    HMAC(EVP_sha256(), key.empty() ? &no_key : key.data(), static_cast<int>(key.size()), message.data(),
         message.size(), mac.data(), &size);
    EXPECT_EQ(32u, size);
    return mac;
}

// HKDF through libcrypto: extract and expand when `salt_or_prk` is a salt, expand only otherwise.
Bytes openssl_hkdf(bool expand_only, const Bytes &salt_or_prk, const Bytes &ikm, const Bytes &info, size_t size) {
    Bytes out(size);
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    // The EVP calls report failure with 0 or a negative value, so each is tested with > 0. Once ok
    // is false, && keeps the later calls from running, also after a null context, and the single
    // check at the end reports it.
    bool ok = pctx != nullptr && EVP_PKEY_derive_init(pctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(pctx, EVP_sha256()) > 0;
    if (expand_only) {
        // The pseudorandom key goes in as the HKDF key and ikm is ignored; the caller passes it
        // empty.
        ok = ok && EVP_PKEY_CTX_set_hkdf_mode(pctx, EVP_PKEY_HKDEF_MODE_EXPAND_ONLY) > 0 &&
             EVP_PKEY_CTX_set1_hkdf_key(pctx, salt_or_prk.data(), static_cast<int>(salt_or_prk.size())) > 0;
    } else {
        // An empty salt is left unset, which RFC 5869 defines as 32 zero bytes. HMAC pads a short
        // key with zeros to its block size, so both sides extract with the same key.
        ok = ok && (salt_or_prk.empty() ||
                    EVP_PKEY_CTX_set1_hkdf_salt(pctx, salt_or_prk.data(), static_cast<int>(salt_or_prk.size())) > 0) &&
             EVP_PKEY_CTX_set1_hkdf_key(pctx, ikm.data(), static_cast<int>(ikm.size())) > 0;
    }
    // size goes in as the room in out and comes back as the bytes written, so comparing it with
    // out.size() catches a short result.
    ok = ok && (info.empty() || EVP_PKEY_CTX_add1_hkdf_info(pctx, info.data(), static_cast<int>(info.size())) > 0) &&
         EVP_PKEY_derive(pctx, out.data(), &size) > 0 && size == out.size();
    // Reached on failure as well; freeing a null context does nothing.
    EVP_PKEY_CTX_free(pctx);
    EXPECT_TRUE(ok) << "libcrypto refused the HKDF inputs";
    return out;
}

// RFC 4231 section 4, test cases 1 to 7. Case 5 publishes only the first 16 bytes of its MAC.
TEST(HmacSha256, Rfc4231TestCases) {
    const struct {
        const char *name;
        Bytes key, data;
        const char *mac;
    } cases[] = {
        {"RFC 4231 4.2 (case 1)", Bytes(20, 0x0b), text_bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 4.3 (case 2, key shorter than the MAC)", text_bytes("Jefe"),
         text_bytes("what do ya want for nothing?"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 4.4 (case 3)", Bytes(20, 0xaa), Bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"RFC 4231 4.5 (case 4)", hex_bytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"RFC 4231 4.6 (case 5, truncated to 128 bits)", Bytes(20, 0x0c), text_bytes("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b"},
        {"RFC 4231 4.7 (case 6, key longer than a block)", Bytes(131, 0xaa),
         text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"RFC 4231 4.8 (case 7, key and data longer than a block)", Bytes(131, 0xaa),
         text_bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
                    "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto &c : cases) {
        const std::string expected = c.mac;
        // Comparing as many hex digits as the table gives covers the truncated case 5, 32 digits
        // for 16 bytes, and the full 64 digits of the rest.
        EXPECT_EQ(expected, hex(mac_of(c.key, c.data)).substr(0, expected.size())) << c.name;
    }
}

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256): the key of the extract step, then the output
// of the expand step and of the single call.
TEST(HkdfSha256, Rfc5869TestCases) {
    // counting(0xb0, 80) runs from b0h to ffh, as b0h + 79 = ffh, so no sequence in the table
    // wraps.
    auto counting = [](uint8_t from, size_t count) {
        Bytes out(count);
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(from + i);
        return out;
    };
    const struct {
        const char *name;
        Bytes ikm, salt, info;
        const char *prk, *okm;
    } cases[] = {
        {"RFC 5869 A.1 (case 1)", Bytes(22, 0x0b), counting(0x00, 13), counting(0xf0, 10),
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"RFC 5869 A.2 (case 2, longer inputs and output)", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80),
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2"
         "f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"RFC 5869 A.3 (case 3, no salt, no info)", Bytes(22, 0x0b), Bytes{}, Bytes{},
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto &c : cases) {
        // Two hex digits make a byte: the 84 digits of case 1 ask for 42 bytes, one full block of
        // 32 and 10 bytes of the next.
        Bytes prk(32), okm(std::strlen(c.okm) / 2), one_call(okm.size());
        hkdf_sha256_extract(data_or_null(c.salt), c.salt.size(), c.ikm.data(), c.ikm.size(), prk.data());
        EXPECT_EQ(c.prk, hex(prk)) << c.name;
        // Works from the prk just computed, so a wrong extract step shows up in this check as
        // well.
        hkdf_sha256_expand(prk.data(), data_or_null(c.info), c.info.size(), okm.data(), okm.size());
        EXPECT_EQ(c.okm, hex(okm)) << c.name;
        hkdf_sha256(data_or_null(c.salt), c.salt.size(), c.ikm.data(), c.ikm.size(), data_or_null(c.info),
                    c.info.size(), one_call.data(), one_call.size());
        EXPECT_EQ(c.okm, hex(one_call)) << c.name;
    }
}

// A message cut at every point, with empty pieces around the cut, and fed byte by byte.
TEST(HmacSha256, StreamingEqualsOneCallAtEverySplitPoint) {
    // The fixed seed makes a failure repeatable. 200 bytes span three whole 64-byte blocks and 8
    // bytes more, so the splits fall on block boundaries and at every offset inside a block.
    std::mt19937 rng(2104);
    const Bytes key = random_bytes(rng, 40), message = random_bytes(rng, 200);
    const Bytes expected = mac_of(key, message);
    // The pieces must add up to the message size: a smaller sum gives the MAC of a prefix, a
    // larger one reads past the message.
    auto streamed = [&](const std::vector<size_t> &pieces) {
        hmac_sha256_context ctx;
        hmac_sha256_init(&ctx, key.data(), key.size());
        size_t at = 0;
        for (size_t piece : pieces) {
            // An empty piece is passed as null, so update must take a null pointer with size 0 at
            // the start, in the middle and at the end.
            hmac_sha256_update(&ctx, piece == 0 ? nullptr : message.data() + at, piece);
            at += piece;
        }
        Bytes mac(32);
        hmac_sha256_final(&ctx, mac.data());
        return mac;
    };
    // Runs up to the size itself, so the first and last splits put the whole message on one side.
    for (size_t split = 0; split <= message.size(); ++split) {
        ASSERT_EQ(expected, streamed({0, split, 0, message.size() - split, 0})) << "split at " << split;
    }
    // Parentheses matter here: they make 200 pieces of 1 byte, where braces would make the two
    // pieces 200 and 1.
    EXPECT_EQ(expected, streamed(std::vector<size_t>(message.size(), 1)));
}

// Key sizes on both sides of the 64-byte block (hashed above it, padded below), the empty key
// and message included, with messages in random pieces.
TEST(HmacSha256, MatchesOpensslOnRandomKeysAndMessages) {
    std::mt19937 rng(4231);
    const size_t key_sizes[] = {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 300};
    for (size_t key_size : key_sizes) {
        for (int trial = 0; trial < 8; ++trial) {
            // Trial 0 takes the empty message, for which the loop below does not run and final
            // follows init directly.
            const Bytes key = random_bytes(rng, key_size), message = random_bytes(rng, trial == 0 ? 0 : rng() % 3000);
            hmac_sha256_context ctx;
            hmac_sha256_init(&ctx, data_or_null(key), key.size());
            for (size_t at = 0; at < message.size();) {
                // About a third of the pieces are 0 to 3 whole blocks, the rest 0 to 149 bytes,
                // cut to what is left. A piece of 0 does not advance at, and the loop draws again.
                const size_t n = std::min<size_t>(message.size() - at, rng() % 3 == 0 ? 64 * (rng() % 4) : rng() % 150);
                hmac_sha256_update(&ctx, message.data() + at, n);
                at += n;
            }
            Bytes mac(32);
            hmac_sha256_final(&ctx, mac.data());
            ASSERT_EQ(hex(openssl_hmac(key, message)), hex(mac))
                << key_size << "-byte key, " << message.size() << "-byte message";
        }
    }
}

// Output sizes at and around whole blocks up to the largest allowed; salts and infos sometimes
// empty. The single call against extract-and-expand, the expand step against expand-only.
TEST(HkdfSha256, MatchesOpensslOnRandomInputs) {
    std::mt19937 rng(5869);
    // HKDF counts its blocks in one byte, which limits it to 255 blocks of 32 bytes, 8160 in all;
    // 8159 leaves the last block one byte short.
    const size_t sizes[] = {1, 16, 31, 32, 33, 64, 100, 8159, HKDF_SHA256_MAX_OUTPUT};
    for (size_t size : sizes) {
        for (int trial = 0; trial < 4; ++trial) {
            // Trial 0 has no salt and trial 1 no info; ikm has at least one byte. prk is drawn at
            // random and not extracted from salt and ikm, so the expand step is checked on its
            // own.
            const Bytes salt = random_bytes(rng, trial == 0 ? 0 : rng() % 100), ikm = random_bytes(rng, 1 + rng() % 100),
                        info = random_bytes(rng, trial == 1 ? 0 : rng() % 200), prk = random_bytes(rng, 32);
            const std::string where = std::to_string(size) + " bytes, trial " + std::to_string(trial);
            Bytes okm(size);
            hkdf_sha256(data_or_null(salt), salt.size(), ikm.data(), ikm.size(), data_or_null(info), info.size(),
                        okm.data(), okm.size());
            ASSERT_EQ(hex(openssl_hkdf(false, salt, ikm, info, size)), hex(okm)) << where;
            hkdf_sha256_expand(prk.data(), data_or_null(info), info.size(), okm.data(), okm.size());
            ASSERT_EQ(hex(openssl_hkdf(true, prk, {}, info, size)), hex(okm)) << where;
        }
    }
}

// Each output written over the inputs the header lets it overlap gives what separate buffers give.
TEST(HkdfSha256, OutputsMayOverwriteTheirInputs) {
    std::mt19937 rng(32);
    const Bytes key = random_bytes(rng, 32), message = random_bytes(rng, 100), info = random_bytes(rng, 20);

    // The key is as long as the MAC, so the buffer is replaced whole; in the message case below
    // only the first 32 of 100 bytes are.
    Bytes buffer = key;
    hmac_sha256(buffer.data(), buffer.size(), message.data(), message.size(), buffer.data());
    EXPECT_EQ(mac_of(key, message), buffer) << "MAC over its key";
    buffer = message;
    hmac_sha256(key.data(), key.size(), buffer.data(), buffer.size(), buffer.data());
    EXPECT_EQ(hex(mac_of(key, message)), hex(buffer.data(), 32)) << "MAC over its message";

    Bytes prk(32);
    hkdf_sha256_extract(key.data(), key.size(), message.data(), message.size(), prk.data());
    buffer = message;
    // key serves as the salt here and message as the input key material.
    hkdf_sha256_extract(key.data(), key.size(), buffer.data(), buffer.size(), buffer.data());
    EXPECT_EQ(hex(prk), hex(buffer.data(), 32)) << "extract over its input key material";

    Bytes okm(100);
    hkdf_sha256_expand(prk.data(), info.data(), info.size(), okm.data(), okm.size());
    buffer = prk;
    // Growing to 100 bytes keeps the key in the first 32. The output takes four blocks, 3 * 32 +
    // 4, and the first of them replaces the key that the other three still need, so the expand
    // step must take up the key before it writes.
    buffer.resize(100);
    hkdf_sha256_expand(buffer.data(), info.data(), info.size(), buffer.data(), buffer.size());
    EXPECT_EQ(okm, buffer) << "expand over its key";

    hkdf_sha256(key.data(), key.size(), message.data(), message.size(), info.data(), info.size(), okm.data(), 100);
    buffer = message;
    hkdf_sha256(key.data(), key.size(), buffer.data(), buffer.size(), info.data(), info.size(), buffer.data(), 100);
    EXPECT_EQ(okm, buffer) << "one call over its input key material";
}

// No key material stays behind in a finished or abandoned context, and a wiped context can be
// keyed again.
TEST(HmacSha256, FinalAndWipeLeaveAZeroContext) {
    // Compared over the whole object, padding included, so every byte must be 0.
    const Bytes zero(sizeof(hmac_sha256_context), 0);
    auto bytes_of = [](const hmac_sha256_context &ctx) {
        const auto *p = reinterpret_cast<const uint8_t *>(&ctx);
        return Bytes(p, p + sizeof ctx);
    };
    const Bytes key(32, 0x5a), message = text_bytes("a message");
    hmac_sha256_context ctx;
    hmac_sha256_init(&ctx, key.data(), key.size());
    hmac_sha256_update(&ctx, message.data(), message.size());
    Bytes mac(32);
    hmac_sha256_final(&ctx, mac.data());
    EXPECT_EQ(zero, bytes_of(ctx)) << "after final";

    hmac_sha256_init(&ctx, key.data(), key.size());
    // Three bytes are fewer than a block, so the context is abandoned with input still pending.
    hmac_sha256_update(&ctx, message.data(), 3);
    hmac_sha256_wipe(&ctx);
    EXPECT_EQ(zero, bytes_of(ctx)) << "after wipe";

    hmac_sha256_init(&ctx, key.data(), key.size());
    hmac_sha256_update(&ctx, message.data(), message.size());
    Bytes again(32);
    hmac_sha256_final(&ctx, again.data());
    // Equal to the first MAC only if nothing of the abandoned message carried over.
    EXPECT_EQ(mac, again);
}

// The statement runs in a child process, whose abort leaves the test program alive, and its error
// output is matched against the pattern. That pattern is the text of a failed assert, so the test
// depends on a build without NDEBUG. The output buffer is one byte over the limit, and no info is
// passed as null with size 0.
TEST(HkdfSha256DeathTest, OutputAboveTheLimitAborts) {
    EXPECT_DEATH(
        {
            static uint8_t okm[HKDF_SHA256_MAX_OUTPUT + 1];
            const uint8_t prk[32] = {};
            hkdf_sha256_expand(prk, nullptr, 0, okm, sizeof okm);
        },
        "hmac_sha256\\.cpp:[0-9]+: .*hkdf_sha256_expand.*Assertion `okm_size <= HKDF_SHA256_MAX_OUTPUT' failed");
}

}  // namespace
