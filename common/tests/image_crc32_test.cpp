// The image CRC-32 against independent truths: the standard's check value and zlib's crc32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>

#include "common/image_crc32.h"
#include "testsupport/file_bytes.h"

namespace {

using testsupport::Bytes;

uint32_t zlib_crc(const uint8_t *data, size_t length) {
    // The cast to uInt loses nothing here, as lengths stop at 300; the seed 0 matches the 0 passed
    // to image_crc32.
    return uint32_t(crc32(0, data, uInt(length)));
}

TEST(ImageCrc32, CheckValueOfTheStandard) {
    const char *digits = "123456789";
    EXPECT_EQ(image_crc32(reinterpret_cast<const uint8_t *>(digits), 9, 0), 0xCBF43926u);
    // With no bytes to read, the CRC passed in comes back unchanged, even with a null pointer.
    EXPECT_EQ(image_crc32(nullptr, 0, 0x12345678), 0x12345678u);
}

TEST(ImageCrc32, EqualsZlibAtEveryLengthAndSplit) {
    const Bytes data = testsupport::pseudo_random_bytes(300, 7);
    for (size_t length = 0; length <= data.size(); ++length) {
        const uint32_t whole = image_crc32(data.data(), length, 0);
        ASSERT_EQ(whole, zlib_crc(data.data(), length)) << "length " << length;
        // The step grows with the length: below 9 bytes each split is tried, while 300 bytes give
        // steps of 34, so 0, 34, up to 272.
        for (size_t split = 0; split <= length; split += 1 + length / 9) {
            const uint32_t first = image_crc32(data.data(), split, 0);
            ASSERT_EQ(image_crc32(data.data() + split, length - split, first), whole)
                << "length " << length << " split " << split;
        }
    }
}

}  // namespace
