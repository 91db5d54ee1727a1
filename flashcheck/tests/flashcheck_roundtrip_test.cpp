// flashcheck on what the real flashwrap and sealfile programs write: clean round trips, the
// memory content read back by objcopy, comparisons, and damage to real files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json_mirror.h"
#include "testsupport/file_bytes.h"
#include "testsupport/intel_hex_record.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

using testsupport::Bytes;
using testsupport::ProgramRun;

namespace {

// Base address of the hex section. The HEX file, the raw section's address and the expected
// difference address below are all built on this value, so they have to change together.
constexpr uint32_t BASE = 0x08000000;

using testsupport::intel_hex_record;

// Each test gets a fresh scratch directory holding two keys and two input sections. Programs run
// inside it, which is why arguments can use bare file names.
class FlashcheckRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::write_file(dir.file("key"), testsupport::pseudo_random_bytes(32, 99));
        // A second key made from another seed, for the case where an intact image is opened with
        // the wrong key.
        testsupport::write_file(dir.file("other.key"), testsupport::pseudo_random_bytes(32, 98));
        // Intel HEX: 40 bytes at BASE (padded to 48 in the image). Raw: 20 bytes at BASE+0x104
        // (aligned to BASE+0x100 with 4 fill bytes before and 8 after).
        hex_data = testsupport::pseudo_random_bytes(40, 1);
        raw_data = testsupport::pseudo_random_bytes(20, 2);
        // The type 4 record supplies the upper 16 address bits, 0x0800, so the data records at
        // offsets 0 and 32 land at 0x08000000 and 0x08000020. The 40 bytes are split 32 + 8, and
        // the type 1 record ends the file.
        testsupport::write_text(dir.file("app.hex"),
                                intel_hex_record(4, 0, {0x08, 0x00}) +
                                    intel_hex_record(0, 0, Bytes(hex_data.begin(), hex_data.begin() + 32)) +
                                    intel_hex_record(0, 32, Bytes(hex_data.begin() + 32, hex_data.end())) +
                                    intel_hex_record(1, 0, {}));
        testsupport::write_file(dir.file("data.bin"), raw_data);
    }

    // flashcheck goes through run_flashcheck, so each call here also checks the JSON report. That
    // check repeats the run with the same arguments, so an --output file read afterwards has been
    // through both runs.
    ProgramRun run(const std::string &program, const std::vector<std::string> &args) {
        if (program == "flashcheck") return run_flashcheck(args, dir.path());
        return testsupport::run_program(testsupport::program_path(program), args, dir.path());
    }

    // The HEX file carries its own addresses, while the raw file needs one after its name. Packing
    // and --compare share this list, so both describe the same memory.
    std::vector<std::string> sections() const {
        return {"--section", "app.hex", "--section", "data.bin", "0x08000104"};
    }

    // Writes fw.dfu, replacing the one from an earlier call. It returns void because ASSERT_EQ can
    // only be used in a function that does.
    void pack(const std::vector<std::string> &options) {
        std::vector<std::string> args = {"--output", "fw.dfu", "--magic", "RELEASE1",
                                         "--version", "0x0120", "--key", "key"};
        args.insert(args.end(), options.begin(), options.end());
        const std::vector<std::string> s = sections();
        args.insert(args.end(), s.begin(), s.end());
        const ProgramRun packed = run("flashwrap", args);
        ASSERT_EQ(packed.status, 0) << packed.out;
    }

    // The memory content from BASE to the end of the raw section, gaps and padding 0xFF.
    Bytes expected_flat() const {
        // 0x120 is where the aligned raw section ends: 0x100 + 4 fill + 20 data + 8 fill. The hex
        // data covers 0x00 to 0x27; the bytes from 0x28 to 0x103 stay 0xFF, whether they are
        // padding, gap or leading fill.
        Bytes flat(0x120, 0xFF);
        std::copy(hex_data.begin(), hex_data.end(), flat.begin());
        std::copy(raw_data.begin(), raw_data.end(), flat.begin() + 0x104);
        return flat;
    }

    testsupport::ScratchDir dir;
    Bytes hex_data;
    Bytes raw_data;
};

}  // namespace

TEST_F(FlashcheckRoundTrip, PackedImagesVerifyCompareAndOpen) {
    // Where --reproducible is used it has to come last, because the loop recognises it by looking
    // at options.back(). The chunk size is given once in hexadecimal and otherwise in decimal, so
    // both notations are parsed.
    const std::vector<std::vector<std::string>> variants = {
        {}, {"--compress"}, {"--chunks", "0x10"}, {"--chunks", "32", "--compress"},
        {"--reproducible"}, {"--chunks", "32", "--compress", "--reproducible"}};
    for (const auto &options : variants) {
        SCOPED_TRACE(testing::PrintToString(options));
        const bool reproducible = !options.empty() && options.back() == "--reproducible";
        pack(options);
        std::vector<std::string> args = {"--input", "fw.dfu", "--key", "key", "--output",
                                         "fw.hex", "--compare"};
        const std::vector<std::string> s = sections();
        args.insert(args.end(), s.begin(), s.end());
        const ProgramRun checked = run("flashcheck", args);
        ASSERT_EQ(checked.status, 0) << checked.out;
        // The version packed as 0x0120 is reported as 1.20: high byte, then low byte in two
        // hexadecimal digits.
        EXPECT_NE(checked.out.find("\nImage magic: RELEASE1\nImage firmware version: 1.20"),
                  std::string::npos);
        EXPECT_NE(checked.out.find("\nContent matches\n"), std::string::npos);
        EXPECT_NE(checked.out.find("\nTotal: "), std::string::npos);
        EXPECT_NE(checked.out.find(reproducible ? "\nReproducible: yes\n" : "\nReproducible: no\n"),
                  std::string::npos) << checked.out;

        // objcopy reads the HEX output independently of the project's own code. Its binary starts
        // at the lowest address present, not at zero, so offset 0 is BASE, and the gap fill
        // matches the 0xFF in expected_flat().
        const ProgramRun objcopy = testsupport::run_program(
            "/usr/bin/objcopy",
            {"-I", "ihex", "-O", "binary", "--gap-fill", "0xFF", "fw.hex", "fw.bin"}, dir.path());
        ASSERT_EQ(objcopy.status, 0) << objcopy.err;
        EXPECT_EQ(testsupport::read_file(dir.file("fw.bin")), expected_flat());
    }
}

TEST_F(FlashcheckRoundTrip, ComparisonFindsAChangedByteAtItsAddress) {
    pack({"--chunks", "0x10", "--compress"});
    // The image is already packed from the original raw_data. Overwriting data.bin now makes the
    // comparison read a file that differs from the image in one bit of one byte.
    Bytes changed = raw_data;
    changed[7] ^= 0x01;  // at BASE + 0x104 + 7
    testsupport::write_file(dir.file("data.bin"), changed);
    std::vector<std::string> args = {"--input", "fw.dfu", "--key", "key", "--compare"};
    const std::vector<std::string> s = sections();
    args.insert(args.end(), s.begin(), s.end());
    const ProgramRun checked = run("flashcheck", args);
    EXPECT_EQ(checked.status, 1);
    char line[80];
    // "Expected" is the byte in the section file and "found" the one in the image, hence changed
    // first and raw_data second. The address is 0x08000000 + 0x104 + 7 = 0x0800010B. The text is
    // 71 characters, so it fits the buffer with its terminator.
    std::snprintf(line, sizeof line, "\nDifference at 0800010Bh: expected %02Xh, found %02Xh\nBytes that differ: 1\n",
                  changed[7], raw_data[7]);
    EXPECT_NE(checked.out.find(line),
              std::string::npos)
        << checked.out;
}

TEST_F(FlashcheckRoundTrip, DamagedAndCutImagesFail) {
    pack({"--chunks", "0x10"});
    const Bytes good = testsupport::read_file(dir.file("fw.dfu"));
    // One bad input: the file's bytes, arguments beyond --input, and the beginning of the error
    // line expected for it.
    struct Case {
        Bytes file;
        std::vector<std::string> more;
        std::string error;
    };
    std::vector<Case> cases;
    // One flipped bit must give the same CRC error near the start, further in and in the very last
    // byte.
    for (size_t at : {size_t{5}, size_t{30}, size_t{52 + 3}, good.size() - 1}) {
        Bytes bad = good;
        bad[at] ^= 0x08;
        cases.push_back({bad, {}, "image CRC mismatch"});
    }
    // Cut files name their type explicitly, since an empty one has no content to be recognised by.
    // Sizes 0 and 19 are below the 20 bytes needed for a header; the longer ones must fail on the
    // size field rather than as a CRC mismatch.
    for (size_t size : {size_t{0}, size_t{19}, size_t{52}, good.size() / 2, good.size() - 16})
        cases.push_back({Bytes(good.begin(), good.begin() + static_cast<long>(size)),
                         {"--type", "dfu"},
                         size < 20 ? "the file is too short for a DFU image header"
                                   : "the header size field"});
    cases.push_back({good, {"--key", "other.key"}, "wrong key or corrupted image"});
    for (const Case &c : cases) {
        testsupport::write_file(dir.file("bad.dfu"), c.file);
        std::vector<std::string> args = {"--input", "bad.dfu"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        // Adds the right key unless the case brings its own, so --key is never given twice. The
        // empty() test must come first, as more[0] does not exist for the bit-flip cases.
        if (c.more.empty() || c.more[0] != "--key") args.insert(args.end(), {"--key", "key"});
        const ProgramRun checked = run("flashcheck", args);
        EXPECT_EQ(checked.status, 1) << checked.out;
        // The last match is the closing error. Skipping 9 characters passes the two newlines and
        // "ERROR: ", and only the length of c.error is compared, so details after it may vary.
        const size_t at = checked.out.rfind("\n\nERROR: ");
        ASSERT_NE(at, std::string::npos) << checked.out;
        EXPECT_EQ(checked.out.substr(at + 9, c.error.size()), c.error) << checked.out;
    }
}

TEST_F(FlashcheckRoundTrip, SealedFilesComeBackByteForByte) {
    if (!testsupport::file_exists(testsupport::program_path("sealfile")))
        GTEST_SKIP() << "sealfile is not part of this build";
    // Covers an empty file, a single byte and a content of many cipher blocks whose length plus
    // the 4-byte size field is not a multiple of 16.
    for (size_t size : {0, 1, 100000}) {
        for (const bool reproducible : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (reproducible ? " reproducible" : ""));
            const Bytes content = testsupport::pseudo_random_bytes(size, size + 5);
            testsupport::write_file(dir.file("plain"), content);
            std::vector<std::string> seal_args = {"--input", "plain", "--output", "plain.sealed", "--key", "key"};
            if (reproducible) seal_args.push_back("--reproducible");
            const ProgramRun sealed = run("sealfile", seal_args);
            ASSERT_EQ(sealed.status, 0) << sealed.out;
            const ProgramRun opened = run(
                "flashcheck", {"--input", "plain.sealed", "--key", "key", "--output", "plain.out"});
            EXPECT_EQ(opened.status, 0) << opened.out;
            EXPECT_NE(opened.out.find(reproducible ? "\nReproducible: yes\n" : "\nReproducible: no\n"),
                      std::string::npos) << opened.out;
            EXPECT_EQ(testsupport::read_file(dir.file("plain.out")), content);

            Bytes damaged = testsupport::read_file(dir.file("plain.sealed"));
            // The encrypted digest is the last 32 bytes, two AES blocks, and this byte is in the
            // first of them. In CBC the flip garbles that block and one bit of the next, so the
            // content still decrypts intact and only the digest comparison can fail.
            damaged[damaged.size() - 20] ^= 0x10;  // inside the digest
            testsupport::write_file(dir.file("damaged.sealed"), damaged);
            const ProgramRun failed = run("flashcheck", {"--input", "damaged.sealed", "--key", "key"});
            EXPECT_EQ(failed.status, 1);
            EXPECT_NE(failed.out.find("\n\nERROR: SHA-256 digest mismatch (corrupted file)\n\n"),
                      std::string::npos)
                << failed.out;
        }
    }
}
