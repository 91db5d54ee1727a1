// End-to-end tests of the sealfile program: run the built program, compare its whole standard
// output and exit status, and open what it wrote with OpenSSL's libcrypto as an independent
// decoder (IV from bytes 0 to 15, key from the key file).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/file_bytes.h"
#include "testsupport/program_as_nobody.h"
#include "testsupport/reproducible_oracle.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::ProgramRun;
using testsupport::ScratchDir;

const std::string kBanner =
    "\n\nFile Encrypter v1.00. Copyright (c) the fwtools developers.\n\n";

const std::string kUsage =
    "\n\nUSAGE: sealfile [options]\n"
    "where [options] can be any of the following:\n\n"
    "\n --help                            -  Print this help screen\n"
    "\n --input <input file>              -  Specify the input file\n"
    "\n --output <output file>            -  Specify the output file\n"
    "\n --key <AES key file>              -  Specify the file containing the AES key\n"
    "\n --reproducible                    -  Make the same output for the same input and key\n"
    "\n --sign <Ed25519 key file>         -  Also write OUTPUT.sig, an Ed25519 signature of the output\n"
    "\n --sign-pass <env:NAME|file:PATH>  -  Specify where the signing key's passphrase is read from\n"
    "\n --quiet                           -  Show no progress line on a terminal during long work\n";

ProgramRun seal(const std::vector<std::string> &args, const std::string &cwd = "") {
    return testsupport::run_program(testsupport::program_path("sealfile"), args, cwd);
}

Bytes test_key() {
    return testsupport::pseudo_random_bytes(32, 0x5EA1);
}

std::string hex_upper(const uint8_t *bytes, size_t count) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; i++) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

// AES-256-CBC decryption without padding, by libcrypto.
Bytes openssl_decrypt(const Bytes &key, const uint8_t *iv, const uint8_t *data, size_t size) {
    Bytes plain(size + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len1 = 0, len2 = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_DecryptUpdate(ctx, plain.data(), &len1, data, static_cast<int>(size)) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain.data() + len1, &len2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok) << "libcrypto could not decrypt";
    plain.resize(static_cast<size_t>(len1 + len2));
    return plain;
}

// What a sealed file must decrypt to: size field, the input, 0xFF fill to whole blocks, and the
// SHA-256 of those three.
Bytes expected_plaintext(const Bytes &input) {
    const size_t n = input.size();
    Bytes plain = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    plain.insert(plain.end(), input.begin(), input.end());
    while (plain.size() % 16 != 0) plain.push_back(0xFF);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(plain.data(), plain.size(), digest);
    plain.insert(plain.end(), digest, digest + sizeof digest);
    return plain;
}

std::string success_output(size_t input_size, const Bytes &sealed, const std::string &output) {
    return kBanner + "\nInput file size is " + std::to_string(input_size) + " bytes" +
           "\nAES random IV: " + hex_upper(sealed.data(), sealed.size() < 16 ? sealed.size() : 16) +
           "\nWrote " + std::to_string(sealed.size()) + " bytes to file '" + output + "'\n\n";
}

// Opens a sealed file with libcrypto and checks every field against the input.
void expect_sealed(const Bytes &sealed, const Bytes &input, const Bytes &key) {
    const Bytes expected = expected_plaintext(input);
    ASSERT_EQ(sealed.size(), 16 + expected.size()) << "the file is not L + 48 bytes long";
    const Bytes plain = openssl_decrypt(key, sealed.data(), sealed.data() + 16, sealed.size() - 16);
    ASSERT_EQ(plain.size(), expected.size());
    // Field by field first, so that a failure says which one is wrong.
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 4, expected.begin())) << "size field";
    EXPECT_TRUE(std::equal(plain.begin() + 4, plain.begin() + 4 + input.size(), input.begin()))
        << "input bytes";
    EXPECT_TRUE(std::equal(plain.end() - 32, plain.end(), expected.end() - 32)) << "digest";
    EXPECT_TRUE(plain == expected) << "fill";
}

class SealfileTest : public ::testing::Test {
public:
    void SetUp() override {
        key_path = dir.file("key.bin");
        testsupport::write_file(key_path, test_key());
    }
    ScratchDir dir;
    std::string key_path;
};

TEST_F(SealfileTest, SealsInputsOfEverySizeAroundTheBlockEdges) {
    // With the size field, 12 bytes fill the first cipher block exactly, 28 the second and 60
    // the first 64-byte block of the hash. The input is read and sealed in blocks of 1 MiB of
    // plaintext: 1 MiB - 4 bytes fill the first exactly (the digest follows a full block), one
    // byte more starts a second block that holds only fill.
    const size_t mib = 1024 * 1024;
    const size_t sizes[] = {0,       1,       11,      12,      13,         27,
                            28,      29,      59,      60,      61,         mib - 4,
                            mib - 3, mib - 20, 2 * mib - 4, 3 * mib + 7};
    for (size_t size : sizes) {
        SCOPED_TRACE("input size " + std::to_string(size));
        const Bytes input = testsupport::pseudo_random_bytes(size, size + 1);
        const std::string in = dir.file("in.bin"), out = dir.file("out.bin");
        testsupport::write_file(in, input);

        const ProgramRun run = seal({"--input", in, "--output", out, "--key", key_path});
        const Bytes sealed = testsupport::read_file(out);
        EXPECT_EQ(run.out, success_output(size, sealed, out));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        expect_sealed(sealed, input, test_key());
    }
}

TEST_F(SealfileTest, EmptyInputGivesTheSixtyFourByteFile) {
    const std::string in = dir.file("empty"), out = dir.file("empty.sealed");
    testsupport::write_file(in, {});
    ASSERT_EQ(seal({"--input", in, "--output", out, "--key", key_path}).status, 0);
    const Bytes sealed = testsupport::read_file(out);
    ASSERT_EQ(sealed.size(), 64u);
    const Bytes plain = openssl_decrypt(test_key(), sealed.data(), sealed.data() + 16, 48);
    const Bytes head = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 16), head);
    // SHA-256 of those sixteen bytes, from sha256sum.
    const Bytes digest = {0xe9, 0x7a, 0xf7, 0xf8, 0xfe, 0x87, 0x31, 0x8f, 0x3a, 0x0f, 0x7e,
                          0xd7, 0x27, 0xc0, 0x30, 0x76, 0x38, 0xcc, 0x2a, 0x01, 0xf4, 0xcf,
                          0x9a, 0x27, 0x6f, 0x95, 0x86, 0xfc, 0x68, 0x7c, 0x50, 0x9e};
    EXPECT_EQ(Bytes(plain.begin() + 16, plain.end()), digest);
}

TEST_F(SealfileTest, TwoRunsDifferInIvAndCiphertextButNotInPlaintext) {
    const Bytes input = testsupport::pseudo_random_bytes(1000, 7);
    const std::string in = dir.file("in.bin");
    testsupport::write_file(in, input);
    ASSERT_EQ(seal({"--input", in, "--output", dir.file("a"), "--key", key_path}).status, 0);
    ASSERT_EQ(seal({"--input", in, "--output", dir.file("b"), "--key", key_path}).status, 0);
    const Bytes a = testsupport::read_file(dir.file("a"));
    const Bytes b = testsupport::read_file(dir.file("b"));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
    // CBC under a new IV changes every ciphertext block, the last one included.
    for (size_t block = 16; block < a.size(); block += 16)
        EXPECT_NE(Bytes(a.begin() + block, a.begin() + block + 16),
                  Bytes(b.begin() + block, b.begin() + block + 16)) << "block at " << block;
    EXPECT_EQ(openssl_decrypt(test_key(), a.data(), a.data() + 16, a.size() - 16),
              openssl_decrypt(test_key(), b.data(), b.data() + 16, b.size() - 16));
}

// Equal input and key give equal files, whose IV is the one an independent implementation
// derives; sizes around the block edges and past the 1 MiB read block.
TEST_F(SealfileTest, ReproducibleRunsGiveEqualFilesWithTheDerivedIv) {
    for (size_t size : {0, 12, 13, (1 << 20) + 5}) {
        SCOPED_TRACE("input size " + std::to_string(size));
        const Bytes input = testsupport::pseudo_random_bytes(size, size + 2);
        const std::string in = dir.file("in.bin"), out = dir.file("out.bin");
        testsupport::write_file(in, input);
        const ProgramRun run = seal({"--input", in, "--output", out, "--key", key_path, "--reproducible"});
        const Bytes sealed = testsupport::read_file(out);
        EXPECT_EQ(run.out, success_output(size, sealed, out));
        EXPECT_EQ(run.status, 0);
        expect_sealed(sealed, input, test_key());
        EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 16), testsupport::sealed_derivation(test_key(), input));

        ASSERT_EQ(seal({"--input", in, "--output", out, "--key", key_path, "--reproducible"}).status, 0);
        EXPECT_EQ(testsupport::read_file(out), sealed);
        // In place, the same bytes again: the derivation reads the input before it is replaced.
        ASSERT_EQ(seal({"--input", in, "--output", in, "--key", key_path, "--reproducible"}).status, 0);
        EXPECT_EQ(testsupport::read_file(in), sealed);
    }
}

TEST_F(SealfileTest, ReproducibleIvFollowsTheInputAndTheKey) {
    const Bytes input = testsupport::pseudo_random_bytes(1000, 8);
    Bytes changed = input;
    changed[500] ^= 0x80;
    const Bytes other_key = testsupport::pseudo_random_bytes(32, 0x0E1);
    testsupport::write_file(dir.file("other.key"), other_key);
    const struct {
        const char *name;
        Bytes input, key;
        std::string key_file;
    } variants[] = {{"base", input, test_key(), key_path},
                    {"one input byte", changed, test_key(), key_path},
                    {"key", input, other_key, dir.file("other.key")}};
    std::vector<Bytes> ivs;
    for (const auto &v : variants) {
        SCOPED_TRACE(v.name);
        testsupport::write_file(dir.file("in.bin"), v.input);
        ASSERT_EQ(seal({"--input", dir.file("in.bin"), "--output", dir.file("out.bin"), "--key", v.key_file,
                        "--reproducible"})
                      .status,
                  0);
        const Bytes sealed = testsupport::read_file(dir.file("out.bin"));
        expect_sealed(sealed, v.input, v.key);
        ivs.emplace_back(sealed.begin(), sealed.begin() + 16);
        EXPECT_EQ(ivs.back(), testsupport::sealed_derivation(v.key, v.input));
        if (ivs.size() > 1) {
            EXPECT_NE(ivs.back(), ivs.front());
        }
    }
}

TEST_F(SealfileTest, SealsAFileInPlace) {
    const Bytes input = testsupport::pseudo_random_bytes(100000, 3);
    const std::string path = dir.file("firmware.bin");
    testsupport::write_file(path, input);
    chmod(path.c_str(), 0640);

    const ProgramRun run = seal({"--input", path, "--output", path, "--key", key_path});
    const Bytes sealed = testsupport::read_file(path);
    EXPECT_EQ(run.out, success_output(input.size(), sealed, path));
    EXPECT_EQ(run.status, 0);
    expect_sealed(sealed, input, test_key());
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"firmware.bin", "key.bin"}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its permissions";
}

// A file in a folder that allows no new file is written in place, where the sealed bytes land
// 20 bytes ahead of the input they come from: every block must be read before its place is
// written.
TEST_F(SealfileTest, SealsAFileInPlaceWhereItCannotBeReplaced) {
    const testsupport::ProgramAsNobody nobody("sealfile");
    if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
    const std::string folder = dir.file("locked");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(key_path.c_str(), 0644), 0);
    const Bytes input = testsupport::pseudo_random_bytes(3 * 1024 * 1024 + 5, 21);
    const std::string path = folder + "/firmware.bin";
    testsupport::write_file(path, input);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);

    const ProgramRun run = nobody.run({"--input", path, "--output", path, "--key", key_path}, "/");
    const Bytes sealed = testsupport::read_file(path);
    EXPECT_EQ(run.out, success_output(input.size(), sealed, path));
    EXPECT_EQ(run.status, 0);
    expect_sealed(sealed, input, test_key());
}

TEST_F(SealfileTest, OptionsAreFoundInAnyOrderAndPathsArePrintedAsGiven) {
    const Bytes input = testsupport::pseudo_random_bytes(40, 9);
    testsupport::write_file(dir.file("in.bin"), input);
    testsupport::write_file(dir.file("k"), test_key());
    // The values follow their options only after the earlier lookups took their words.
    const ProgramRun run = seal({"--output", "--input", "in.bin", "out.bin", "--key", "k"},
                                dir.path());
    const Bytes sealed = testsupport::read_file(dir.file("out.bin"));
    EXPECT_EQ(run.out, success_output(input.size(), sealed, "out.bin"));
    EXPECT_EQ(run.status, 0);
    expect_sealed(sealed, input, test_key());
}

TEST_F(SealfileTest, HelpPrintsTheUsageScreenAndWritesNothing) {
    const ProgramRun run =
        seal({"--input", "in.bin", "--help", "stray", "--output", "out.bin"}, dir.path());
    EXPECT_EQ(run.out, kBanner + kUsage + "\n\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"key.bin"});
}

// Command-line errors: the usage screen, then the error line; exit status 1; no file written.
TEST_F(SealfileTest, CommandLineErrorsPrintTheUsageScreenAndTheError) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "\n\nERROR: missing input file\n\n"},
        {{"--output", "out.bin", "--key", "key.bin"}, "\n\nERROR: missing input file\n\n"},
        {{"--input", "in.bin", "--key", "key.bin"}, "\n\nERROR: missing output file\n\n"},
        {{"--input", "in.bin", "--output", "out.bin"},
         "\n\nERROR: missing DFU image encryption key file\n\n"},
        {{"--input"}, "\n\nERROR: '--input' missing value\n\n"},
        {{"--input", "--output", "out.bin"}, "\n\nERROR: '--input' missing value\n\n"},
        {{"--input", "in.bin", "--output", "out.bin", "--key", "-key.bin"},
         "\n  unknown option '-key.bin'\n\nERROR: '--key' missing value\n\n"},
        {{"--input", "in.bin", "--output", "out.bin", "--key", "a", "--key", "b"},
         "\n\nERROR: '--key' duplicate option\n\n"},
        {{"--help", "--help"}, "\n\nERROR: '--help' duplicate option\n\n"},
        {{"--input", "in.bin", "--output", "out.bin", "--key", "key.bin", "c"},
         "\n\nERROR: invalid argument c\n\n"},
        {{"--input", "in.bin", "--output", "out.bin", "--key", "key.bin", "--force"},
         "\n\nERROR: invalid argument --force\n\n"},
        {{"--input", "in.bin", "--output", "out.bin", "--key", "key.bin", "--reproducible", "yes"},
         "\n\nERROR: invalid argument yes\n\n"},
        {{"--reproducible", "--input", "in.bin", "--output", "out.bin", "--key", "key.bin",
          "--reproducible"},
         "\n\nERROR: '--reproducible' duplicate option\n\n"},
    };
    testsupport::write_file(dir.file("in.bin"), Bytes(10, 1));
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args) joined += " " + a;
        SCOPED_TRACE("sealfile" + joined);
        const ProgramRun run = seal(c.args, dir.path());
        EXPECT_EQ(run.out, kBanner + kUsage + c.error);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(testsupport::file_exists(dir.file("out.bin")));
    }
}

// Run-time and file errors: the error line alone; exit status 1; no output file.
TEST_F(SealfileTest, BadKeyFilesAreReportedBeforeTheInputIsLookedAt) {
    for (size_t size : {0, 16, 31, 33, 64}) {
        SCOPED_TRACE("key file of " + std::to_string(size) + " bytes");
        testsupport::write_file(dir.file("short.key"), Bytes(size, 0xA5));
        const ProgramRun run = seal(
            {"--input", "missing.bin", "--output", "out.bin", "--key", "short.key"}, dir.path());
        EXPECT_EQ(run.out, kBanner + "\n  The key file 'short.key' holds " + std::to_string(size) +
                               " bytes\n\nERROR: the AES key file size must be 32 bytes\n\n");
        EXPECT_EQ(run.status, 1);
    }
    const ProgramRun run =
        seal({"--input", "missing.bin", "--output", "out.bin", "--key", "nokey.bin"}, dir.path());
    EXPECT_EQ(run.out, kBanner + "\n\nERROR: 'nokey.bin' No such file or directory\n\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(testsupport::file_exists(dir.file("out.bin")));
}

TEST_F(SealfileTest, MissingInputAndUnwritableOutputAreFileErrors) {
    ProgramRun run =
        seal({"--input", "missing.bin", "--output", "out.bin", "--key", "key.bin"}, dir.path());
    EXPECT_EQ(run.out, kBanner + "\n\nERROR: 'missing.bin' No such file or directory\n\n");
    EXPECT_EQ(run.status, 1);

    // A missing output folder is found before the input is read.
    testsupport::write_file(dir.file("in.bin"), Bytes(20, 7));
    run = seal({"--input", "in.bin", "--output", "nodir/out.bin", "--key", "key.bin"}, dir.path());
    EXPECT_EQ(run.out, kBanner + "\n\nERROR: 'nodir/out.bin' No such file or directory\n\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.bin", "key.bin"}));
}

// An input the program measures but must not seal: the size line, the error, no output file.
void expect_input_refused(const SealfileTest &test, const std::string &input, const char *size,
                          const std::string &error) {
    const std::string out = test.dir.file("out.bin");
    const ProgramRun run = seal({"--input", input, "--output", out, "--key", test.key_path});
    EXPECT_EQ(run.out, kBanner + "\nInput file size is " + size + " bytes\n\nERROR: " + error +
                           "\n\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(testsupport::file_exists(out));
}

TEST_F(SealfileTest, AnInputShorterThanItsMeasuredSizeIsRefused) {
    // A sysfs attribute measures 4096 bytes but yields a few.
    const std::string in = "/sys/kernel/uevent_seqnum";
    struct stat st {};
    if (stat(in.c_str(), &st) != 0 || st.st_size != 4096) GTEST_SKIP() << "no sysfs here";
    expect_input_refused(*this, in, "4096", "cannot read the input file");
}

TEST_F(SealfileTest, AnInputOfFourGibibytesIsRefusedAtOnce) {
    // Sparse: no disk space and no time, and the program must not try to read it.
    const std::string in = dir.file("huge.bin");
    FILE *f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 0x100000000LL), 0);
    std::fclose(f);
    expect_input_refused(*this, in, "4294967296", "the input file size must be below 4 GiB");
}

// A write that fails (a full device, a file-size limit) is reported, and the original survives.
TEST_F(SealfileTest, AFailedWriteIsReportedAndLosesNothing) {
    // Small enough to stay in the stream's buffer (fails at the flush) and large enough to fail
    // in the write itself.
    for (size_t size : {100, 200000}) {
        SCOPED_TRACE("input size " + std::to_string(size));
        const std::string in = dir.file("in.bin");
        testsupport::write_file(in, Bytes(size, 0x11));
        const ProgramRun run = seal({"--input", in, "--output", "/dev/full", "--key", key_path});
        EXPECT_NE(run.out.find("\nAES random IV: "), std::string::npos);
        const std::string error = "\n\nERROR: cannot write the output file ('/dev/full')\n\n\n\n";
        EXPECT_TRUE(run.out.ends_with(error)) << run.out;
        EXPECT_EQ(run.status, 1);
    }

    // In place under a file-size limit below the sealed size: the write fails with EFBIG (the
    // signal that would otherwise end the process is ignored by the shell and stays ignored).
    const Bytes original = testsupport::pseudo_random_bytes(300000, 11);
    const std::string path = dir.file("firmware.bin");
    testsupport::write_file(path, original);
    const std::string command = "trap '' XFSZ; ulimit -f 400; exec '" +
                                testsupport::program_path("sealfile") + "' --input '" + path +
                                "' --output '" + path + "' --key '" + key_path + "'";
    const ProgramRun run = testsupport::run_program("/bin/sh", {"-c", command});
    EXPECT_NE(run.out.find("\n\nERROR: cannot write the output file ('" + path + "')\n\n\n\n"),
              std::string::npos) << run.out;
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(testsupport::read_file(path) == original) << "the original was damaged";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"firmware.bin", "in.bin", "key.bin"}));
}

}  // namespace
