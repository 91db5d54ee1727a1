// Payload building and compression, each against an independent truth: zlib's crc32, inflate
// and one-shot compress2, and the layout worked out by hand.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "flashwrap/dfu_image.h"
#include "flashwrap/payload_layout.h"
#include "testsupport/file_bytes.h"
#include "testsupport/raw_inflate.h"

namespace {

using testsupport::Bytes;

uint32_t load_u32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t zlib_crc(const uint8_t *data, size_t length) {
    return uint32_t(crc32(0, data, uInt(length)));
}

struct Chunk {
    uint32_t address;
    Bytes data;
};

// Walks a payload's chunk headers, checking magic, length and CRC of each.
std::vector<Chunk> walk_chunks(const Bytes &payload) {
    std::vector<Chunk> chunks;
    size_t at = 0;
    while (at < payload.size()) {
        EXPECT_LE(at + 16, payload.size());
        EXPECT_EQ(std::memcmp(payload.data() + at, "KSGM", 4), 0);
        const uint32_t length = load_u32(&payload[at + 8]);
        EXPECT_EQ(length % 16, 0u);
        EXPECT_LE(at + 16 + length, payload.size());
        const uint8_t *bytes = payload.data() + at + 16;
        EXPECT_EQ(load_u32(&payload[at + 12]), zlib_crc(bytes, length));
        chunks.push_back({load_u32(&payload[at + 4]), Bytes(bytes, bytes + length)});
        at += 16 + length;
    }
    return chunks;
}

TEST(BuildPayload, AlignsAndPadsWithFill) {
    const Bytes data = testsupport::pseudo_random_bytes(10, 3);
    std::vector<Segment> segments{Segment{0x08000004, data}};
    testing::internal::CaptureStdout();
    const Bytes payload = build_payload(segments, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nWriting section at 08000000h, 16 bytes");

    Bytes padded(4, 0xFF);
    padded.insert(padded.end(), data.begin(), data.end());
    padded.insert(padded.end(), 2, 0xFF);
    ASSERT_EQ(payload.size(), 32u);
    const std::vector<Chunk> chunks = walk_chunks(payload);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].address, 0x08000000u);
    EXPECT_EQ(chunks[0].data, padded);
    EXPECT_EQ(segments[0].address, 0x08000000u);  // the list keeps the aligned address

    Segment segment{0x08000004, data};
    align_segment(segment);
    EXPECT_EQ(segment.address, 0x08000000u);
    EXPECT_EQ(segment.data, padded);
}

// The payload as a plain copy loop would lay it out, from the segments as given.
Bytes reference_payload(const std::vector<Segment> &segments, uint32_t chunk_size) {
    Bytes payload;
    for (const Segment &segment : segments) {
        const uint32_t lead = segment.address & 0xF;
        Bytes padded(lead, 0xFF);
        padded.insert(padded.end(), segment.data.begin(), segment.data.end());
        padded.resize((padded.size() + 15) / 16 * 16, 0xFF);
        const size_t step = chunk_size == 0 ? padded.size() : chunk_size;
        for (size_t at = 0; at < padded.size(); at += step) {
            const size_t length = std::min(step, padded.size() - at);
            const uint32_t address = segment.address - lead + uint32_t(at);
            const uint32_t crc = zlib_crc(&padded[at], length);
            const uint32_t fields[3] = {address, uint32_t(length), crc};
            payload.insert(payload.end(), {'K', 'S', 'G', 'M'});
            for (uint32_t v : fields)
                payload.insert(payload.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
            payload.insert(payload.end(), padded.begin() + at, padded.begin() + at + length);
        }
    }
    return payload;
}

TEST(BuildPayload, MatchesAPlainCopyLoopOnRandomSegments) {
    const uint32_t chunk_sizes[] = {0, 16, 48, 0x100};
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        const Bytes shape = testsupport::pseudo_random_bytes(16, seed);
        std::vector<Segment> segments;
        const size_t count = 1 + shape[0] % 5;
        for (size_t i = 0; i < count; ++i) {
            const size_t size = 1 + (shape[1 + i] * 7 + shape[6 + i]) % 700;
            const uint32_t address = 0x1000 * uint32_t(i) + shape[11 + i % 5] % 32;
            segments.push_back(Segment{address, testsupport::pseudo_random_bytes(size, seed * 10 + i)});
        }
        const uint32_t chunk_size = chunk_sizes[seed % 4];
        const Bytes expected = reference_payload(segments, chunk_size);
        testing::internal::CaptureStdout();
        const Bytes payload = build_payload(segments, chunk_size);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(payload, expected) << "seed " << seed;
    }
}

// Segments around the size of the pieces the payload is placed in (a chunk that fills a piece
// with its header, one a block larger, which is cut into pieces, and much larger ones), from
// unaligned addresses, among small ones: the same bytes as the plain copy loop on
// any number of threads.
TEST(BuildPayload, MatchesAPlainCopyLoopAcrossPieces) {
    const size_t piece = PAYLOAD_PIECE_SIZE;
    const struct {
        uint32_t address;
        size_t size;
    } shapes[] = {{0x00000000, piece - 16}, {0x00100001, piece - 16 - 1}, {0x00200000, piece - 15},
                  {0x00300007, 2 * piece + 9}, {0x00600000, 15}, {0x00700003, 1},
                  {0x00800000, 3 * piece}, {0x00C0000F, 1000}};
    std::vector<Segment> given;
    for (size_t i = 0; i < std::size(shapes); ++i)
        given.push_back(Segment{shapes[i].address, testsupport::pseudo_random_bytes(shapes[i].size, 40 + i)});
    for (const uint32_t chunk_size : {0u, 16u, 0x1000u, 0xFFF0u}) {
        const Bytes expected = reference_payload(given, chunk_size);
        for (const char *threads : {"1", "2", "8"}) {
            SCOPED_TRACE("chunks " + std::to_string(chunk_size) + ", " + threads + " threads");
            setenv("FWTOOLS_THREADS", threads, 1);
            std::vector<Segment> segments = given;
            testing::internal::CaptureStdout();
            const Bytes payload = build_payload(segments, chunk_size);
            testing::internal::GetCapturedStdout();
            unsetenv("FWTOOLS_THREADS");
            EXPECT_EQ(payload.size(), expected.size());
            EXPECT_TRUE(payload == expected);
        }
    }
}

TEST(BuildPayload, CutsChunksAtTheChunkSize) {
    const Bytes data = testsupport::pseudo_random_bytes(0x250, 4);
    const struct {
        uint32_t chunk_size;
        std::vector<std::pair<uint32_t, size_t>> chunks;  // address, length
    } cases[] = {
        {0, {{0x1000, 0x250}}},
        {0x100, {{0x1000, 0x100}, {0x1100, 0x100}, {0x1200, 0x50}}},
        {0x250, {{0x1000, 0x250}}},
        {0x10000, {{0x1000, 0x250}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chunk_size);
        std::vector<Segment> segments{Segment{0x1000, data}, Segment{0x1000, data}};
        testing::internal::CaptureStdout();
        const Bytes payload = build_payload(segments, c.chunk_size);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "\nWriting section at 00001000h, 592 bytes\nWriting section at 00001000h, 592 bytes");
        const std::vector<Chunk> chunks = walk_chunks(payload);
        ASSERT_EQ(chunks.size(), 2 * c.chunks.size());  // overlapping segments each written whole
        for (size_t i = 0; i < chunks.size(); ++i) {
            const auto &[address, length] = c.chunks[i % c.chunks.size()];
            EXPECT_EQ(chunks[i].address, address);
            EXPECT_EQ(chunks[i].data, Bytes(data.begin() + (address - 0x1000),
                                            data.begin() + (address - 0x1000) + length));
        }
    }
}

// Inflates the stored form: raw deflate data, then the big-endian Adler-32, then zero padding.
Bytes inflate_stored(const Bytes &stored) {
    Bytes out;
    const std::optional<size_t> inflated =
        testsupport::inflate_raw(stored.data(), stored.size(), out);
    if (!inflated || *inflated + 4 > stored.size()) {
        ADD_FAILURE() << (inflated ? "no Adler-32 trailer" : "the payload does not inflate");
        return out;
    }
    const size_t used = *inflated;
    const uint8_t *trailer = stored.data() + used;
    const uint32_t adler = uint32_t(trailer[0]) << 24 | uint32_t(trailer[1]) << 16 |
                           uint32_t(trailer[2]) << 8 | trailer[3];
    EXPECT_EQ(adler, adler32(1, out.data(), uInt(out.size())));
    EXPECT_EQ(stored.size() % 16, 0u);
    for (size_t i = used + 4; i < stored.size(); ++i) EXPECT_EQ(stored[i], 0) << "padding at " << i;
    EXPECT_LT(stored.size() - (used + 4), 16u);
    return out;
}

TEST(CompressPayload, EmptyInputGivesTheSixByteStreamPadded) {
    Bytes payload;
    compress_payload(payload);
    const Bytes expected = {0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(payload, expected);
}

// zlib's one-shot compress2 at level 9 (deflateInit, then one Z_FINISH call over all of it), its
// 2-byte header dropped, padded with zero bytes to a multiple of 16.
Bytes one_shot_stored_form(const Bytes &original) {
    Bytes stream(compressBound(uLong(original.size())));
    uLongf length = uLongf(stream.size());
    EXPECT_EQ(compress2(stream.data(), &length, original.data(), uLong(original.size()), 9), Z_OK);
    Bytes stored(stream.begin() + 2, stream.begin() + long(length));
    stored.resize((stored.size() + 15) / 16 * 16, 0x00);
    return stored;
}

TEST(CompressPayload, InflatesBackToTheChunkSequence) {
    // Larger than the 64 KiB output buffer even compressed, and one that compresses well; the
    // noise spans several of the 1 MiB pieces the payload is read in, and does not start on a
    // page boundary (its pages are given back as they are read).
    Bytes noise = testsupport::pseudo_random_bytes((5 << 19) + 4093, 9);
    Bytes runs(300000, 0xFF);
    for (const Bytes *original : {&noise, &runs}) {
        Bytes payload = *original;
        compress_payload(payload);
        EXPECT_EQ(inflate_stored(payload), *original);
        // Compressed in pieces, byte for byte what one deflate call over the whole makes.
        EXPECT_EQ(payload, one_shot_stored_form(*original));
    }
}

}  // namespace
