// flashwrap over payloads of many pieces, the work spread over threads: the whole image file
// against a model built here apart from the program (the layout by a plain loop, zlib's
// one-shot compress2, OpenSSL's AES-256-CBC and Ed25519, the reproducible derivation's oracle),
// for any thread count; and writes that fail half way.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flashwrap/payload_layout.h"
#include "testsupport/file_bytes.h"
#include "testsupport/intel_hex_record.h"
#include "testsupport/reproducible_oracle.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::ProgramRun;

const std::string MAGIC = "PIECES01";

void put_le32(Bytes &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

uint32_t zlib_crc(const uint8_t *data, size_t size) { return uint32_t(crc32(0, data, uInt(size))); }

struct Segment {
    uint32_t address;
    Bytes data;
};

// The chunk sequence as a plain loop lays it out.
Bytes model_payload(const std::vector<Segment> &segments, uint32_t chunk_size) {
    Bytes payload;
    for (const Segment &segment : segments) {
        const uint32_t lead = segment.address & 0xF;
        Bytes padded(lead, 0xFF);
        padded.insert(padded.end(), segment.data.begin(), segment.data.end());
        padded.resize((padded.size() + 15) & ~size_t{15}, 0xFF);
        const size_t step = chunk_size == 0 ? padded.size() : chunk_size;
        for (size_t at = 0; at < padded.size(); at += step) {
            const size_t length = std::min(step, padded.size() - at);
            Bytes header = {'K', 'S', 'G', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            put_le32(header, 4, segment.address - lead + uint32_t(at));
            put_le32(header, 8, uint32_t(length));
            put_le32(header, 12, zlib_crc(&padded[at], length));
            payload.insert(payload.end(), header.begin(), header.end());
            payload.insert(payload.end(), padded.begin() + at, padded.begin() + at + length);
        }
    }
    return payload;
}

// The image that --reproducible must give for `segments`.
Bytes model_image(const Bytes &key, const std::vector<Segment> &segments, uint32_t chunk_size, bool compress) {
    Bytes payload = model_payload(segments, chunk_size);
    if (compress) {
        uLongf size = compressBound(uLong(payload.size()));
        Bytes deflated(size);
        EXPECT_EQ(compress2(deflated.data(), &size, payload.data(), uLong(payload.size()), 9), Z_OK);
        payload.assign(deflated.begin() + 2, deflated.begin() + long(size));
        payload.resize((payload.size() + 15) & ~size_t{15}, 0);
    }
    Bytes image(20, 0);
    std::copy(MAGIC.begin(), MAGIC.end(), image.begin() + 4);
    image[12] = 0x10, image[13] = 0x01, image[14] = 0x00, image[15] = 0x01;
    put_le32(image, 16, uint32_t(32 + payload.size()));
    Bytes body(32, 0);
    put_le32(body, 16, uint32_t(32 + payload.size()));
    put_le32(body, 20, zlib_crc(image.data() + 4, 16));
    body[24] = uint8_t(chunk_size), body[25] = uint8_t(chunk_size >> 8), body[26] = compress ? 1 : 0;
    const Bytes derived = testsupport::image_derivation(key, image.data(), body.data(), payload.data(), payload.size());
    std::copy(derived.begin() + 16, derived.end(), body.begin());
    body.insert(body.end(), payload.begin(), payload.end());

    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int produced = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), derived.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, body.data(), &produced, body.data(), int(body.size())), 1);
    EXPECT_EQ(size_t(produced), body.size());
    EVP_CIPHER_CTX_free(ctx);
    image.insert(image.end(), body.begin(), body.end());
    put_le32(image, 0, zlib_crc(image.data() + 4, image.size() - 4));
    return image;
}

// Sets FWTOOLS_THREADS for the programs started while it lives.
class Threads {
public:
    explicit Threads(unsigned count) { setenv("FWTOOLS_THREADS", std::to_string(count).c_str(), 1); }
    ~Threads() { unsetenv("FWTOOLS_THREADS"); }
};

class FlashwrapPieces : public testing::Test {
protected:
    void SetUp() override {
        key = testsupport::pseudo_random_bytes(32, 99);
        testsupport::write_file(dir.file("key.bin"), key);
        // A raw section of 2.5 MiB at an unaligned address, one whose chunk with its
        // header fills a piece exactly, a single byte, and an Intel HEX file of two runs that
        // start mid-block.
        segments = {{0x00001007, testsupport::pseudo_random_bytes(40, 1)},
                    {0x00002000, testsupport::pseudo_random_bytes(300, 2)},
                    {0x08000003, testsupport::pseudo_random_bytes((5 << 19) + 5, 3)},
                    {0x10000000, testsupport::pseudo_random_bytes(PAYLOAD_PIECE_SIZE - 16 - 3, 4)},
                    {0x20000001, {0x5A}}};
        std::string hex;
        for (size_t i = 0; i < 2; ++i)
            for (size_t at = 0; at < segments[i].data.size(); at += 32) {
                const size_t n = std::min<size_t>(32, segments[i].data.size() - at);
                hex += testsupport::intel_hex_record(0, uint16_t(segments[i].address + at),
                                                     Bytes(segments[i].data.begin() + long(at),
                                                           segments[i].data.begin() + long(at + n)));
            }
        testsupport::write_text(dir.file("app.hex"), hex + ":00000001FF\n");
        testsupport::write_file(dir.file("big.bin"), segments[2].data);
        testsupport::write_file(dir.file("mid.bin"), segments[3].data);
        testsupport::write_file(dir.file("tiny.bin"), segments[4].data);
    }

    ProgramRun pack(const std::string &output, const std::vector<std::string> &extra) const {
        std::vector<std::string> args = {"--output", output, "--magic", MAGIC, "--version", "0x0110",
                                         "--key", "key.bin", "--reproducible", "--section", "tiny.bin", "0x20000001",
                                         "--section", "big.bin", "0x08000003", "--section", "app.hex",
                                         "--section", "mid.bin", "0x10000000"};
        args.insert(args.end(), extra.begin(), extra.end());
        return testsupport::run_program(testsupport::program_path("flashwrap"), args, dir.path());
    }

    testsupport::ScratchDir dir;
    Bytes key;
    std::vector<Segment> segments;
};

// Every thread count gives the model's image, byte for byte, into a file and into a pipe, with
// the same report; stored and compressed, one chunk per segment (the large one cut into pieces)
// and chunks small and large.
TEST_F(FlashwrapPieces, EveryThreadCountGivesTheModelImage) {
    const struct {
        uint32_t chunk_size;
        bool compress;
    } layouts[] = {{0, false}, {0x40, false}, {0xFFF0, false}, {0, true}, {0x40, true}};
    for (const auto &layout : layouts) {
        SCOPED_TRACE("chunks " + std::to_string(layout.chunk_size) + (layout.compress ? ", compressed" : ""));
        std::vector<std::string> extra = {"--chunks", std::to_string(layout.chunk_size)};
        if (layout.compress) extra.push_back("--compress");
        const Bytes expected = model_image(key, segments, layout.chunk_size, layout.compress);
        std::string report;
        for (const unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Threads use(threads);
            const ProgramRun run = pack("out.dfu", extra);
            ASSERT_EQ(run.status, 0) << run.out;
            EXPECT_EQ(testsupport::read_file(dir.file("out.dfu")), expected);
            if (report.empty()) report = run.out;
            EXPECT_EQ(run.out, report);

            const ProgramRun piped = pack("-", extra);
            ASSERT_EQ(piped.status, 0) << piped.err;
            EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), expected);
            std::string piped_report = report;
            piped_report.replace(piped_report.rfind("'out.dfu'"), 9, "'/dev/stdout'");
            EXPECT_EQ(piped.err, piped_report);
        }
    }
}

// The signature covers the finished file, the header written last included.
TEST_F(FlashwrapPieces, SignatureCoversTheWholeFile) {
    EVP_PKEY *pair = nullptr;
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(context), 1);
    ASSERT_EQ(EVP_PKEY_keygen(context, &pair), 1);
    EVP_PKEY_CTX_free(context);
    FILE *pem = std::fopen(dir.file("sign.pem").c_str(), "w");
    ASSERT_NE(pem, nullptr);
    ASSERT_EQ(PEM_write_PrivateKey(pem, pair, nullptr, nullptr, 0, nullptr, nullptr), 1);
    std::fclose(pem);

    const Threads use(8);
    const ProgramRun run = pack("out.dfu", {"--sign", "sign.pem"});
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes image = testsupport::read_file(dir.file("out.dfu"));
    EXPECT_EQ(image, model_image(key, segments, 0, false));
    const Bytes signature = testsupport::read_file(dir.file("out.dfu.sig"));
    EVP_MD_CTX *verify = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(verify, nullptr, nullptr, nullptr, pair), 1);
    EXPECT_EQ(EVP_DigestVerify(verify, signature.data(), signature.size(), image.data(), image.size()), 1);
    EVP_MD_CTX_free(verify);
    EVP_PKEY_free(pair);
}

// A write that fails after the first pieces have gone out: into a regular file past the file
// size limit, or into a device that is full. The same report as any write error; an earlier
// output is kept and nothing is left beside it.
TEST_F(FlashwrapPieces, WriteFailingHalfWayLeavesNothingBehind) {
    const std::string flashwrap = testsupport::program_path("flashwrap");
    const std::string options = " --magic " + MAGIC + " --version 0x0110 --key key.bin --section big.bin 0x08000003";
    const struct {
        const char *name;
        std::string script;
        std::string detail;
        std::string shown;
    } cases[] = {
        {"file size limit", "ulimit -f 1024; exec \"$0\" --output out.dfu" + options, "File too large", "out.dfu"},
        {"full device", "exec \"$0\" --output /dev/full" + options, "No space left on device", "/dev/full"},
    };
    for (const auto &c : cases) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            testsupport::write_text(dir.file("out.dfu"), "old image");
            const std::vector<std::string> before = dir.entries();
            const Threads use(threads);
            const ProgramRun run = testsupport::run_program("/bin/sh", {"-c", c.script, flashwrap}, dir.path());
            EXPECT_EQ(run.status, 1);
            const std::string end = "\n  " + c.detail + "\n\nERROR: cannot write the output file ('" + c.shown + "')\n\n";
            EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), end.size())), end) << run.out;
            EXPECT_EQ(testsupport::read_text(dir.file("out.dfu")), "old image");
            EXPECT_EQ(dir.entries(), before);
        }
    }
}

}  // namespace
