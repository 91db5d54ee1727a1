// End-to-end runs of flashwrap whose images are decoded here independently of the program:
// OpenSSL decrypts, zlib inflates and checks CRCs, objcopy reads Intel HEX as a second reader.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/file_bytes.h"
#include "testsupport/program_as_nobody.h"
#include "testsupport/raw_inflate.h"
#include "testsupport/reproducible_oracle.h"
#include "testsupport/run_program.h"
#include "testsupport/s_record_line.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::ProgramRun;

const std::string BANNER = "\n\nFLASHWRAP v1.20. Copyright (c) the fwtools developers.\n\n";
// decode_image compares the header with this value, so an image packed with another magic cannot
// go through it; such images are checked with derived_iv alone.
const std::string MAGIC = "TESTIMG1";
const std::string SETTINGS = "\nImage magic: TESTIMG1\nImage firmware version: 1.10\n";
// Expected at the start of the output of runs that get as far as the sections. A run refused
// earlier, as when the output is also a section, shows BANNER without SETTINGS. Both parts must be
// defined above this line, since they are joined during initialisation.
const std::string PREAMBLE = BANNER + SETTINGS;

// Puts the value together byte by byte, so the result does not depend on the host's byte order or
// on the pointer's alignment: the bytes 10 01 give 0x0110. The result is 32 bits wide so that
// load_u32 can shift it by 16 without losing bits.
uint32_t load_u16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t load_u32(const uint8_t *p) { return load_u16(p) | load_u16(p + 2) << 16; }
// Starts from 0, zlib's initial value, so each call yields the CRC of one whole range.
uint32_t zlib_crc(const uint8_t *data, size_t length) { return uint32_t(crc32(0, data, uInt(length))); }

// The defaulted comparison is what lets whole chunk lists be compared in one EXPECT_EQ; address,
// length and content must all agree.
struct Region {  // a chunk as decoded, or a segment as expected
    uint32_t address;
    Bytes data;
    bool operator==(const Region &) const = default;
};

// Used by gtest when a comparison fails. It shows the size in place of the bytes, which can run to
// thousands. Without the switch back to decimal, 16 bytes would be printed as 10.
std::ostream &operator<<(std::ostream &out, const Region &r) {
    return out << "{0x" << std::hex << r.address << ", " << std::dec << r.data.size() << " bytes}";
}

// After a failed check this holds only what was decoded up to that point; a chunk with a bad
// header, for example, ends the list but keeps the chunks before it. `plain` keeps the payload as
// stored, still compressed when bit 0 of the flags is set.
struct Decoded {
    uint32_t chunk_size = 0;
    uint32_t flags = 0;
    Bytes plain;  // descriptor and payload as decrypted (descriptor bytes 0-15 are noise)
    std::vector<Region> chunks;
};

// In CBC mode the IV affects only the first decrypted block; each later block depends on the key
// and the ciphertext block before it. Decrypting without knowing the IV therefore spoils 16 bytes
// and no more: the first block comes out as its plain text XOR the real IV, which derived_iv makes
// use of.
Bytes decrypt_with_zero_iv(const Bytes &key, const uint8_t *data, size_t length) {
    // OpenSSL may ask for up to one block more than the input length in the output buffer; the
    // surplus is cut off at the end.
    Bytes out(length + 16);
    const uint8_t iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int produced = 0, final_produced = 0;
    EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv), 1);
    // The image is filled up to whole blocks without PKCS padding. With padding left on, the final
    // call would look for padding bytes in the last block and fail or remove real data.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_DecryptUpdate(ctx, out.data(), &produced, data, int(length)), 1);
    // With padding off this adds no bytes, but it fails when the length is not a multiple of 16.
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + produced, &final_produced), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(produced + final_produced));
    return out;
}

// Raw deflate data, then the big-endian Adler-32 of what it inflates to, then zero padding.
Bytes inflate_stored(const uint8_t *stored, size_t length) {
    Bytes out;
    // The result is the number of stored bytes that the deflate stream took up, which is the only
    // way to find the trailer, as the image does not store the compressed length.
    const std::optional<size_t> inflated = testsupport::inflate_raw(stored, length, out);
    if (!inflated) {
        ADD_FAILURE() << "the payload does not inflate";
        return out;
    }
    const size_t used = *inflated;
    // Checked before the four trailer bytes are read; a stream that runs to the very end would
    // otherwise lead to a read past the buffer.
    if (used + 4 > length) {
        ADD_FAILURE() << "no Adler-32 trailer";
        return out;
    }
    const uint8_t *t = stored + used;
    // The trailer is big-endian, unlike the image's own fields. Adler-32 starts from 1, so the
    // trailer of an empty payload is 00 00 00 01.
    EXPECT_EQ(uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3],
              adler32(1, out.data(), uInt(out.size())));
    // The padding may only fill the last cipher block. With 2 bytes of deflate data and 4 of
    // trailer it is 10 bytes; 16 or more would mean a needless block.
    EXPECT_LT(length - used - 4, 16u);
    for (size_t i = used + 4; i < length; ++i) EXPECT_EQ(stored[i], 0);
    return out;
}

// Checks every field of the image that can be checked without the program's code and returns
// what it holds.
Decoded decode_image(const Bytes &file, const Bytes &key) {
    // Wrong fields are recorded and decoding goes on, so that one run shows several faults. It
    // stops only where going on would read outside the data.
    Decoded d;
    // The smallest image is the 20-byte header and the 32-byte descriptor, and anything beyond
    // comes in whole 16-byte blocks. This must hold before the fields at fixed offsets are read.
    if (file.size() < 52 || (file.size() - 52) % 16 != 0) {
        ADD_FAILURE() << "image size " << file.size();
        return d;
    }
    const uint8_t *h = file.data();
    // The CRC covers everything after itself, including the encrypted part, so it can be checked
    // without the key.
    EXPECT_EQ(load_u32(h), zlib_crc(h + 4, file.size() - 4)) << "image CRC";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(h + 4), 8), MAGIC);
    EXPECT_EQ(load_u16(h + 12), 0x0110u);
    EXPECT_EQ(load_u16(h + 14), 0x0100u);
    // The length counts what follows the 20-byte header: 32 for an empty image of 52 bytes.
    EXPECT_EQ(load_u32(h + 16), file.size() - 20);

    d.plain = decrypt_with_zero_iv(key, h + 20, file.size() - 20);
    const uint8_t *desc = d.plain.data();
    // The descriptor repeats the length inside the encrypted part, and the next field is a CRC
    // over header bytes 4 to 19. Together they tie the readable header to the encrypted content; a
    // wrong key would show up here as well.
    EXPECT_EQ(load_u32(desc + 16), file.size() - 20);
    EXPECT_EQ(load_u32(desc + 20), zlib_crc(h + 4, 16)) << "header CRC";
    d.chunk_size = load_u16(desc + 24);
    d.flags = load_u16(desc + 26);
    EXPECT_EQ(load_u32(desc + 28), 0u);
    // Bit 0 marks a compressed payload. Any other bit set would be something this decoder does not
    // understand.
    EXPECT_EQ(d.flags & ~1u, 0u);

    // The payload begins after the 32-byte descriptor. It is copied because inflating replaces it,
    // while d.plain must stay as decrypted.
    Bytes payload(d.plain.begin() + 32, d.plain.end());
    if (d.flags & 1) payload = inflate_stored(payload.data(), payload.size());
    size_t at = 0;
    // Each chunk is a 16-byte header, holding the mark, address, data length and data CRC,
    // followed by its data. Since the payload has no chunk count, the chunks have to fill it
    // exactly; left-over bytes are taken for a header and reported.
    while (at < payload.size()) {
        if (at + 16 > payload.size() || std::memcmp(&payload[at], "KSGM", 4) != 0) {
            ADD_FAILURE() << "bad chunk header at payload offset " << at;
            break;
        }
        const uint32_t address = load_u32(&payload[at + 4]);
        const uint32_t length = load_u32(&payload[at + 8]);
        EXPECT_EQ(address % 16, 0u);
        EXPECT_EQ(length % 16, 0u);
        // The length comes from the image, so it is checked before the CRC and the copy below use
        // it.
        if (at + 16 + length > payload.size()) {
            ADD_FAILURE() << "chunk runs past the payload at " << at;
            break;
        }
        EXPECT_EQ(load_u32(&payload[at + 12]), zlib_crc(&payload[at + 16], length)) << "chunk CRC";
        d.chunks.push_back({address, Bytes(&payload[at + 16], &payload[at + 16] + length)});
        at += 16 + length;
    }
    return d;
}

// A segment as the image stores it: aligned down to 16 and padded with 0xFF to 16.
Region aligned(uint32_t address, const Bytes &data) {
    // For ten bytes at 0x08000004 the lead is 4: four 0xFF, the ten bytes and two more 0xFF make
    // 16 bytes at 0x08000000.
    const uint32_t lead = address & 0xF;
    Bytes bytes(lead, 0xFF);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // Rounds up to a multiple of 16 and leaves exact multiples alone: 14 becomes 16, and 16 stays
    // 16.
    bytes.resize((bytes.size() + 15) & ~size_t{15}, 0xFF);
    return {address - lead, bytes};
}

// An Intel HEX record line (without line end) of `type` with the address field and bytes.
std::string record(uint8_t type, uint16_t address, const Bytes &bytes) {
    static const char *digits = "0123456789ABCDEF";
    // The count field is one byte, so `bytes` may hold at most 255. The checksum loop runs over
    // these header fields and the data alike, but not over the colon.
    Bytes fields = {uint8_t(bytes.size()), uint8_t(address >> 8), uint8_t(address), type};
    fields.insert(fields.end(), bytes.begin(), bytes.end());
    uint8_t sum = 0;
    std::string line = ":";
    for (uint8_t b : fields) {
        line += digits[b >> 4];
        line += digits[b & 0xF];
        sum = uint8_t(sum + b);
    }
    // The two's complement makes the sum of all the record's bytes 0 modulo 256. The end record's
    // fields 00 00 00 01 add up to 1, so its checksum is FF, as in END_LINE.
    const uint8_t check = uint8_t(-sum);
    line += digits[check >> 4];
    line += digits[check & 0xF];
    return line;
}
std::string data_line(uint16_t address, const Bytes &bytes) { return record(0, address, bytes) + "\n"; }
const std::string END_LINE = ":00000001FF\n";

// The values wrap after 0xFF. Neighbouring bytes differ, so data shifted by even one place does
// not compare equal.
Bytes counting(size_t count, uint8_t first) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(first + i);
    return bytes;
}

// Takes the first argument by value, so the caller's own bytes stay as they were and calls can be
// nested.
Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `records` counts the end record and the address records too, while `bytes` counts data only: two
// 16-byte data records and the end record give 3 and 32.
std::string hex_report(unsigned records, unsigned bytes) {
    return "\n  Parsed " + std::to_string(records) + " IHEX records\n  Parsed " + std::to_string(bytes) +
           " IHEX bytes of data";
}

// `bytes` is the size after alignment, not the size of the input. writing(0x40, 16) gives "Writing
// section at 00000040h, 16 bytes".
std::string writing(uint32_t address, size_t bytes) {
    char line[64];
    snprintf(line, sizeof line, "\nWriting section at %08Xh, %zu bytes", address, bytes);
    return line;
}

// Callers spell the expected size out as 52 for header and descriptor, 16 for each chunk header,
// and the padded data. Compressed images are the exception, as their size depends on the
// compressor.
std::string wrote(size_t bytes, const std::string &name = "out.dfu") {
    return "\nWrote " + std::to_string(bytes) + " bytes to file '" + name + "'\n\n";
}

// gtest builds a new fixture for each test, so each test has its own folder with a fresh key.bin.
// Within one test the folder stays, and a later run finds the out.dfu of an earlier one.
class FlashwrapImage : public testing::Test {
protected:
    void SetUp() override {
        key = testsupport::pseudo_random_bytes(32, 1234);
        testsupport::write_file(dir.file("key.bin"), key);
    }

    std::string path(const std::string &name) const { return dir.file(name); }

    // Runs flashwrap in the scratch folder with the fixed magic, version and key, then `extra`.
    // Packs in the scratch folder; as nobody when `as_nobody` is given.
    ProgramRun pack(const std::vector<std::string> &extra, const std::string &output = "out.dfu",
                    const testsupport::ProgramAsNobody *as_nobody = nullptr) {
        // The version given here and MAGIC are the values decode_image and SETTINGS expect; a test
        // that needs others has to run the program itself.
        std::vector<std::string> args = {"--output", output, "--magic", MAGIC, "--version", "0x0110",
                                         "--key", "key.bin"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (as_nobody) return as_nobody->run(args, dir.path());
        return testsupport::run_program(testsupport::program_path("flashwrap"), args, dir.path());
    }

    // Packs, expects success with `expected_out` after the settings report, and decodes.
    Decoded pack_ok(const std::vector<std::string> &extra, const std::string &expected_out) {
        // Reads the result from out.dfu, so it takes no other output name. Its checks do not stop
        // the test; a run with the wrong report is still decoded, which helps to find the cause.
        const ProgramRun run = pack(extra);
        EXPECT_EQ(run.out, PREAMBLE + expected_out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        // Without this check a run that wrote nothing would go on to read a file that does not
        // exist.
        if (!testsupport::file_exists(path("out.dfu"))) {
            ADD_FAILURE() << "no image written";
            return {};
        }
        return decode_image(testsupport::read_file(path("out.dfu")), key);
    }

    testsupport::ScratchDir dir;
    Bytes key;
};

TEST_F(FlashwrapImage, ConsecutiveRecordsMakeOneSegment) {
    const Bytes a = counting(16, 0), b = counting(16, 0x80);
    // The second record starts at 0x10, exactly where the first one ends, so both share one chunk
    // header and the image has 52 + 16 + 32 = 100 bytes.
    testsupport::write_text(path("two.hex"), data_line(0x0000, a) + data_line(0x0010, b) + END_LINE);
    const Decoded d = pack_ok({"--section", "two.hex"},
                              hex_report(3, 32) + writing(0, 32) + wrote(52 + 16 + 32));
    EXPECT_EQ(d.chunks, (std::vector<Region>{{0, concat(a, b)}}));
    EXPECT_EQ(d.chunk_size, 0u);
    EXPECT_EQ(d.flags, 0u);
}

TEST_F(FlashwrapImage, MergeRuleGapsOverlapsRepeatsAndDescendingRecords) {
    const Bytes a = counting(16, 0), b = counting(8, 0x40), c = counting(4, 0x90);
    // 0x1018 resumes 0x1000's run after 8 bytes; 0x1030 is 16 bytes past its end; 0x0800 is
    // given twice with the same bytes (one segment, no warning); 0x0400 comes after higher
    // addresses.
    testsupport::write_text(path("merge.hex"),
                            data_line(0x1000, a) + data_line(0x1018, b) + data_line(0x1030, c) +
                                data_line(0x0800, a) + data_line(0x0800, a) + data_line(0x0400, b) + END_LINE);
    // The report counts data as given, so the repeated 0x0800 record counts twice, giving 68
    // bytes. The segments are listed by address and not in input order, and the 8 bytes at 0x400
    // and the 4 at 0x1030 each grow to 16.
    const Decoded d = pack_ok({"--section", "merge.hex"},
                              hex_report(7, 16 + 8 + 4 + 16 + 16 + 8) + writing(0x400, 16) + writing(0x800, 16) +
                                  writing(0x1000, 32) + writing(0x1030, 16) +
                                  wrote(52 + 4 * 16 + 16 + 16 + 32 + 16));
    // The gap from 0x1010 to 0x1017 lies in the same 16-byte block as the data at 0x1018, so it is
    // filled with 0xFF and the run continues to 0x1020.
    const Bytes merged = concat(concat(a, Bytes(8, 0xFF)), b);
    EXPECT_EQ(d.chunks, (std::vector<Region>{aligned(0x400, b), {0x800, a}, {0x1000, merged}, aligned(0x1030, c)}));
}

TEST_F(FlashwrapImage, RawSectionGrowsByLaterIntelHexAndStaysApartFromAnAbuttingRaw) {
    const Bytes raw = testsupport::pseudo_random_bytes(0x100, 5), more = counting(16, 7);
    testsupport::write_file(path("raw.bin"), raw);
    testsupport::write_text(path("next.hex"), data_line(0x2100, more) + END_LINE);
    // The raw bytes end at 0x2100, where the Intel HEX record continues them up to 0x2110. The
    // second raw section starts exactly there and still gets its own chunk, which is the
    // difference the test is after.
    const Decoded d = pack_ok({"--section", "raw.bin", "0x2000", "--section", "next.hex", "--section", "raw.bin",
                               "0x2110"},
                              hex_report(2, 16) + writing(0x2000, 0x110) + writing(0x2110, 0x100) +
                                  wrote(52 + 16 + 0x110 + 16 + 0x100));
    EXPECT_EQ(d.chunks, (std::vector<Region>{{0x2000, concat(raw, more)}, {0x2110, raw}}));
}

TEST_F(FlashwrapImage, SectionKindFollowsTheAddressAlone) {
    // The text is 44 + 12 = 56 characters long. Packed as raw bytes it is padded to 64, whereas
    // reading it as Intel HEX would give 16.
    const std::string text = data_line(0, counting(16, 0)) + END_LINE;
    testsupport::write_text(path("text.hex"), text);
    const Bytes as_raw(text.begin(), text.end());
    const Decoded d = pack_ok({"--section", "text.hex", "0x100"},
                              std::string("\n  WARNING: 'text.hex' looks like Intel HEX but has an address, so it "
                                          "is packed as raw binary; without the address it would be read as "
                                          "Intel HEX") +
                                  writing(0x100, (as_raw.size() + 15) & ~size_t{15}) +
                                  wrote(52 + 16 + ((as_raw.size() + 15) & ~size_t{15})));
    EXPECT_EQ(d.chunks, (std::vector<Region>{aligned(0x100, as_raw)}));

    // Every address word is an address, 0xFFFFFFFF too: a one-byte raw file packs at the top of
    // memory, and an Intel HEX file given that address is raw bytes that do not fit there.
    testsupport::write_file(path("top.bin"), Bytes{0x5A});
    // The byte belongs at the very last address, so its block starts at 0xFFFFFFF0 with 15 bytes
    // of 0xFF before it and ends exactly at 4 GiB.
    const Decoded top = pack_ok({"--section", "top.bin", "0xFFFFFFFF"}, writing(0xFFFFFFF0, 16) + wrote(52 + 32));
    EXPECT_EQ(top.chunks, (std::vector<Region>{aligned(0xFFFFFFFF, Bytes{0x5A})}));
    // Written to another name because out.dfu already exists from the runs above, and the check
    // that no file was made would be meaningless for it. The 56 bytes would run far past the last
    // address.
    const ProgramRun hex_at_top = pack({"--section", "text.hex", "0xFFFFFFFF"}, "top.dfu");
    EXPECT_EQ(hex_at_top.out,
              PREAMBLE + "\n\nERROR: input section does not fit in the address space ('text.hex')\n\n");
    EXPECT_EQ(hex_at_top.status, 1);
    EXPECT_FALSE(testsupport::file_exists(path("top.dfu")));
}

TEST_F(FlashwrapImage, LineEndsEndOfFileAndWhatFollowsIt) {
    // All the cases must give this one chunk at 0x40; only the report differs. What follows the
    // end record is ignored, even a valid data record for 0x80, and a missing end record costs a
    // warning and one record in the count.
    const Bytes a = counting(16, 0x20);
    const struct {
        const char *name;
        std::string text;
        std::string report;
    } cases[] = {
        {"crlf", record(0, 0x40, a) + "\r\n" + ":00000001FF\r\n", hex_report(2, 16)},
        {"no final line feed", data_line(0x40, a) + ":00000001FF", hex_report(2, 16)},
        {"after the end", data_line(0x40, a) + END_LINE + "garbage\n" + data_line(0x80, a), hex_report(2, 16)},
        {"no end record", data_line(0x40, a),
         "\n  WARNING: End-of-file record not detected" + hex_report(1, 16)},
        {"no end record, no line feed", record(0, 0x40, a),
         "\n  WARNING: End-of-file record not detected" + hex_report(1, 16)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_text(path("in.hex"), c.text);
        const Decoded d = pack_ok({"--section", "in.hex"}, c.report + writing(0x40, 16) + wrote(52 + 32));
        EXPECT_EQ(d.chunks, (std::vector<Region>{{0x40, a}}));
    }
}

// Writes an Intel HEX file of `size` bytes at 0x0001FFF0 onward in records of 1 to 255 bytes,
// so that lines straddle every 4096-byte read and the data crosses a 64 KiB boundary, and
// checks the image against what objcopy reads from the same file.
TEST_F(FlashwrapImage, LongFileMatchesObjcopyWithChunksAndCompression) {
    const Bytes content = testsupport::pseudo_random_bytes(40000, 77);
    // Each line end shifts where the lines fall within the 4096-byte reads, so the two passes cut
    // the records at different places.
    for (const std::string eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol.size());
        std::string text;
        // Only 16 bytes below 0x00020000, so the change of the upper address half comes right at
        // the start.
        uint32_t address = 0x0001FFF0;
        // A value that no upper half can have, which makes the first pass write an address record
        // before any data.
        uint32_t upper = 0xFFFFFFFF;
        unsigned records = 0;
        // The sizes follow a fixed rule, so each run tests the same file. The step first adds n to
        // `at` and then derives the next size: 1 is followed by 49, which the page end cuts to 15,
        // and 15 is followed by 57.
        for (size_t at = 0, n = 1; at < content.size(); at += n, n = (n * 37 + 11) % 255 + 1) {
            n = std::min(n, content.size() - at);
            if ((address >> 16) != upper) {
                upper = address >> 16;
                text += record(4, 0, {uint8_t(upper >> 8), uint8_t(upper)}) + eol;
                ++records;
            }
            // A record stays within its 64 KiB page so that every reader agrees on it.
            const size_t room = 0x10000 - (address & 0xFFFF);
            const size_t take = std::min(n, room);
            text += record(0, uint16_t(address), Bytes(content.begin() + at, content.begin() + at + take)) + eol;
            ++records;
            address += uint32_t(take);
            // The loop step advances by n, so it must be the length actually written; otherwise
            // the bytes cut off at the page end would be missing from the file.
            n = take;
        }
        text += ":00000001FF" + eol;
        ++records;
        testsupport::write_text(path("long.hex"), text);
        // Makes sure that the file really needs several reads, even if the record sizes are
        // changed later.
        ASSERT_GT(text.size(), 3 * 4096u);

        // Binary output starts at the lowest address in the file, so the result has no leading gap
        // and can be compared with the content directly.
        const ProgramRun objcopy = testsupport::run_program(
            "/usr/bin/objcopy", {"-I", "ihex", "-O", "binary", path("long.hex"), path("oracle.bin")});
        ASSERT_EQ(objcopy.status, 0) << objcopy.err;
        const Bytes oracle = testsupport::read_file(path("oracle.bin"));
        // Checks the generated file before it is used: if this fails, the fault is in the text
        // built above and not in flashwrap.
        ASSERT_EQ(oracle, content);

        const ProgramRun run = pack({"--section", "long.hex", "--chunks", "0x1000", "--compress"});
        ASSERT_EQ(run.status, 0) << run.out;
        const Bytes image = testsupport::read_file(path("out.dfu"));
        // The address and the 40000 bytes are multiples of 16, so nothing is padded. The image
        // size is taken from the file because the compressed length cannot be told in advance.
        EXPECT_EQ(run.out, PREAMBLE + hex_report(records, unsigned(content.size())) + writing(0x0001FFF0, 40000) +
                               wrote(image.size()));
        const Decoded d = decode_image(image, key);
        EXPECT_EQ(d.chunk_size, 0x1000u);
        EXPECT_EQ(d.flags, 1u);
        // 40000 bytes in pieces of 4096 are nine full chunks and a last one of 3136 bytes. The
        // count is asserted before the loop, whose size check depends on which chunk is the last.
        ASSERT_EQ(d.chunks.size(), 10u);
        Bytes joined;
        for (size_t i = 0; i < d.chunks.size(); ++i) {
            EXPECT_EQ(d.chunks[i].address, 0x0001FFF0 + 0x1000 * i);
            EXPECT_EQ(d.chunks[i].data.size(), i < 9 ? 0x1000u : 40000 - 9 * 0x1000u);
            joined = concat(joined, d.chunks[i].data);
        }
        EXPECT_EQ(joined, oracle);
    }
}

TEST_F(FlashwrapImage, AlignmentAndChunking) {
    const Bytes ten = counting(10, 1), big = testsupport::pseudo_random_bytes(0x250, 8);
    testsupport::write_file(path("ten.bin"), ten);
    testsupport::write_file(path("big.bin"), big);
    // The section at 0x1000 is given second but comes first in the image. Its 0x250 bytes are
    // split into 0x100, 0x100 and 0x50, while the report still names it as one section; the size
    // therefore has three chunk headers for it and 32 bytes for the ten-byte file.
    Decoded d = pack_ok({"--section", "ten.bin", "0x08000004", "--section", "big.bin", "0x1000", "--chunks", "0x100"},
                        writing(0x1000, 0x250) + writing(0x08000000, 16) + wrote(52 + 3 * 16 + 0x250 + 32));
    EXPECT_EQ(d.chunk_size, 0x100u);
    EXPECT_EQ(d.chunks, (std::vector<Region>{{0x1000, Bytes(big.begin(), big.begin() + 0x100)},
                                             {0x1100, Bytes(big.begin() + 0x100, big.begin() + 0x200)},
                                             {0x1200, Bytes(big.begin() + 0x200, big.end())},
                                             aligned(0x08000004, ten)}));
    // Spells the padding out by hand, so that this expectation does not rest on aligned() alone.
    EXPECT_EQ(d.chunks.back().data, concat(concat(Bytes(4, 0xFF), ten), Bytes(2, 0xFF)));

    // Without --chunks the same section stays in one piece with a single chunk header.
    d = pack_ok({"--section", "big.bin", "0x1000"}, writing(0x1000, 0x250) + wrote(52 + 16 + 0x250));
    EXPECT_EQ(d.chunks, (std::vector<Region>{{0x1000, big}}));
}

// An image without data is valid and written, with a warning that says why it is empty.
TEST_F(FlashwrapImage, EmptyImages) {
    const std::string no_section = "\nWARNING: the image holds no data (no section given)";
    Decoded d = pack_ok({}, no_section + wrote(52));
    EXPECT_TRUE(d.chunks.empty());
    EXPECT_EQ(testsupport::read_file(path("out.dfu")).size(), 52u);

    testsupport::write_text(path("end.hex"), ":00000001FF\n");
    // The end record is counted although it brings no data, and the warning gives a different
    // reason from the one for a run without sections.
    d = pack_ok({"--section", "end.hex"},
                hex_report(1, 0) + "\nWARNING: the image holds no data (its sections hold no data bytes)" + wrote(52));
    EXPECT_TRUE(d.chunks.empty());

    d = pack_ok({"--compress"}, no_section + wrote(68));
    EXPECT_EQ(d.flags, 1u);
    EXPECT_TRUE(d.chunks.empty());
    // 32 bytes of descriptor and one block of payload. Asserted, since the next check cuts the
    // payload out at fixed places.
    ASSERT_EQ(d.plain.size(), 48u);
    // Two bytes of deflate data that inflate to nothing, the Adler-32 value 1 in big-endian order,
    // and ten zero bytes up to the block's end.
    EXPECT_EQ(Bytes(d.plain.begin() + 32, d.plain.end()),
              (Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A leading 0 makes an address octal, as strtoul reads it; the warning shows the value in hex and
// how hex is written. Addresses that read the same in every base (0 to 07) are not warned about.
TEST_F(FlashwrapImage, AnOctalSectionAddressIsWarnedAbout) {
    testsupport::write_file(path("fw.bin"), testsupport::pseudo_random_bytes(16, 5));
    // 0100 in octal is 64, so the section lands at 0x40 and not at 0x100, as someone writing
    // hexadecimal would expect.
    Decoded d = pack_ok({"--section", "fw.bin", "0100"},
                        "\nWARNING: section address 0100 of 'fw.bin' is octal (a leading 0), 00000040h; "
                        "write a hexadecimal address with 0x, as in 0x0100" +
                            writing(0x40, 16) + wrote(52 + 32));
    EXPECT_EQ(d.chunks.at(0).address, 0x40u);
    // 00 begins with a 0 as well but is 0 in any base; the exact output check in pack_ok makes
    // sure that no warning appears.
    pack_ok({"--section", "fw.bin", "00"}, writing(0, 16) + wrote(52 + 32));
}

TEST_F(FlashwrapImage, TwoRunsDifferOnlyInTheRandomParts) {
    testsupport::write_file(path("fw.bin"), testsupport::pseudo_random_bytes(100, 2));
    // 100 bytes are padded to 112, and each run writes 180 bytes. The file has to be read before
    // the second run replaces it.
    pack_ok({"--section", "fw.bin", "0x0"}, writing(0, 112) + wrote(52 + 16 + 112));
    const Bytes first = testsupport::read_file(path("out.dfu"));
    const Decoded d1 = decode_image(first, key);
    pack_ok({"--section", "fw.bin", "0x0"}, writing(0, 112) + wrote(52 + 16 + 112));
    const Bytes second = testsupport::read_file(path("out.dfu"));
    const Decoded d2 = decode_image(second, key);

    // Bytes 0 to 3 are left out: they are the CRC over the encrypted part, which differs between
    // the runs.
    EXPECT_EQ(Bytes(first.begin() + 4, first.begin() + 20), Bytes(second.begin() + 4, second.begin() + 20));
    // CBC feeds each encrypted block into the next one, so a random start changes the blocks after
    // it as well, even though the data behind them is the same.
    for (size_t block = 20; block < first.size(); block += 16)
        EXPECT_NE(Bytes(first.begin() + block, first.begin() + block + 16),
                  Bytes(second.begin() + block, second.begin() + block + 16))
            << "ciphertext block at " << block;
    EXPECT_NE(Bytes(d1.plain.begin(), d1.plain.begin() + 16), Bytes(d2.plain.begin(), d2.plain.begin() + 16));
    // From byte 16 of the descriptor on, the decrypted content no longer depends on the IV and
    // must be equal.
    EXPECT_EQ(Bytes(d1.plain.begin() + 16, d1.plain.end()), Bytes(d2.plain.begin() + 16, d2.plain.end()));
}

// The IV of a --reproducible image as an independent implementation derives it from the file's
// fields and payload; expects the stored filler to be the derivation's other half. The image
// stores neither: decrypted with an all-zero IV, its first block is the IV XOR the filler.
Bytes derived_iv(const Bytes &file, const Bytes &key) {
    const Bytes plain = decrypt_with_zero_iv(key, file.data() + 20, file.size() - 20);
    // The derivation gets the payload as stored, still compressed where --compress was given. It
    // uses the first half of the 32 derived bytes as the IV and the second half as the filler.
    const Bytes derived =
        testsupport::image_derivation(key, file.data(), plain.data(), plain.data() + 32, plain.size() - 32);
    // plain[i] is IV XOR filler, so a second XOR with the derived IV leaves the filler. A wrong IV
    // in the image would therefore show up here too.
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(plain[i] ^ derived[i], derived[16 + i]) << "filler byte " << i;
    return Bytes(derived.begin(), derived.begin() + 16);
}

TEST_F(FlashwrapImage, ReproducibleRunsGiveEqualImagesWithTheDerivedIvAndFiller) {
    const Bytes firmware = testsupport::pseudo_random_bytes(3000, 21);
    testsupport::write_file(path("fw.bin"), firmware);
    testsupport::write_text(path("app.hex"), data_line(0x0010, counting(20, 0)) + END_LINE);
    // The expected data in address order: 20 bytes padded to 32, then the 3000 bytes with a lead
    // of 4, padded to 3008. Chunking and compression must not change it, so one value serves all
    // the variants.
    const Bytes content = concat(aligned(0x10, counting(20, 0)).data, aligned(0x08000004, firmware).data);
    const std::vector<std::vector<std::string>> variants = {
        {}, {"--chunks", "0x100"}, {"--compress"}, {"--chunks", "0x40", "--compress"}};
    for (const auto &variant : variants) {
        SCOPED_TRACE(testing::PrintToString(variant));
        std::vector<std::string> args = {"--section", "app.hex", "--section", "fw.bin", "0x08000004",
                                         "--reproducible"};
        args.insert(args.end(), variant.begin(), variant.end());
        ASSERT_EQ(pack(args).status, 0);
        const Bytes first = testsupport::read_file(path("out.dfu"));
        ASSERT_EQ(pack(args).status, 0);
        EXPECT_EQ(testsupport::read_file(path("out.dfu")), first);
        // Called for its checks; the IV itself is not needed here. Two equal images alone would
        // not show that the IV was derived in the expected way.
        derived_iv(first, key);
        Bytes chunked;
        for (const Region &chunk : decode_image(first, key).chunks) chunked = concat(chunked, chunk.data);
        EXPECT_EQ(chunked, content);
    }
}

// Every input of the derivation changes the IV: a byte of the firmware, the key, the magic, the
// version.
TEST_F(FlashwrapImage, ReproducibleIvFollowsEveryInput) {
    const Bytes firmware = testsupport::pseudo_random_bytes(100, 22);
    Bytes changed = firmware;
    // One bit in the last byte, so that a derivation which stops short of the end of the firmware
    // would be noticed.
    changed[99] ^= 0x01;
    testsupport::write_file(path("fw.bin"), firmware);
    testsupport::write_file(path("changed.bin"), changed);
    const Bytes other_key = testsupport::pseudo_random_bytes(32, 4321);
    testsupport::write_file(path("other.key"), other_key);

    struct Variant {
        const char *name;
        std::string firmware, key, magic, version;
    };
    // Each entry after the first differs from it in a single field, so a changed IV can be put
    // down to that field.
    const Variant variants[] = {{"base", "fw.bin", "key.bin", "TESTIMG1", "0x0110"},
                                {"one firmware byte", "changed.bin", "key.bin", "TESTIMG1", "0x0110"},
                                {"key", "fw.bin", "other.key", "TESTIMG1", "0x0110"},
                                {"magic", "fw.bin", "key.bin", "TESTIMG2", "0x0110"},
                                {"version", "fw.bin", "key.bin", "TESTIMG1", "0x0111"}};
    std::vector<Bytes> ivs;
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        // Does not go through pack(), which fixes the magic, the version and the key that vary
        // here. decode_image cannot be used either, as it expects those fixed values.
        const ProgramRun run = testsupport::run_program(
            testsupport::program_path("flashwrap"),
            {"--output", "out.dfu", "--magic", v.magic, "--version", v.version, "--key", v.key,
             "--section", v.firmware, "0", "--reproducible"},
            dir.path());
        ASSERT_EQ(run.status, 0) << run.out;
        // The image can be decrypted only with the key it was packed with, hence the choice by
        // file name.
        ivs.push_back(derived_iv(testsupport::read_file(path("out.dfu")),
                                 v.key == "key.bin" ? key : other_key));
        if (ivs.size() > 1) {
            EXPECT_NE(ivs.back(), ivs.front());
        }
    }
}

// Every failing run: its report, exit status 1, no file left behind, an existing output intact.
TEST_F(FlashwrapImage, ErrorsLeaveNoOutputAndKeepAnExistingOne) {
    testsupport::write_file(path("empty.bin"), {});
    testsupport::write_file(path("fw.bin"), counting(32, 0));
    // The second line's bytes add up to 2, so the right checksum would be FE and the given FF is
    // one off.
    testsupport::write_text(path("bad.hex"), data_line(0, counting(16, 0)) + ":0100000001FF\n" + END_LINE);
    testsupport::write_text(path("blank.hex"), data_line(0, counting(16, 0)) + "\n" + END_LINE);
    testsupport::write_text(path("long_line.hex"), ":" + std::string(5000, '0') + "\n" + END_LINE);
    // The address record and the offset 0xFFF8 place 16 bytes at 0xFFFFFFF8, which is 8 more than
    // fit below 4 GiB.
    testsupport::write_text(path("top.hex"),
                            record(4, 0, {0xFF, 0xFF}) + "\n" + data_line(0xFFF8, counting(16, 0)) + END_LINE);
    testsupport::write_file(path("binary_as_hex.bin"), testsupport::pseudo_random_bytes(64, 3));
    // 4 GiB that take no disk: too large for an uncompressed image, refused before it is read.
    testsupport::write_file(path("huge.bin"), {});
    // Sets only the file's length, which on common file systems leaves a hole that takes no space.
    std::filesystem::resize_file(path("huge.bin"), uint64_t{1} << 32);
    // The third member has a default, so only the case about a missing folder names another
    // output.
    const struct {
        std::vector<std::string> args;
        std::string out;  // after the settings report
        std::string output = "out.dfu";
    } cases[] = {
        {{"--section", "empty.bin"}, "\n\nERROR: input section is empty ('empty.bin')\n\n"},
        {{"--section", "empty.bin", "0x0"}, "\n\nERROR: input section is empty ('empty.bin')\n\n"},
        {{"--section", "bad.hex"}, "\n  Line 2: checksum mismatch\n\nERROR: cannot read input HEX file ('bad.hex')\n\n"},
        {{"--section", "blank.hex"}, "\n  Line 2: empty line\n\nERROR: cannot read input HEX file ('blank.hex')\n\n"},
        {{"--section", "long_line.hex"},
         "\n  Line 1: line too long\n\nERROR: cannot read input HEX file ('long_line.hex')\n\n"},
        {{"--section", "binary_as_hex.bin"},
         "\n  Not Intel HEX, S-records or ELF; a raw binary needs a load address\n\nERROR: cannot read input HEX "
         "file ('binary_as_hex.bin')\n\n"},
        {{"--section", "fw.bin", "0x0", "--section", "missing.hex"},
         "\n\nERROR: 'missing.hex' No such file or directory\n\n"},
        {{"--section", "fw.bin", "0xFFFFFFF0"},
         "\n\nERROR: input section does not fit in the address space ('fw.bin')\n\n"},
        {{"--section", "top.hex"}, "\n\nERROR: input section does not fit in the address space ('top.hex')\n\n"},
        {{"--section", "huge.bin", "0x0"}, "\n\nERROR: the image does not fit in 4 GiB\n\n"},
        // Found before the sections are read.
        {{"--section", "fw.bin", "0x0"}, "\n\nERROR: 'no/such/folder/out.dfu' No such file or directory\n\n",
         "no/such/folder/out.dfu"},
    };
    // Taken once the inputs exist and before the first run, so any name beyond these comes from a
    // run, a forgotten temporary file included.
    const std::vector<std::string> before = dir.entries();
    // The first pass shows that failing runs create nothing. The second puts an old image in place
    // before each case and expects it back unchanged.
    for (const bool existing : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.out);
            if (existing) testsupport::write_text(path("out.dfu"), "old image");
            const ProgramRun run = pack(c.args, c.output);
            EXPECT_EQ(run.out, PREAMBLE + c.out);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, 1);
            std::vector<std::string> expected = before;
            if (existing) {
                expected.push_back("out.dfu");
                // The listing is compared in sorted order, so the added name has to be sorted into
                // its place.
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(testsupport::read_text(path("out.dfu")), "old image");
            }
            EXPECT_EQ(dir.entries(), expected);
        }
    }
}

// A refused Intel HEX line is named by its number in the file and its fault, on a detail line
// right before the fixed error text; the numbers hold across the reads of a long file.
TEST_F(FlashwrapImage, HexErrorsNameTheLineAndTheFault) {
    std::string long_file;  // 300 good lines, well past the first 4096-byte read
    for (unsigned i = 0; i < 300; ++i) long_file += data_line(uint16_t(i * 16), counting(16, uint8_t(i)));
    // Where another fault is meant the checksum is correct, as in ":00000006FA", so that it cannot
    // be reported instead. Columns count from 1 with the colon included: in ":03010000010G03F6"
    // the G is the thirteenth character. A line holding only a carriage return counts as empty.
    const struct {
        std::string text;
        std::string detail;
    } cases[] = {
        {data_line(0, counting(4, 0)) + data_line(4, counting(4, 4)) + ":00000006FA\n" + END_LINE,
         "Line 3: unsupported record type 06"},
        {data_line(0, counting(4, 0)) + "\r\n" + END_LINE, "Line 2: empty line"},
        {data_line(0, counting(4, 0)) + ":0400000400010000F7\r\n",
         "Line 2: byte count 04 not allowed for record type 04"},
        {":0400000508000131BD\n:0400000508000131BD\n", "Line 2: second start address record"},
        {":03010000010G03F6\n", "Line 1: not a hex digit at column 13"},
        {long_file + ":03010000010203F7\n" + END_LINE, "Line 301: checksum mismatch"},
        {long_file + std::string(4200, '0') + "\n", "Line 301: line too long"},
        {data_line(0, counting(4, 0)) + ":03010000010203F6 \n", "Line 2: unexpected text after the checksum"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.detail);
        testsupport::write_text(path("in.hex"), c.text);
        const ProgramRun run = pack({"--section", "in.hex"});
        EXPECT_EQ(run.out, PREAMBLE + "\n  " + c.detail + "\n\nERROR: cannot read input HEX file ('in.hex')\n\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(testsupport::file_exists(path("out.dfu")));
    }
}

// A packer replacing its own source is never meant: an output that is one of the sections, by
// any name, is refused before the key or any section is read.
TEST_F(FlashwrapImage, OutputThatIsASectionIsRefused) {
    testsupport::write_file(path("fw.bin"), counting(32, 0));
    testsupport::write_text(path("app.hex"), data_line(0x100, counting(16, 0)) + END_LINE);
    ASSERT_EQ(symlink("app.hex", path("app_link.hex").c_str()), 0);
    // The second and third outputs differ from the section's name as text but lead to the same
    // file, so comparing the words would not be enough. The message gives the name as written
    // after --section.
    const struct {
        std::string output;
        std::string section;
    } cases[] = {{"fw.bin", "fw.bin"}, {"./app.hex", "app.hex"}, {"app_link.hex", "app.hex"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        const std::vector<std::string> before = dir.entries();
        const ProgramRun run = pack({"--section", "fw.bin", "0x0", "--section", "app.hex"}, c.output);
        // BANNER and not PREAMBLE: the refusal has to come before the settings report.
        EXPECT_EQ(run.out, BANNER + "\n\nERROR: the output file must not be a section file ('" +
                               c.section + "')\n\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(testsupport::read_file(path("fw.bin")), counting(32, 0));
        EXPECT_EQ(dir.entries(), before);
    }
}

TEST_F(FlashwrapImage, WriteErrorOnASpecialFile) {
    testsupport::write_file(path("fw.bin"), counting(32, 0));
    // Each write to /dev/full fails with "No space left on device", so a write error can be had
    // without filling a disk. The system's text comes on a detail line of its own before the fixed
    // error.
    const ProgramRun run = pack({"--section", "fw.bin", "0x0"}, "/dev/full");
    EXPECT_EQ(run.out, PREAMBLE + writing(0, 32) + "\n  No space left on device" +
                           "\n\nERROR: cannot write the output file ('/dev/full')\n\n");
    EXPECT_EQ(run.status, 1);
}

// A full disk: a 64 KiB tmpfs, mounted in a private mount namespace, holding an old image.
TEST_F(FlashwrapImage, FullDiskKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    // About three times what the 64 KiB file system holds, so writing has to fail part of the way
    // through.
    testsupport::write_file(path("fw.bin"), testsupport::pseudo_random_bytes(200000, 6));
    mkdir(path("small").c_str(), 0755);
    // sh -c takes the word after the script as $0, which is how the program's path gets in without
    // quoting trouble. The status 99 tells a failed mount from a failed run. run.txt lies outside
    // the small file system, so the report still fits, and ls -A also lists names that begin with
    // a dot, as a temporary file's might.
    const std::string script =
        "mount -t tmpfs -o size=64k tmpfs small || exit 99\n"
        "printf 'old image' > small/out.dfu\n"
        "\"$0\" --output small/out.dfu --magic " + MAGIC + " --version 0x0110 --key key.bin "
        "--section fw.bin 0x0 > run.txt\n"
        "echo \"status $?\" >> run.txt\n"
        "ls -A small >> run.txt\n"
        "cat small/out.dfu >> run.txt\n";
    const ProgramRun run = testsupport::run_program(
        "/usr/bin/unshare", {"-m", "sh", "-c", script, testsupport::program_path("flashwrap")}, dir.path());
    // unshare(1) reports its own failures under its name: no mount namespace, or one whose
    // mounts cannot be made private (in a chroot, where / is no mount point).
    if (run.status == 99 || run.err.rfind("unshare:", 0) == 0)
        GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here: " << run.err;
    // The script ends with cat, so this is the status of the script; the exit status of flashwrap
    // is the line "status 1" in run.txt.
    ASSERT_EQ(run.status, 0) << run.err;
    // After the status come the folder's single entry and the old content, which show that the
    // target was neither cut short nor replaced.
    EXPECT_EQ(testsupport::read_text(path("run.txt")),
              PREAMBLE + writing(0, 200000) + "\n  No space left on device" +
                  "\n\nERROR: cannot write the output file ('small/out.dfu')\n\n"
                  "status 1\nout.dfu\nold image");
}

// Root ignores permission bits, so the program runs as nobody here.
TEST_F(FlashwrapImage, ReadOnlyTargetIsRefusedAndAReplacedTargetKeepsItsMode) {
    const testsupport::ProgramAsNobody nobody("flashwrap");
    if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
    testsupport::write_file(path("fw.bin"), counting(32, 0));
    // nobody needs write access to the folder to create files there, and read access to the key
    // and the firmware. That leaves the mode of out.dfu as the reason for the refusal.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    for (const char *name : {"key.bin", "fw.bin"}) ASSERT_EQ(chmod(path(name).c_str(), 0644), 0);

    testsupport::write_text(path("out.dfu"), "old image");
    // The folder would allow the file to be replaced, so the refusal must come from the target's
    // own mode.
    ASSERT_EQ(chmod(path("out.dfu").c_str(), 0444), 0);
    ProgramRun run = pack({"--section", "fw.bin", "0x0"}, "out.dfu", &nobody);
    EXPECT_EQ(run.out, PREAMBLE + writing(0, 32) + "\n\nERROR: 'out.dfu' Permission denied\n\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testsupport::read_text(path("out.dfu")), "old image");

    ASSERT_EQ(chmod(path("out.dfu").c_str(), 0640), 0);
    // The file now belongs to nobody with write permission, so the same command must succeed. Mode
    // 0640 denies access to others, which a new file with the usual mode would not.
    ASSERT_EQ(chown(path("out.dfu").c_str(), testsupport::NOBODY, testsupport::NOBODY), 0);
    run = pack({"--section", "fw.bin", "0x0"}, "out.dfu", &nobody);
    EXPECT_EQ(run.status, 0) << run.out;
    struct stat st {};
    ASSERT_EQ(stat(path("out.dfu").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Called for its checks, to show that the image written this way is complete.
    decode_image(testsupport::read_file(path("out.dfu")), key);
}

}  // namespace

// Inputs whose aligned ranges overlap: the image's memory must be the input's content, as
// objcopy reads the same data written as one Intel HEX file (a later record wins there too),
// with 0xFF only where nothing is given. Each input is a list of sections, raw or Intel HEX.
TEST_F(FlashwrapImage, PaddingNeverCoversGivenBytesAndLaterValuesWin) {
    // A raw section takes its address from `address`, with 0 in its one record; an Intel HEX
    // section has the address in each record and leaves `address` at 0.
    struct Section {
        bool raw;
        uint32_t address;                                // raw sections
        std::vector<std::pair<uint16_t, Bytes>> records;  // raw: one entry with the file's bytes
    };
    const Bytes code = counting(32, 0x40), stamp = {0xAA, 0xBB};
    // upper goes to 0x1005 and lower ends right below it at 0x1004, so both share the block at
    // 0x1000. Rounding upper down to 0x1000 must not put 0xFF over the last five bytes of lower.
    const Bytes upper = counting(32, 0x80), lower = counting(32, 0x20);
    // At 0x2000 these 0x23 bytes end at 0x2022, and tail starts at 0x2027. Both lie in the block
    // at 0x2020, with four bytes between them that nobody gives.
    const Bytes raw = counting(0x23, 0x01), tail = counting(16, 0xC0);
    // second starts at 0x3008 and agrees with first at 0x300B and 0x300C. The differences
    // therefore form two runs of three bytes, at 0x3008 and 0x300D, and need two warnings.
    const Bytes first(16, 0x11), second = {0x22, 0x22, 0x22, 0x11, 0x11, 0x22, 0x22, 0x22};
    // The stamp meets the code bytes 0x5C and 0x5D at 0x11C. Repeating equal bytes there must give
    // no warning, which the next case checks.
    const std::string two_at_11c =
        "\n  WARNING: 2 bytes at 0000011Ch given twice with different values, the later ones are used";
    const struct {
        const char *name;
        std::vector<Section> sections;
        std::string warnings;
    } cases[] = {
        {"a last record inside the code before it, different values",
         {{false, 0, {{0x100, Bytes(code.begin(), code.begin() + 16)}, {0x110, Bytes(code.begin() + 16, code.end())},
                      {0x11C, stamp}}}},
         two_at_11c},
        {"the same with equal values",
         {{false, 0, {{0x100, Bytes(code.begin(), code.begin() + 16)}, {0x110, Bytes(code.begin() + 16, code.end())},
                      {0x11C, Bytes(code.begin() + 0x1C, code.begin() + 0x1E)}}}},
         ""},
        {"two blocks in reverse order, the upper one unaligned",
         {{false, 0, {{0x1005, Bytes(upper.begin(), upper.begin() + 16)}, {0x1015, Bytes(upper.begin() + 16, upper.end())},
                      {0x0FE5, Bytes(lower.begin(), lower.begin() + 16)}, {0x0FF5, Bytes(lower.begin() + 16, lower.end())}}}},
         ""},
        {"a raw section, then Intel HEX a few bytes after its end",
         {{true, 0x2000, {{0, raw}}}, {false, 0, {{0x2027, tail}}}}, ""},
        {"Intel HEX, then a raw section ending a few bytes before it",
         {{false, 0, {{0x2027, tail}}}, {true, 0x2000, {{0, raw}}}}, ""},
        {"two raw sections that disagree in two places",
         {{true, 0x3000, {{0, first}}}, {true, 0x3008, {{0, second}}}},
         "\n  WARNING: 3 bytes at 00003008h given twice with different values, the later ones are used"
         "\n  WARNING: 3 bytes at 0000300Dh given twice with different values, the later ones are used"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        std::string oracle_text;  // every section's data as records, in input order
        // Starts at the largest value so that the first record sets it.
        uint32_t low = UINT32_MAX, high = 0;
        for (size_t i = 0; i < c.sections.size(); ++i) {
            const Section &s = c.sections[i];
            const std::string name = "in" + std::to_string(i) + (s.raw ? ".bin" : ".hex");
            std::string text;
            for (const auto &[address, bytes] : s.records) {
                // The addresses stay below 0x10000, so plain data records reach them and the
                // oracle file needs no address records.
                const uint32_t at = s.raw ? s.address : address;
                text += data_line(uint16_t(at), bytes);
                low = std::min(low, at);
                high = std::max(high, uint32_t(at + bytes.size()));
            }
            oracle_text += text;
            if (s.raw) {
                testsupport::write_file(path(name), s.records[0].second);
                // The address is written in decimal, 8192 for 0x2000; without a leading 0 it is
                // not taken for octal.
                args.insert(args.end(), {"--section", name, std::to_string(s.address)});
            } else {
                testsupport::write_text(path(name), text + END_LINE);
                args.insert(args.end(), {"--section", name});
            }
        }
        // One end record for the whole file: the texts were joined without theirs, because a
        // reader would stop at the first one.
        testsupport::write_text(path("oracle.hex"), oracle_text + END_LINE);
        const ProgramRun objcopy = testsupport::run_program(
            "/usr/bin/objcopy", {"-I", "ihex", "-O", "binary", "--gap-fill", "0xFF", path("oracle.hex"), path("oracle.bin")});
        ASSERT_EQ(objcopy.status, 0) << objcopy.err;
        // The expected memory from low & ~15 to high rounded up: objcopy's bytes, 0xFF around them.
        const uint32_t base = low & ~0xFu;
        // objcopy's output begins at the lowest given address, so the bytes down to the block's
        // start are added here: 5 for data that begins at 0x0FE5.
        Bytes expected(low - base, 0xFF);
        expected = concat(expected, testsupport::read_file(path("oracle.bin")));
        expected.resize((expected.size() + 15) & ~size_t{15}, 0xFF);

        // Packs each input plainly and then in 16-byte chunks with compression; the memory must
        // come out the same both ways.
        for (const std::vector<std::string> &options :
             std::vector<std::vector<std::string>>{{}, {"--chunks", "16", "--compress"}}) {
            std::vector<std::string> all = args;
            all.insert(all.end(), options.begin(), options.end());
            const ProgramRun run = pack(all);
            ASSERT_EQ(run.status, 0) << run.out;
            const size_t writing_at = run.out.find("\nWriting section");
            ASSERT_NE(writing_at, std::string::npos) << run.out;
            // The warnings come last before the first "Writing section" line.
            const std::string before = run.out.substr(0, writing_at);
            // Compares the end of the text before the first section line. The min keeps the start
            // from going below 0 when the output is shorter than the expected warnings.
            EXPECT_EQ(before.substr(before.size() - std::min(before.size(), c.warnings.size())), c.warnings);
            // An empty expectation matches any text in the check above, so this one makes sure
            // that no such warning appears where none is expected.
            EXPECT_EQ(before.find("given twice") == std::string::npos, c.warnings.empty()) << run.out;

            const Decoded d = decode_image(testsupport::read_file(path("out.dfu")), key);
            // Filled with 0xFF like the padding, so a lost chunk shows up as 0xFF where data is
            // expected.
            Bytes memory(expected.size(), 0xFF);
            for (const Region &chunk : d.chunks) {
                // Both bounds are asserted first, because the copy below would otherwise write
                // outside `memory`.
                ASSERT_GE(chunk.address, base);
                ASSERT_LE(chunk.address - base + chunk.data.size(), memory.size());
                std::copy(chunk.data.begin(), chunk.data.end(), memory.begin() + (chunk.address - base));
            }
            EXPECT_EQ(memory, expected);
        }
    }
}

TEST_F(FlashwrapImage, RawSectionThatLooksLikeIntelHexIsPackedRawWithAWarning) {
    const std::string text = data_line(0, counting(16, 0)) + END_LINE;
    testsupport::write_text(path("text.txt"), text);      // by its first line
    testsupport::write_text(path("plain.IHX"), "plain");  // by its name
    testsupport::write_text(path("plain.txt"), "plain");  // neither
    // The %s is only a mark that replace() exchanges for the file name below; the text is not used
    // as a printf format.
    const std::string warning = "\n  WARNING: '%s' looks like Intel HEX but has an address, so it is packed as raw "
                                "binary; without the address it would be read as Intel HEX";
    for (const char *name : {"text.txt", "plain.IHX", "plain.txt"}) {
        SCOPED_TRACE(name);
        const ProgramRun run = pack({"--section", name, "0x100"});
        ASSERT_EQ(run.status, 0) << run.out;
        std::string expected = warning;
        expected.replace(expected.find("%s"), 2, name);
        // One comparison covers both directions: the warning must be there for the first two names
        // and must be missing for plain.txt. The upper-case IHX shows that the extension counts in
        // either case.
        EXPECT_EQ(run.out.find(expected) != std::string::npos, std::string(name) != "plain.txt") << run.out;
    }
}

namespace {

// Packs with FWTOOLS_THREADS set to `threads` for this one run.
ProgramRun pack_on_threads(const std::string &folder, const std::string &section, unsigned threads) {
    // The variable is set in the test's own process, for the program to inherit, and removed after
    // the run so that later runs use the default again. --reproducible is needed for the callers
    // to compare images byte for byte.
    setenv("FWTOOLS_THREADS", std::to_string(threads).c_str(), 1);
    const ProgramRun run = testsupport::run_program(
        testsupport::program_path("flashwrap"),
        {"--output", "out.dfu", "--magic", MAGIC, "--version", "0x0110", "--key", "key.bin", "--section", section,
         "--reproducible", "--chunks", "0x8000"},
        folder);
    unsetenv("FWTOOLS_THREADS");
    return run;
}

}  // namespace

// A file of many pieces (about 6 MB of text), packed on 1, 2 and 8 threads: the same report
// and the same image byte for byte, holding the file's data (its payload long enough for the
// image CRC to follow the cipher on a second thread); with a fault in a middle piece, the same
// report of the same line.
TEST_F(FlashwrapImage, ThreadCountsGiveTheSameBytes) {
    const Bytes content = testsupport::pseudo_random_bytes(2200000, 28);
    std::string text;
    size_t bad_line = 0;
    for (size_t at = 0, lines = 0; at < content.size(); at += 16) {
        // Data records hold only the lower 16 address bits, so each 64 KiB page starts with an
        // address record. It counts as a line, which matters for the number of the bad line.
        if (at % 0x10000 == 0) {
            text += record(4, 0, {0, uint8_t(at >> 16)}) + "\n";
            ++lines;
        }
        text += data_line(uint16_t(at), Bytes(content.begin() + at, content.begin() + at + 16));
        if (++lines == 30000) bad_line = lines;
    }
    testsupport::write_text(path("big.hex"), text + END_LINE);
    // The checksum of line 30000 made wrong.
    size_t line_start = 0;
    for (size_t i = 1; i < bad_line; ++i) line_start = text.find('\n', line_start) + 1;
    std::string broken = text;
    // The character before the line feed is the last digit of the checksum. Changing that one
    // digit leaves the line's form intact and spoils nothing but the sum.
    const size_t checksum = text.find('\n', line_start) - 1;
    broken[checksum] = broken[checksum] == '0' ? '1' : '0';
    testsupport::write_text(path("broken.hex"), broken + END_LINE);

    // The run on one thread is the reference. It is checked against the content first, since equal
    // images on more threads would prove little if this one were wrong.
    const ProgramRun one = pack_on_threads(dir.path(), "big.hex", 1);
    ASSERT_EQ(one.status, 0) << one.out;
    const Bytes image = testsupport::read_file(path("out.dfu"));
    Bytes joined;
    for (const Region &chunk : decode_image(image, key).chunks) joined = concat(joined, chunk.data);
    EXPECT_EQ(joined, content);
    const ProgramRun one_broken = pack_on_threads(dir.path(), "broken.hex", 1);
    EXPECT_EQ(one_broken.status, 1);
    EXPECT_EQ(one_broken.out, PREAMBLE + "\n  Line 30000: checksum mismatch\n\nERROR: cannot read input HEX file ('broken.hex')\n\n");
    for (const unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        const ProgramRun run = pack_on_threads(dir.path(), "big.hex", threads);
        EXPECT_EQ(run.out, one.out);
        EXPECT_EQ(testsupport::read_file(path("out.dfu")), image);
        const ProgramRun broken_run = pack_on_threads(dir.path(), "broken.hex", threads);
        EXPECT_EQ(broken_run.out, one_broken.out);
        EXPECT_EQ(broken_run.status, 1);
    }
}

// The same for S-records (about 6 MB of text): a header, S3 data records, a record count in the
// middle and a termination record with blank lines after it. Each fault sits deep in the file,
// where a piece read ahead cannot know the state it depends on: a record count one short, a
// blank line between records, a record after the termination record.
TEST_F(FlashwrapImage, ThreadCountsGiveTheSameBytesFromSRecords) {
    const Bytes content = testsupport::pseudo_random_bytes(2200000, 29);
    std::vector<std::string> lines = {testsupport::s_record_line('0', 0, {'f', 'w'})};
    for (size_t at = 0; at < content.size(); at += 16) {
        lines.push_back(testsupport::s_record_line('3', uint32_t(0x08000000 + at),
                                                   Bytes(content.begin() + at, content.begin() + at + 16)));
        // The list then holds the header and 69999 data records, so the size less one is the right
        // count. It takes an S6 record, whose count has 24 bits; the 16 bits of an S5 record end
        // at 65535.
        if (lines.size() == 70000) lines.push_back(testsupport::s_record_line('6', uint32_t(lines.size() - 1)));
    }
    lines.push_back(testsupport::s_record_line('7', 0x08000000));
    auto text_of = [](const std::vector<std::string> &lines) {
        std::string text;
        for (const std::string &line : lines) text += line;
        return text;
    };
    testsupport::write_text(path("big.srec"), text_of(lines) + "\n\r\n");
    std::vector<std::string> short_count = lines, blank = lines, after_end = lines;
    short_count[70000] = testsupport::s_record_line('6', 69998);
    blank.insert(blank.begin() + 30000, "\r\n");
    after_end.insert(after_end.begin() + 30000, testsupport::s_record_line('9', 0));
    const struct {
        const char *file;
        std::string text;
        std::string detail;
    } faults[] = {
        {"count.srec", text_of(short_count), "\n  Line 70001: record count 69998, but 69999 data records come before it"},
        {"blank.srec", text_of(blank), "\n  Line 30001: empty line"},
        {"after.srec", text_of(after_end), "\n  Line 30002: record after the termination record"},
    };
    for (const auto &fault : faults) testsupport::write_text(path(fault.file), fault.text);

    const ProgramRun one = pack_on_threads(dir.path(), "big.srec", 1);
    ASSERT_EQ(one.status, 0) << one.out;
    // 137500 data records with the header, the count and the termination record make 137503; the
    // blank lines at the end are not counted.
    EXPECT_NE(one.out.find("\n  Parsed 137503 S-records\n  Parsed 2200000 S-record bytes of data\n"),
              std::string::npos)
        << one.out;
    const Bytes image = testsupport::read_file(path("out.dfu"));
    Bytes joined;
    for (const Region &chunk : decode_image(image, key).chunks) joined = concat(joined, chunk.data);
    EXPECT_EQ(joined, content);
    // The faulty files run on one thread first, which fixes the expected text before more threads
    // have to give the same.
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.file);
        const ProgramRun run = pack_on_threads(dir.path(), fault.file, 1);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, PREAMBLE + fault.detail + "\n\nERROR: cannot read input HEX file ('" + fault.file + "')\n\n");
    }
    // With more threads the faults must still be reported with the same line number and the same
    // counts, although pieces of the file are read out of order.
    for (const unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        const ProgramRun run = pack_on_threads(dir.path(), "big.srec", threads);
        EXPECT_EQ(run.out, one.out);
        EXPECT_EQ(testsupport::read_file(path("out.dfu")), image);
        for (const auto &fault : faults) {
            SCOPED_TRACE(fault.file);
            const ProgramRun broken_run = pack_on_threads(dir.path(), fault.file, threads);
            EXPECT_EQ(broken_run.status, 1);
            EXPECT_EQ(broken_run.out, PREAMBLE + fault.detail + "\n\nERROR: cannot read input HEX file ('" +
                                          fault.file + "')\n\n");
        }
    }
}
