// The DFU image reader against images built independently (reference_images.h).
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "common/raise_error.h"
#include "flashcheck/dfu_reader.h"
#include "reference_images.h"
#include "testsupport/file_bytes.h"

using reference::Bytes;
using reference::Chunk;
using reference::ImageRecipe;

namespace {

Bytes pattern(size_t size, uint64_t seed) { return testsupport::pseudo_random_bytes(size, seed); }

// Every step of the reader; returns the CheckFailure text, or "" when the image checks out.
std::string check(Bytes image, const uint8_t *key = reference::KEY) {
    // The image comes in by value, so a caller can pass a const image and use it again for the
    // next case. An exception of any other type than CheckFailure is not caught here and fails the
    // test that called.
    try {
        check_dfu_image(image, key);
    } catch (const CheckFailure &failure) {
        return failure.what();
    }
    return "";
}

// Each chunk takes a 16-byte header and then its data, so in the chunk sequence chunk 0 starts at
// 0h, chunk 1 at 110h and chunk 2 at 220h, and the whole is 260h bytes. The damage hooks below
// index by these offsets; a change to a length here moves all of them.
ImageRecipe three_chunks(bool compress) {
    ImageRecipe recipe;
    // Chunks 0 and 1 follow each other in memory without a gap, chunk 2 lies apart from them. Each
    // length is a multiple of 16, which the reader demands, and each seed differs so that two
    // chunks swapped by mistake would not compare equal.
    recipe.chunks = {{0x08000000, pattern(0x100, 1)},
                     {0x08000100, pattern(0x100, 2)},
                     {0x08010000, pattern(0x30, 3)}};
    // This is the upper limit of a chunk's length. Chunks 0 and 1 are exactly that long, so the
    // limit itself must still be accepted.
    recipe.chunk_size = 0x100;
    recipe.compress = compress;
    return recipe;
}

// Writes the low byte first, as the image's number fields are stored. There is no bounds check:
// the caller must leave four bytes from the given offset on.
void put_le32(Bytes &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

TEST(DfuReader, ReadsChunksOfGoodImages) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "stored");
        const ImageRecipe recipe = three_chunks(compress);
        Bytes file = reference::dfu_image(recipe);
        MemorySource source(file);
        ASSERT_TRUE(looks_like_dfu_image(source));

        // The steps are called one by one here, in the order that the reader needs: frame,
        // decryption, chunk table, chunk CRCs. The recipe sets neither magic nor version, so the
        // two values expected next are the defaults of ImageRecipe.
        DfuImage image(file);
        EXPECT_EQ(std::string(image.header().magic.data(), 8), "TESTIMG1");
        EXPECT_EQ(image.header().version, 0x0110);
        image.check_frame();
        // The compression flag and the chunk size are in the encrypted descriptor, so they can be
        // compared only after this call, while the magic and the version above are readable before
        // it.
        image.decrypt(reference::KEY);
        EXPECT_EQ(image.is_compressed(), compress);
        EXPECT_EQ(image.descriptor().chunk_size, 0x100);
        image.read_chunks();
        image.check_chunk_crcs();
        // This has to be an ASSERT: the callback below uses its running index on recipe.chunks,
        // and a surplus chunk would read past the end of that vector.
        ASSERT_EQ(image.chunks().size(), recipe.chunks.size());
        size_t i = 0;
        image.for_each_chunk([&](const ChunkTable::Row &chunk, std::span<const uint8_t> data) {
            EXPECT_EQ(chunk.address, recipe.chunks[i].address);
            EXPECT_EQ(chunk.length, recipe.chunks[i].data.size());
            EXPECT_TRUE(chunk.crc_ok);
            EXPECT_EQ(Bytes(data.begin(), data.end()), recipe.chunks[i].data);
            ++i;
        });
        // Without this count a for_each_chunk that never called back would pass, since all the
        // other comparisons sit inside the callback.
        EXPECT_EQ(i, recipe.chunks.size());
    }
}

TEST(DfuReader, EmptyImagesAreValid) {
    for (bool compress : {false, true}) {
        ImageRecipe recipe;
        recipe.compress = compress;
        const Bytes file = reference::dfu_image(recipe);
        // A stored image without chunks is the 20-byte header and the 32-byte descriptor, 52
        // bytes. A compressed one still carries a deflate stream of nothing and its four-byte
        // Adler-32, which zero padding brings to one 16-byte block: 68 bytes.
        EXPECT_EQ(file.size(), compress ? 68u : 52u);
        EXPECT_EQ(check(file), "");
    }
}

TEST(DfuReader, WrongKeyIsOneClearMessage) {
    // Stored and compressed images must give the same text. The wrong key has to be noticed at the
    // descriptor, before a payload decrypted to noise could be reported as a bad chunk or a
    // corrupt ZLIB stream.
    EXPECT_EQ(check(reference::dfu_image(three_chunks(false)), reference::OTHER_KEY),
              "wrong key or corrupted image");
    EXPECT_EQ(check(reference::dfu_image(three_chunks(true)), reference::OTHER_KEY),
              "wrong key or corrupted image");
}

// One damaged field per case; the image CRC is made right again, so that the check reaches the
// damaged field and names it.
TEST(DfuReader, NamesTheDamagedField) {
    struct Case {
        const char *name;
        bool compress;
        // Edits the recipe, either by changing a field or by setting a hook that dfu_image applies
        // while it builds. A damage_chunks hook gets the chunk sequence before compression, and a
        // damage_payload hook gets the deflate stream with its Adler-32 and padding.
        std::function<void(ImageRecipe &)> damage;
        // Only the start of the message is compared, so details that follow, such as CRC values,
        // need not be spelled out.
        std::string expected;
    };
    // Within a chunk record the address is at offset 4, the length at 8, the CRC at 12 and the
    // data from 16, all numbers little-endian. Setting byte 8 to 08h therefore turns length 100h
    // into 108h. The chunk that is 64 KiB too long has length 10100h, whose low 16 bits are 100h,
    // just the limit: a comparison cut to 16 bits would let it through. Address FFFFFF80h plus
    // 100h bytes ends beyond 32 bits.
    const Case cases[] = {
        {"format word", false, [](ImageRecipe &r) { r.damage_header = [](Bytes &h) { h[15] = 2; }; },
         "unknown image format word 0200h"},
        {"magic", false, [](ImageRecipe &r) { r.damage_header = [](Bytes &h) { h[5] ^= 1; }; },
         "header CRC mismatch"},
        {"descriptor size", false,
         [](ImageRecipe &r) { r.damage_descriptor = [](Bytes &d) { d[16] ^= 0x10; }; },
         "the descriptor size field"},
        {"flags", false, [](ImageRecipe &r) { r.damage_descriptor = [](Bytes &d) { d[26] |= 4; }; },
         "unknown image flags 0004h"},
        {"reserved bytes", false,
         [](ImageRecipe &r) { r.damage_descriptor = [](Bytes &d) { d[30] = 1; }; },
         "the descriptor's reserved bytes are not zero"},
        {"chunk magic", false,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { c[0x110 + 1] = 'x'; }; },
         "chunk 1 (offset 110h): bad chunk magic"},
        {"chunk length not a multiple of 16", false,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { c[8] = 0x08; }; },
         "chunk 0 at 08000000h: length 108h is not a non-zero multiple of 16"},
        {"chunk length zero", false,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { put_le32(c, 8, 0); }; },
         "chunk 0 at 08000000h: length 0h is not a non-zero multiple of 16"},
        {"chunk length past the payload", false,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { put_le32(c, 0x220 + 8, 0x40); }; },
         "chunk 2 at 08010000h: length 40h runs past the payload"},
        {"chunk longer than the chunk size", false,
         [](ImageRecipe &r) { r.chunk_size = 0x80; },
         "chunk 0 at 08000000h: length 100h exceeds the chunk size 80h"},
        {"chunk longer than the chunk size by 64 KiB", false,
         [](ImageRecipe &r) { r.chunks[0].data = pattern(0x10100, 4); },
         "chunk 0 at 08000000h: length 10100h exceeds the chunk size 100h"},
        {"chunk size not a multiple of 16", false,
         [](ImageRecipe &r) { r.damage_descriptor = [](Bytes &d) { d[24] = 0x41, d[25] = 0x01; }; },
         "the chunk size 141h is not a multiple of 16"},
        {"chunk address not a multiple of 16", false,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { put_le32(c, 0x110 + 4, 0x08000108); }; },
         "chunk 1 at 08000108h: the address is not a multiple of 16"},
        {"chunk past the address space", false,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { put_le32(c, 4, 0xFFFFFF80); }; },
         "chunk 0 at FFFFFF80h: data runs past address FFFFFFFFh"},
        {"chunk data", false,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { c[0x110 + 16 + 5] ^= 0x80; }; },
         "chunk 1 at 08000100h: CRC mismatch"},
        {"chunk header CRC field", false,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { c[0x220 + 12] ^= 1; }; },
         "chunk 2 at 08010000h: CRC mismatch"},
        {"chunk data, compressed", true,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { c[40] ^= 1; }; },
         "chunk 0 at 08000000h: CRC mismatch"},
        {"inflated sequence ends in a chunk header", true,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { c.resize(0x110 + 8); }; },
         "chunk 1 (offset 110h): truncated header"},
        {"inflated sequence ends in a chunk's data", true,
         [](ImageRecipe &r) { r.damage_chunks = [](Bytes &c) { c.resize(0x110 + 0x20); }; },
         "chunk 1 at 08000100h: length 100h runs past the payload"},
        {"deflate data", true,
         [](ImageRecipe &r) { r.damage_payload = [](Bytes &p) { p[0] ^= 0xFF; }; },
         "the ZLIB stream is corrupt"},
        {"Adler-32", true,
         [](ImageRecipe &r) {
             // The stored stream ends in the Adler-32 and zero padding: flip its last non-zero byte.
             r.damage_payload = [](Bytes &p) {
                 // Going back over the zeros matters: a change in the padding would be reported as
                 // bad padding and not as an Adler-32 mismatch.
                 size_t i = p.size() - 1;
                 while (p[i] == 0) --i;
                 p[i] ^= 0x01;
             };
         },
         "ZLIB Adler-32 mismatch"},
        {"padding after the stream", true,
         [](ImageRecipe &r) { r.damage_payload = [](Bytes &p) { p.insert(p.end(), 16, 0); }; },
         "the ZLIB stream is followed by"},
        {"stream cut short", true,
         [](ImageRecipe &r) {
             // The division comes before the mask, so half the size is rounded down to a multiple
             // of 16: 624 bytes would give 312 and then 304. The payload must stay a whole number
             // of cipher blocks for the fault to show up in inflating.
             r.damage_payload = [](Bytes &p) { p.resize(p.size() / 2 & ~size_t{15}); };
         },
         "the ZLIB stream ends early"},
        {"no stream at all", true,
         [](ImageRecipe &r) { r.damage_payload = [](Bytes &p) { p.clear(); }; },
         "the ZLIB stream ends early"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh recipe, so one case's damage cannot reach the next.
        ImageRecipe recipe = three_chunks(c.compress);
        c.damage(recipe);
        const std::string message = check(reference::dfu_image(recipe));
        // An image that is accepted gives an empty message, which differs from each expected text,
        // so a missed fault fails here too.
        EXPECT_EQ(message.substr(0, c.expected.size()), c.expected) << message;
    }
}

TEST(DfuReader, ChunkCrcFailureMarksOnlyTheBadChunk) {
    ImageRecipe recipe = three_chunks(false);
    // Offset 110h is chunk 1's header and 16 more its first data byte. The header stays intact, so
    // read_chunks accepts the table and only the CRC step can object.
    recipe.damage_chunks = [](Bytes &c) { c[0x110 + 16] ^= 1; };
    Bytes file = reference::dfu_image(recipe);
    DfuImage image(file);
    image.check_frame();
    image.decrypt(reference::KEY);
    image.read_chunks();
    EXPECT_THROW(image.check_chunk_crcs(), CheckFailure);
    EXPECT_TRUE(image.chunks()[0].crc_ok);
    EXPECT_FALSE(image.chunks()[1].crc_ok);
    // Chunk 2 comes after the bad one and must still get its own good verdict, so the check may
    // not give up on the rest of the table at the first mismatch.
    EXPECT_TRUE(image.chunks()[2].crc_ok);
    // The verdict leaves the rest of each row as stored.
    for (size_t i = 0; i < recipe.chunks.size(); ++i) {
        EXPECT_EQ(image.chunks()[i].address, recipe.chunks[i].address);
        EXPECT_EQ(image.chunks()[i].length, recipe.chunks[i].data.size());
    }
}

TEST(DfuReader, DamageWithoutCrcRepairIsAnImageCrcMismatch) {
    const Bytes good = reference::dfu_image(three_chunks(true));
    // Byte 4 is in the magic, 12 in the header after it, 20 and 40 in the encrypted descriptor, 60
    // and the last one in the payload. The size field at 16 to 19 is left out because it is
    // compared before the CRC and has a message of its own.
    for (size_t at : {size_t{4}, size_t{12}, size_t{20}, size_t{40}, size_t{60}, good.size() - 1}) {
        Bytes bad = good;
        bad[at] ^= 0x40;
        EXPECT_EQ(check(bad).substr(0, 18), "image CRC mismatch") << "byte " << at;
    }
}

TEST(DfuReader, TruncatedFilesFailCleanly) {
    const Bytes good = reference::dfu_image(three_chunks(false));
    // The limits are tried from both sides: 20 bytes make a header, 52 a header and descriptor.
    // From 52 bytes on the size field is what fails. It counts what follows the header: 32 for the
    // descriptor, 3 times 16 for chunk headers and 230h of data, 640 in all.
    const std::pair<size_t, std::string> cuts[] = {
        {0, "the file is too short for a DFU image header (0 bytes)"},
        {19, "the file is too short for a DFU image header (19 bytes)"},
        {20, "the file is too short for a DFU image (20 bytes)"},
        {51, "the file is too short for a DFU image (51 bytes)"},
        {52, "the header size field (640)"},
        {100, "the header size field (640)"},
        {good.size() - 16, "the header size field (640)"},
        {good.size() - 1, "the header size field (640)"},
    };
    for (const auto &[size, expected] : cuts) {
        const Bytes cut(good.begin(), good.begin() + static_cast<long>(size));
        const std::string message = check(cut);
        EXPECT_EQ(message.substr(0, expected.size()), expected) << size;
    }
}

TEST(DfuReader, CutImageWithMatchingSizeFieldStillFails) {
    // A file cut after a chunk header whose size field and CRC were made to fit the cut.
    const Bytes good = reference::dfu_image(three_chunks(false));
    // Keeps the header, the descriptor, chunk 0's record and 40h bytes of chunk 1's: 388 bytes.
    // What follows the descriptor is 150h bytes, still a multiple of 16.
    Bytes cut(good.begin(), good.begin() + 52 + 0x110 + 0x40);
    // The field at offset 16 does not count the 20-byte header itself, so it becomes 368. The CRC
    // is computed afterwards, over the bytes as they finally stand.
    put_le32(cut, 16, static_cast<uint32_t>(cut.size() - 20));
    reference::fix_image_crc(cut);
    EXPECT_EQ(check(cut), "wrong key or corrupted image");  // the descriptor's size disagrees
}

// Erased flash and other runs of one value deflate to a thousandth of their size and less.
TEST(DfuReader, AcceptsImagesThatCompressFarBeyondAnyRatio) {
    // 16 KiB of FFh and 8 MiB of zeros, each as a single chunk. A reader that capped the inflated
    // size at some multiple of the file size would refuse such images, though they are valid.
    for (const auto &[value, size] : {std::pair{0xFF, 16 * 1024}, std::pair{0x00, 8 << 20}}) {
        ImageRecipe recipe;
        recipe.chunks = {{0x08000000, Bytes(size, static_cast<uint8_t>(value))}};
        recipe.compress = true;
        Bytes file = reference::dfu_image(recipe);
        DfuImage image(file);
        image.check_frame();
        image.decrypt(reference::KEY);
        image.read_chunks();
        image.check_chunk_crcs();
        // One 16-byte chunk header and the data: 16400 bytes for the first image, 8388624 for the
        // second.
        EXPECT_EQ(image.chunk_sequence_size(), 16u + size);
        image.for_each_chunk([&](const ChunkTable::Row &, std::span<const uint8_t> data) {
            EXPECT_EQ(data.size(), size_t(size));
        });
    }
}

// A stream that inflates to gigabytes of zeros is refused at its first chunk header, whether
// the chunk data is kept or not.
TEST(DfuReader, RefusesADecompressionBombAtItsFirstChunkHeader) {
    ImageRecipe recipe;
    recipe.compress = true;
    // The hook throws away the sequence that was built and puts 64 MiB of zeros in its place. The
    // first 16 of them, read as a chunk header, already lack the chunk magic.
    recipe.damage_chunks = [](Bytes &c) { c.assign(64 << 20, 0); };
    const Bytes bomb = reference::dfu_image(recipe);
    for (auto data : {DfuImage::ChunkData::keep, DfuImage::ChunkData::drop}) {
        // Each round works on a copy of its own, so the second mode starts from the same encrypted
        // bytes as the first.
        Bytes file = bomb;
        DfuImage image(file);
        image.check_frame();
        image.decrypt(reference::KEY);
        try {
            image.read_chunks(data);
            ADD_FAILURE() << "accepted";
        } catch (const CheckFailure &failure) {
            // The offset 0h in the text shows that the refusal came at the very first header. That
            // is why the message is compared and not just the exception type.
            EXPECT_STREQ(failure.what(), "chunk 0 (offset 0h): bad chunk magic");
        }
    }
}

// Without the chunk data kept, every check still runs and finds the same faults.
TEST(DfuReader, ChecksEveryChunkWithoutKeepingTheData) {
    ImageRecipe recipe = three_chunks(true);
    // The same damage as the "chunk data" case above, one bit in chunk 1's data, so the verdict
    // can be set against the one with the data kept.
    recipe.damage_chunks = [](Bytes &c) { c[0x110 + 16 + 5] ^= 0x80; };
    Bytes file = reference::dfu_image(recipe);
    DfuImage image(file);
    image.check_frame();
    image.decrypt(reference::KEY);
    // With drop the bytes are gone after this call, so the CRCs have to be taken while the stream
    // is inflated; the table rows and the total size of 608 bytes remain.
    image.read_chunks(DfuImage::ChunkData::drop);
    ASSERT_EQ(image.chunks().size(), 3u);
    EXPECT_EQ(image.chunk_sequence_size(), 3 * 16u + 0x230);
    try {
        image.check_chunk_crcs();
        ADD_FAILURE() << "accepted";
    } catch (const CheckFailure &failure) {
        EXPECT_EQ(std::string(failure.what()).substr(0, 35), "chunk 1 at 08000100h: CRC mismatch ");
    }
}

namespace {

// A raw deflate stream of `data` in stored blocks (written here by hand, not by zlib), led by
// `empty_blocks` empty ones: its length is chosen to the byte.
Bytes stored_deflate(const Bytes &data, size_t empty_blocks) {
    Bytes out;
    // Length 0 and its complement FFFFh, without the final bit: it adds five bytes to the stream
    // and nothing to the output.
    for (size_t i = 0; i < empty_blocks; ++i) out.insert(out.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
    for (size_t at = 0;;) {
        // The length field has 16 bits, so a block holds 65535 bytes at most.
        const size_t size = std::min<size_t>(65535, data.size() - at);
        const bool last = at + size == data.size();
        // The final bit, the length low byte first, then its complement. A last block of 110h
        // bytes starts 01 10 01 EF FE.
        out.insert(out.end(), {uint8_t(last ? 1 : 0), uint8_t(size), uint8_t(size >> 8),
                               uint8_t(~size), uint8_t(~size >> 8)});
        out.insert(out.end(), data.begin() + at, data.begin() + at + size);
        at += size;
        // The test comes after the block is written, so empty data still gets a final block, and
        // data of exactly 65535 bytes gets no empty one behind it.
        if (last) return out;
    }
}

// A compressed image of one chunk whose deflate stream is exactly `stream_size` bytes, then the
// Adler-32 and the zero padding; with `damage_at`, that byte of the trailer is changed.
Bytes image_with_stream_of(size_t stream_size, int damage_at = -1) {
    // Chunk data can grow only in steps of 16, empty blocks add 5 each. As 5 and 16 have no common
    // factor, 16 successive counts of empty blocks reach every remainder. For a stream of 1000
    // bytes: 944 of data, 16 of chunk header, and one data block with 7 empty ones, 40 bytes.
    for (size_t data = stream_size & ~size_t{15}; data > 0; data -= 16) {
        const std::vector<Chunk> chunks = {{0x10000000, pattern(data, 5)}};
        const Bytes sequence = reference::chunk_sequence(chunks);
        // Rounds up to the number of blocks that stored_deflate will write for this sequence; the
        // two must agree or the length comes out wrong.
        const size_t blocks = (sequence.size() + 65534) / 65535;
        for (size_t empty = 0; empty < 16; ++empty) {
            if (sequence.size() + 5 * (blocks + empty) != stream_size) continue;
            ImageRecipe recipe;
            recipe.chunks = chunks;
            recipe.compress = true;
            // Replaces the whole payload that the recipe would have made. It captures the locals
            // by reference, which holds because dfu_image runs it before this function returns.
            recipe.damage_payload = [&](Bytes &payload) {
                payload = stored_deflate(sequence, empty);
                const uint32_t adler = static_cast<uint32_t>(
                    adler32(1, sequence.data(), static_cast<uInt>(sequence.size())));
                // The Adler-32 goes in high byte first, as zlib streams have it, unlike the
                // little-endian fields of the image.
                payload.insert(payload.end(), {uint8_t(adler >> 24), uint8_t(adler >> 16),
                                               uint8_t(adler >> 8), uint8_t(adler)});
                while (payload.size() % 16 != 0) payload.push_back(0);
                // Counted from the end of the stream: 0 to 3 are the Adler-32, 4 and up the
                // padding. A negative value leaves the trailer intact.
                if (damage_at >= 0) payload[stream_size + damage_at] ^= 0x01;
            };
            return reference::dfu_image(recipe);
        }
    }
    ADD_FAILURE() << "no stream of " << stream_size << " bytes";
    return {};
}

}  // namespace

// The payload is decrypted and inflated a step at a time: the Adler-32 and the padding after the
// stream may start at the end of one step and run on into the next, or start the next.
TEST(DfuReader, ReadsTheTrailerAcrossAReadStep) {
    for (size_t before_step : {0, 1, 2, 3}) {
        SCOPED_TRACE("stream ends " + std::to_string(before_step) + " bytes before the step");
        const size_t stream = DfuImage::READ_STEP - before_step;
        // The stream, the four bytes of Adler-32 and the padding end on a 16-byte boundary, 16
        // bytes past the step. With 2 bytes before the step, half of the Adler-32 is in each step
        // and 14 bytes of padding follow.
        const size_t padding = 12 + before_step;
        EXPECT_EQ(check(image_with_stream_of(stream)), "");
        // Byte 3 is the last of the Adler-32 and lies in the next step in all four rounds, so a
        // comparison that stopped at the step's end would miss it.
        EXPECT_EQ(check(image_with_stream_of(stream, 3)).rfind("ZLIB Adler-32 mismatch", 0), 0u);
        // Changes the very last padding byte. The message must give the full padding length,
        // though the stream ended in the step before when the round's number is not 0.
        EXPECT_EQ(check(image_with_stream_of(stream, 4 + static_cast<int>(padding) - 1)),
                  "the ZLIB stream is followed by " + std::to_string(padding) +
                      " bytes that are not its padding");
    }
}
