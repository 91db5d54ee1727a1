// Every byte of a few images that the real flashwrap wrote, flipped one at a time, with and
// without a repaired image CRC: whatever the reader accepts must load exactly the memory content
// of the untouched image and carry a chunk size consistent with its chunks. A plain model,
// decrypting with OpenSSL and inflating with zlib, tells what each flipped image would load.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/raise_error.h"
#include "flashcheck/dfu_reader.h"
#include "reference_images.h"
#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

using testsupport::Bytes;

namespace {

// The top byte is widened first: shifted by 24 as an int, a value of 0x80 or more would reach the
// sign bit.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// The first 20 bytes are dropped, so offsets into the result count from there: plain[24] is byte
// 44 of the image.
Bytes decrypt_after_header(const Bytes &image, const Bytes &key) {
    Bytes plain(image.begin() + 20, image.end());
    const uint8_t iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv);
    // With padding on, OpenSSL would hold back the last block for a final call, which is not made
    // here. With it off, whole blocks all come out of the one update, which works in place.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int length = 0;
    EVP_DecryptUpdate(ctx, plain.data(), &length, plain.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return plain;
}

std::optional<Bytes> inflate_raw(const Bytes &stored) {
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header and no checksum, so damaged
    // data can inflate without an error.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    Bytes out(1 << 20);
    z.next_in = const_cast<Bytef *>(stored.data());
    z.avail_in = static_cast<uInt>(stored.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    // Z_FINISH ends with Z_STREAM_END only when the stream is complete and fitted into the 1 MiB
    // of room; a cut or oversized stream counts as not loadable.
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

// What a device loads from `image`: address to byte, chunks written in order; and the chunk
// size and longest chunk. Nothing when the chunks cannot be walked.
struct Loaded {
    std::map<uint32_t, uint8_t> content;
    uint32_t chunk_size = 0;
    uint32_t longest_chunk = 0;
};

// Needs an image of at least 52 bytes, 20 before the ciphertext and 32 before the chunks. Flipping
// bytes keeps the length, so each flipped image meets this as the packed one does.
std::optional<Loaded> load(const Bytes &image, const Bytes &key) {
    const Bytes plain = decrypt_after_header(image, key);
    Loaded loaded;
    loaded.chunk_size = plain[24] | plain[25] << 8;
    Bytes sequence(plain.begin() + 32, plain.end());
    // Bit 0 marks a compressed image, whose chunks, headers included, are one deflate stream.
    if (plain[26] & 1) {
        std::optional<Bytes> inflated = inflate_raw(sequence);
        if (!inflated) return std::nullopt;
        sequence = *inflated;
    }
    for (size_t at = 0; at < sequence.size();) {
        if (sequence.size() - at < 16 || std::string(sequence.begin() + at, sequence.begin() + at + 4) != "KSGM")
            return std::nullopt;
        const uint32_t address = le32(&sequence[at + 4]);
        const uint32_t length = le32(&sequence[at + 8]);
        // The bound is computed by subtraction, which the check for 16 remaining bytes keeps from
        // going below zero. With 100 bytes left a chunk may hold 84; a flipped length near 4 GiB
        // is refused instead of wrapping a sum.
        if (length > sequence.size() - at - 16) return std::nullopt;
        for (uint32_t i = 0; i < length; ++i) loaded.content[address + i] = sequence[at + 16 + i];
        loaded.longest_chunk = std::max(loaded.longest_chunk, length);
        at += 16 + length;
    }
    return loaded;
}

// Takes the image by value, so the check works on a copy and the caller can still pass its own
// bytes to load(). An exception other than CheckFailure is not caught and fails the test.
bool accepted(Bytes image, const Bytes &key) {
    try {
        check_dfu_image(image, key.data());
    } catch (const CheckFailure &) {
        return false;
    }
    return true;
}

}  // namespace

TEST(ByteFlips, NoFlipThatChangesTheLoadOrBreaksTheChunkSizePasses) {
    testsupport::ScratchDir dir;
    const Bytes key = testsupport::pseudo_random_bytes(32, 5);
    testsupport::write_file(dir.file("key"), key);
    // Both sections are longer than the 0x40 given to --chunks, by 0x50 and by 4 bytes.
    testsupport::write_file(dir.file("a.bin"), testsupport::pseudo_random_bytes(0x90, 1));
    testsupport::write_file(dir.file("b.bin"), Bytes(0x44, 0xFF));
    const std::vector<std::vector<std::string>> variants = {
        {"--chunks", "0x40"}, {"--chunks", "0x40", "--compress"}, {}, {"--compress"}};
    for (const auto &options : variants) {
        std::vector<std::string> args = {"--output", "fw.dfu", "--magic", "FLIPTEST", "--version",
                                         "0x0100", "--key", "key", "--section", "a.bin",
                                         "0x20000008", "--section", "b.bin", "0x20001000"};
        args.insert(args.end(), options.begin(), options.end());
        const testsupport::ProgramRun packed =
            testsupport::run_program(testsupport::program_path("flashwrap"), args, dir.path());
        ASSERT_EQ(packed.status, 0) << packed.out;
        const Bytes good = testsupport::read_file(dir.file("fw.dfu"));
        const std::optional<Loaded> original = load(good, key);
        // The untouched image has to pass and load first, or the loop below could succeed by
        // refusing everything.
        ASSERT_TRUE(original && accepted(good, key));

        // Without the repair the CRC can stop a flip by itself; with it, the other checks have to.
        for (bool repair_crc : {false, true}) {
            for (size_t at = 0; at < good.size(); ++at) {
                for (uint8_t mask : {0x01, 0x10, 0xFF}) {
                    Bytes flipped = good;
                    flipped[at] ^= mask;
                    if (repair_crc) reference::fix_image_crc(flipped);
                    // A refusal is a right answer for any flip. Only accepted images are held
                    // against the original.
                    if (!accepted(flipped, key)) continue;
                    const std::optional<Loaded> loaded = load(flipped, key);
                    SCOPED_TRACE(testing::Message() << (options.empty() ? "no options" : options.back())
                                                    << ", byte " << at << " ^ " << int{mask}
                                                    << (repair_crc ? ", CRC repaired" : ""));
                    ASSERT_TRUE(loaded);
                    EXPECT_EQ(loaded->content, original->content);
                    EXPECT_EQ(loaded->chunk_size % 16, 0u);
                    // A chunk size of 0 passes the multiple-of-16 test and sets no bound on the
                    // longest chunk.
                    if (loaded->chunk_size != 0) {
                        EXPECT_GE(loaded->chunk_size, loaded->longest_chunk);
                    }
                }
            }
        }
    }
}
