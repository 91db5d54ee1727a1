// The shared file formats: each record's bytes laid out by hand from the format's table, decoded
// to the record and encoded back to the same bytes, so that the packer (which encodes) and the
// checker (which decodes) cannot drift apart unnoticed; and the sealed file's size arithmetic.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "common/dfu_format.h"
#include "common/sealed_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <size_t N>
Bytes bytes_of(const uint8_t (&out)[N]) {
    return Bytes(out, out + N);
}

TEST(DfuFormatTest, ImageHeaderRoundTrip) {
    const Bytes stored = {0x78, 0x56, 0x34, 0x12,                          // image CRC
                          'F', 'W', '-', 'M', 'A', 'G', 'I', 'C',          // magic
                          0x10, 0x01,                                      // version 1.10
                          0x00, 0x01,                                      // format word
                          0x30, 0x02, 0x00, 0x80};                         // size
    ASSERT_EQ(IMAGE_HEADER_SIZE, stored.size());
    const ImageHeader header = decode_image_header(stored.data());
    EXPECT_EQ(0x12345678u, header.image_crc);
    EXPECT_EQ((std::array<char, 8>{'F', 'W', '-', 'M', 'A', 'G', 'I', 'C'}), header.magic);
    EXPECT_EQ(0x0110, header.version);
    EXPECT_EQ(IMAGE_FORMAT_WORD, header.format_word);
    EXPECT_EQ(0x80000230u, header.size);

    uint8_t encoded[IMAGE_HEADER_SIZE];
    encode_image_header(header, encoded);
    EXPECT_EQ(stored, bytes_of(encoded));
}

TEST(DfuFormatTest, ImageDescriptorRoundTrip) {
    Bytes stored(16);
    for (size_t i = 0; i < 16; ++i) stored[i] = uint8_t(0xA0 + i);  // filler
    const Bytes fields = {0x30, 0x02, 0x00, 0x80,   // size
                          0xEF, 0xCD, 0xAB, 0x89,   // header CRC
                          0xF0, 0xFF,               // chunk size
                          0x01, 0x00,               // flags: compressed
                          0x04, 0x03, 0x02, 0x01};  // reserved
    stored.insert(stored.end(), fields.begin(), fields.end());
    ASSERT_EQ(IMAGE_DESCRIPTOR_SIZE, stored.size());
    const ImageDescriptor descriptor = decode_image_descriptor(stored.data());
    EXPECT_EQ(0xA0, descriptor.filler[0]);
    EXPECT_EQ(0xAF, descriptor.filler[15]);
    EXPECT_EQ(0x80000230u, descriptor.size);
    EXPECT_EQ(0x89ABCDEFu, descriptor.header_crc);
    EXPECT_EQ(0xFFF0, descriptor.chunk_size);
    EXPECT_EQ(IMAGE_FLAG_COMPRESSED, descriptor.flags);
    EXPECT_EQ(0x01020304u, descriptor.reserved);

    uint8_t encoded[IMAGE_DESCRIPTOR_SIZE];
    encode_image_descriptor(descriptor, encoded);
    EXPECT_EQ(stored, bytes_of(encoded));
}

TEST(DfuFormatTest, ChunkHeaderRoundTripAndMagic) {
    const Bytes stored = {'K', 'S', 'G', 'M',       // magic
                          0x10, 0x00, 0x00, 0x08,   // address
                          0x00, 0x01, 0x00, 0x00,   // length
                          0x26, 0x39, 0xF4, 0xCB};  // CRC
    ASSERT_EQ(CHUNK_HEADER_SIZE, stored.size());
    ChunkHeader header{};
    ASSERT_TRUE(decode_chunk_header(stored.data(), header));
    EXPECT_EQ(0x08000010u, header.address);
    EXPECT_EQ(0x100u, header.length);
    EXPECT_EQ(0xCBF43926u, header.crc);

    uint8_t encoded[CHUNK_HEADER_SIZE];
    encode_chunk_header(header, encoded);
    EXPECT_EQ(stored, bytes_of(encoded));

    for (size_t i = 0; i < sizeof CHUNK_MAGIC; ++i) {
        Bytes bad = stored;
        bad[i] ^= 0x20;
        ChunkHeader untouched{1, 2, 3};
        EXPECT_FALSE(decode_chunk_header(bad.data(), untouched)) << "magic byte " << i;
        EXPECT_EQ(1u, untouched.address);
        EXPECT_EQ(2u, untouched.length);
        EXPECT_EQ(3u, untouched.crc);
    }
}

// n, then L (size field, content and fill) and the file size: the size field and content take
// n + 4 bytes, the fill makes whole blocks of 16, and IV and digest add 48.
TEST(SealedFormatTest, SizeArithmetic) {
    const struct {
        uint64_t content, plain, file;
    } cases[] = {
        {0, 16, 64},
        {12, 16, 64},
        {13, 32, 80},
        {28, 32, 80},
        {29, 48, 96},
        {SEALED_INPUT_LIMIT - 1, SEALED_INPUT_LIMIT + 16, SEALED_INPUT_LIMIT + 64},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.plain, sealed_plain_size(c.content)) << c.content;
        EXPECT_EQ(c.file, sealed_file_size(c.content)) << c.content;
        EXPECT_TRUE(is_sealed_file_size(c.file)) << c.file;
    }
    for (uint64_t size : {0, 16, 48, 63, 65, 72, 79})
        EXPECT_FALSE(is_sealed_file_size(size)) << size;
}

}  // namespace
