// The sealed-file reader against files built independently (reference_images.h).
#include <gtest/gtest.h>

#include <string>

#include "common/raise_error.h"
#include "flashcheck/sealed_reader.h"
#include "reference_images.h"
#include "testsupport/file_bytes.h"

using reference::Bytes;

namespace {

// Returns the failure message, or an empty string if the file is accepted. `file` is a copy
// because the reader decrypts in place, so a caller can pass the same bytes again. Only
// CheckFailure is caught; another exception fails the test.
std::string check(Bytes file, const uint8_t *key = reference::KEY) {
    try {
        SealedFile sealed(file, key);
    } catch (const CheckFailure &failure) {
        return failure.what();
    }
    return "";
}

}  // namespace

TEST(SealedReader, GivesBackTheContent) {
    // The sizes sit on both sides of a block edge: with the 4-byte size field, 12 and 28 fill
    // their blocks exactly, while 13 spills into a second one.
    for (size_t size : {0, 1, 11, 12, 13, 27, 28, 1000}) {
        SCOPED_TRACE(size);
        const Bytes content = testsupport::pseudo_random_bytes(size, size);
        const Bytes file = reference::sealed_file(content);
        EXPECT_EQ(file.size(), ((size + 19) & ~size_t{15}) + 48);
        Bytes work = file;  // decrypted in place
        SealedFile sealed(work, reference::KEY);
        EXPECT_EQ(Bytes(sealed.content().begin(), sealed.content().end()), content);
        EXPECT_EQ(Bytes(sealed.iv().begin(), sealed.iv().end()), Bytes(file.begin(), file.begin() + 16));
    }
}

TEST(SealedReader, NamesEachFault) {
    const Bytes content = testsupport::pseudo_random_bytes(40, 7);
    const Bytes good = reference::sealed_file(content);
    auto flipped = [&](size_t at) {
        Bytes bad = good;
        bad[at] ^= 0x01;
        return bad;
    };
    EXPECT_EQ(check({}), "the sealed file is empty");
    // 40 bytes of content make 48 of plaintext and a 96-byte file, so one byte less is 95.
    EXPECT_EQ(check(Bytes(good.begin(), good.end() - 1)),
              "the file size (95 bytes) is not that of a sealed file (48 plus a multiple of 16)");
    // 48 bytes is only an IV and a digest. At least one plaintext block is needed, as even empty
    // content has a size field.
    EXPECT_EQ(check(Bytes(48, 0)),
              "the file size (48 bytes) is not that of a sealed file (48 plus a multiple of 16)");
    EXPECT_EQ(check(good, reference::OTHER_KEY), "wrong key or corrupted file");
    // The last block holds the digest's second half; the block before it, content and digest.
    EXPECT_EQ(check(flipped(good.size() - 1)), "SHA-256 digest mismatch (corrupted file)");
    // Offset 56 of 96 lies in the last plaintext block. The first block, with the size field,
    // still decrypts correctly, so the digest is what reports the damage and not the size check.
    EXPECT_EQ(check(flipped(good.size() - 40)), "SHA-256 digest mismatch (corrupted file)");
    // Cut by one block: the size field no longer fits what is left.
    EXPECT_EQ(check(Bytes(good.begin(), good.end() - 16)), "wrong key or corrupted file");
}

TEST(SealedReader, ChecksSizeFieldAndFillUnderAGoodDigest) {
    const Bytes content = testsupport::pseudo_random_bytes(13, 1);  // 15 fill bytes
    // The hook runs before the digest is computed, so only the size check can object. A size of 40
    // would need 48 bytes of plaintext and a size of 1 only 16; neither is 32.
    EXPECT_EQ(check(reference::sealed_file(content, reference::KEY, [](Bytes &p) { p[0] = 40; })),
              "the size field (40 bytes) does not match the plaintext (32 bytes)");
    EXPECT_EQ(check(reference::sealed_file(content, reference::KEY, [](Bytes &p) { p[0] = 1; })),
              "the size field (1 byte) does not match the plaintext (32 bytes)");
    // Size field and content take bytes 0 to 16, so fill starts at 17 and byte 31 is fill byte 14,
    // counted from zero.
    EXPECT_EQ(check(reference::sealed_file(content, reference::KEY, [](Bytes &p) { p[31] = 0; })),
              "fill byte 14 is not FFh");
}
