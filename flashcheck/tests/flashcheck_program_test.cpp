// The flashcheck program end to end on images and sealed files built independently
// (reference_images.h): its whole report, exit statuses, output files (read back with objcopy)
// and comparisons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_mirror.h"
#include "reference_images.h"
#include "testsupport/file_bytes.h"
#include "testsupport/intel_hex_record.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

using reference::Bytes;
using testsupport::ProgramRun;

namespace {

// Printed before the report. Tests build whole expected reports on it, or check that the output
// begins with it, so a change of the version text in the program has to be repeated here.
const char BANNER[] = "\n\nFLASHCHECK v1.20. Copyright (c) the fwtools developers.\n\n";

// The size test comes first because the sizes are unsigned: with a text shorter than the tail, the
// subtraction would wrap round to a huge offset and compare() would throw std::out_of_range.
bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// googletest builds a new object of this class for each TEST_F, so each test has its own scratch
// folder and its own two key files. The programs run with that folder as their working folder,
// which is why the tests pass bare names such as "key" on the command line while reading and
// writing through dir.file().
class FlashcheckProgram : public ::testing::Test {
protected:
    // Both keys are written out as raw files of 32 bytes, the size the program demands. Images and
    // sealed files are made with the first, so "other.key" stands for a key of the right form that
    // does not fit.
    void SetUp() override {
        testsupport::write_file(dir.file("key"), Bytes(reference::KEY, reference::KEY + 32));
        testsupport::write_file(dir.file("other.key"),
                                Bytes(reference::OTHER_KEY, reference::OTHER_KEY + 32));
    }

    ProgramRun flashcheck(const std::vector<std::string> &args) {
        return run_flashcheck(args, dir.path());
    }

    // Writes `bytes` as `name` in the scratch folder and checks it with the test key.
    ProgramRun check(const std::string &name, const Bytes &bytes,
                     std::vector<std::string> more = {}) {
        testsupport::write_file(dir.file(name), bytes);
        std::vector<std::string> args = {"--input", name, "--key", "key"};
        // The extra options follow the input and key, so `more` can hold options with their values
        // but must not name a second input or key.
        args.insert(args.end(), more.begin(), more.end());
        return flashcheck(args);
    }

    // objcopy's reading of a hex file as a binary, gaps filled with 0xFF.
    Bytes objcopy_binary(const std::string &name, const char *input_format) {
        // The binary starts at the lowest address in the file, not at address 0, so the result
        // lines up with sample_flat() index for index. The same objcopy.bin is written by each
        // call, hence it is read back at once.
        const ProgramRun run = testsupport::run_program(
            "/usr/bin/objcopy",
            {"-I", input_format, "-O", "binary", "--gap-fill", "0xFF", name, "objcopy.bin"},
            dir.path());
        // EXPECT and not ASSERT, since googletest's fatal assertions return without a value and so
        // compile only in functions returning void.
        EXPECT_EQ(run.status, 0) << run.err;
        return testsupport::read_file(dir.file("objcopy.bin"));
    }

    testsupport::ScratchDir dir;
};

// Two chunks of one segment and a separate segment, with a gap of 0xFF between them.
reference::ImageRecipe sample(bool compress) {
    // The first chunk fills 0x08000000 to 0x0800003F and the second starts at the very next
    // address, 0x08000040, so the two join into one segment of 0x60 bytes. The third starts at
    // 0x08000100, leaving 0xA0 bytes that no chunk writes. Tests depend on these addresses and on
    // the order of the chunks.
    reference::ImageRecipe recipe;
    recipe.chunks = {{0x08000000, testsupport::pseudo_random_bytes(0x40, 1)},
                     {0x08000040, testsupport::pseudo_random_bytes(0x20, 2)},
                     {0x08000100, testsupport::pseudo_random_bytes(0x10, 3)}};
    recipe.chunk_size = 0x40;
    recipe.compress = compress;
    return recipe;
}

// The memory content of sample() from its lowest to its highest address, gaps as 0xFF.
Bytes sample_flat() {
    // 0x110 is the end of the last chunk, 0x08000100 + 0x10, less the lowest address 0x08000000.
    // Moving or lengthening a chunk in sample() needs this size changed too, or the copy below
    // runs past the end.
    Bytes flat(0x110, 0xFF);
    // Naming the data member directly keeps the temporary recipe alive for the whole loop. A
    // function returning a reference to its chunks would not. Compression changes only how the
    // chunks are stored, so either argument gives the same content.
    for (const auto &chunk : sample(false).chunks)
        std::copy(chunk.data.begin(), chunk.data.end(), flat.begin() + (chunk.address - 0x08000000));
    return flat;
}

std::string hex32(uint32_t value) {
    // Eight digits and the terminating null.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The range is half-open: `from` is included and `to` is not. The leading 0 is zlib's starting
// value for a new CRC.
uint32_t crc(const Bytes &bytes, size_t from, size_t to) {
    return static_cast<uint32_t>(crc32(0, bytes.data() + from, static_cast<uInt>(to - from)));
}

}  // namespace

// Compares the entire output, so any changed word, space or blank line in the report fails here.
// The numbers follow from sample(): 64 + 32 + 16 = 112 bytes of content, of which the first two
// chunks form the segment of 96. The file's 212 bytes are a header of 20 and the 192 after it.
// Both CRCs start at byte 4: the header's stops at byte 20, the image's runs to the end of the
// file.
TEST_F(FlashcheckProgram, ReportsAGoodImageInFull) {
    const Bytes image = reference::dfu_image(sample(false));
    const ProgramRun run = check("image.dfu", image);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // E568F6: the first bytes of AES-256 of a zero block under the test key (openssl enc).
    EXPECT_EQ(run.out, std::string(BANNER) +
                           "\nInput file: 'image.dfu', 212 bytes"
                           "\nKey check value: E568F6"
                           "\nInput type: DFU image (recognised)\n"
                           "\nImage magic: TESTIMG1"
                           "\nImage firmware version: 1.10"
                           "\nImage size: 192 bytes after the header"
                           "\nImage CRC: " + hex32(crc(image, 4, image.size())) + "h ok"
                           "\nHeader CRC: " + hex32(crc(image, 4, 20)) + "h ok"
                           "\nChunk size: 64 bytes"
                           "\nCompression: none, 160 bytes of chunks"
                           "\nReproducible: no\n"
                           "\nChunk  Address    End        Length     CRC"
                           "\n    0  08000000h  0800003Fh  00000040h  ok"
                           "\n    1  08000040h  0800005Fh  00000020h  ok"
                           "\n    2  08000100h  0800010Fh  00000010h  ok\n"
                           "\nSegment at 08000000h to 0800005Fh, 96 bytes"
                           "\nSegment at 08000100h to 0800010Fh, 16 bytes"
                           "\nTotal: 3 chunks in 2 segments, 112 bytes\n"
                           "\nCheck passed\n\n");
}

// The reading back is done by objcopy, not by the project's own code, so an error shared by a
// writer and reader of the project could not hide itself. Stored and compressed images must give
// the same memory content.
TEST_F(FlashcheckProgram, WritesTheMemoryContentInEachFormat) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        const Bytes image = reference::dfu_image(sample(compress));
        // No --format is given, so the extension alone chooses the format, and OUT.SREC shows that
        // its case does not matter. A null objcopy format marks the binary output, which is
        // compared as it stands.
        const std::pair<const char *, const char *> outputs[] = {
            {"out.hex", "ihex"}, {"out.s37", "srec"}, {"OUT.SREC", "srec"}, {"out.bin", nullptr}};
        for (const auto &[name, objcopy_format] : outputs) {
            SCOPED_TRACE(name);
            const ProgramRun run = check("image.dfu", image, {"--output", name});
            // Stops the test here, because reading an output that was not written, or one left by
            // the round before, would only add confusing failures.
            ASSERT_EQ(run.status, 0) << run.out;
            // The .bin file is written without --fill, so this also pins 0xFF as the default byte
            // for gaps.
            const Bytes written = objcopy_format ? objcopy_binary(name, objcopy_format)
                                                 : testsupport::read_file(dir.file(name));
            EXPECT_EQ(written, sample_flat());
        }
    }
}

// Two chunks of 16 bytes lie 0x20000000 apart, so the span is 0x20000000 + 16 = 536870928 bytes
// although only 32 are content. The limit concerns the span, since a binary file has to hold the
// gap as well.
TEST_F(FlashcheckProgram, RefusesABinaryOutputOfAHugeSpan) {
    reference::ImageRecipe recipe;
    recipe.chunks = {{0x00000000, Bytes(16, 1)}, {0x20000000, Bytes(16, 2)}};
    const ProgramRun run = check("image.dfu", reference::dfu_image(recipe), {"--output", "out.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(ends_with(run.out, "\n\nERROR: the memory image spans 536870928 bytes, more than a "
                                   ".bin output may hold (256 MiB); write .hex instead\n\n"))
        << run.out;
    // The refusal must come before the output is created, so not even an empty file remains.
    EXPECT_FALSE(testsupport::file_exists(dir.file("out.bin")));
}

TEST_F(FlashcheckProgram, SealedFilesComeBackByteForByte) {
    // An empty content, one shorter than an AES block of 16 bytes, and one of many blocks whose
    // last is partial: 5000 = 312 * 16 + 8. None of the padding up to a whole block may appear in
    // the output.
    for (size_t size : {0, 13, 5000}) {
        // The size serves as the second argument too, so the contents of different sizes need not
        // share a beginning.
        const Bytes content = testsupport::pseudo_random_bytes(size, size);
        const ProgramRun run = check("file.sealed", reference::sealed_file(content),
                                     {"--output", "file.out"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("\nInput type: sealed file (recognised)\n"), std::string::npos);
        EXPECT_NE(run.out.find("\nPlaintext size: " + std::to_string(size) + " bytes"),
                  std::string::npos);
        // The extension .out names no format. That is accepted for a sealed file, whose content is
        // written as it is, while an image's output with an unknown extension is refused, as
        // CannotCheckEndsWithStatusTwo shows for out.txt.
        EXPECT_EQ(testsupport::read_file(dir.file("file.out")), content);
    }
}

// Files whose IV (and filler) an independent implementation derived as --reproducible does are
// told from files with other IVs.
TEST_F(FlashcheckProgram, TellsWhetherAFileIsReproducible) {
    // Only the flag differs from the images that must give "no". The case "image with another IV"
    // has the same chunks as "compressed image", so the answer cannot come from the content.
    reference::ImageRecipe stored = sample(false), compressed = sample(true);
    stored.reproducible = compressed.reproducible = true;
    const Bytes content = testsupport::pseudo_random_bytes(5000, 50);
    const struct {
        const char *name;
        Bytes file;
        const char *line;
    } cases[] = {
        {"image", reference::dfu_image(stored), "\nReproducible: yes"},
        {"compressed image", reference::dfu_image(compressed), "\nReproducible: yes"},
        {"image with another IV", reference::dfu_image(sample(true)), "\nReproducible: no"},
        {"sealed file", reference::reproducible_sealed_file(content), "\nReproducible: yes"},
        {"empty sealed file", reference::reproducible_sealed_file({}), "\nReproducible: yes"},
        {"sealed file with another IV", reference::sealed_file(content), "\nReproducible: no"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = check("input", c.file);
        EXPECT_EQ(run.status, 0) << run.out;
        // The added newline makes the answer end its line, so "yes" followed by further words
        // would fail.
        EXPECT_NE(run.out.find(std::string(c.line) + "\n"), std::string::npos) << run.out;
    }
}

// --output naming standard output: the content alone goes there, and the report, word for word
// what a run into a file prints, goes to standard error.
TEST_F(FlashcheckProgram, OutputToStandardOutputCarriesTheContentAlone) {
    // First a run into a file gives the report and the hex text to expect, then the same image is
    // written to standard output and both streams are compared with them.
    const Bytes image = reference::dfu_image(sample(true));
    const ProgramRun to_file = check("image.dfu", image, {"--output", "out.hex"});
    ASSERT_EQ(to_file.status, 0) << to_file.out;
    std::string report = to_file.out;
    const size_t name_at = report.find("'out.hex'");
    ASSERT_NE(name_at, std::string::npos) << report;
    // 9 is the length of 'out.hex' with its two quotes. Only the first mention is replaced, so the
    // comparison of the reports holds as long as the report names its output file once.
    report.replace(name_at, 9, "'/dev/stdout'");

    // An image's output format is otherwise taken from the extension, and /dev/stdout has none, so
    // --format is needed here. The sealed file below needs no format.
    const ProgramRun piped = check("image.dfu", image, {"--output", "/dev/stdout", "--format", "ihex"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, report);
    EXPECT_EQ(piped.out, testsupport::read_text(dir.file("out.hex")));
    testsupport::write_text(dir.file("piped.hex"), piped.out);
    // Read back independently as well, so that the test does not rest only on two runs of the same
    // program agreeing.
    EXPECT_EQ(objcopy_binary("piped.hex", "ihex"), sample_flat());

    // A sealed file's bytes, binary, come through the pipe unchanged.
    const Bytes content = testsupport::pseudo_random_bytes(5000, 18);
    const ProgramRun sealed = check("file.sealed", reference::sealed_file(content),
                                    {"--output", "/dev/stdout"});
    EXPECT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.out, std::string(content.begin(), content.end()));

    // Errors go to standard error too, once --output has named standard output.
    const struct {
        // Each case supplies its own --key. The first is a check that failed, status 1, the second
        // a command that cannot be carried out, status 2. Neither may put a byte on standard
        // output, where a following program would take it for content.
        std::vector<std::string> more;
        int status;
        std::string tail;
    } failures[] = {
        {{"--key", "other.key"}, 1, "\n\nERROR: wrong key or corrupted image\n\n"},
        {{"--key", "key", "--compare"}, 2,
         "\n\nERROR: '--compare' missing sections to compare with\n\n"},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.tail);
        std::vector<std::string> args = {"--input", "image.dfu", "--output", "/dev/stdout",
                                         "--format", "ihex"};
        args.insert(args.end(), f.more.begin(), f.more.end());
        const ProgramRun run = flashcheck(args);
        EXPECT_EQ(run.status, f.status);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(BANNER)) << run.err;
        EXPECT_TRUE(ends_with(run.err, f.tail)) << run.err;
    }
}

// With standard error sent to the same pipe as the content (2>&1), the whole report up to the
// output comes first, then the content, then the closing lines.
TEST_F(FlashcheckProgram, ReportComesBeforeContentOnAPipeShared) {
    // The shell joins the two streams before the program starts. In `sh -c`, the argument after
    // the script becomes $0, here "sh", and the rest become "$@": the program and its options.
    // `exec` replaces the shell, so the status returned is the program's own. Everything arrives
    // in run.out, in the order in which it was written.
    auto shared = [&](const std::string &name, const Bytes &bytes,
                      const std::vector<std::string> &more = {}) {
        testsupport::write_file(dir.file(name), bytes);
        std::vector<std::string> args = {"-c", "exec \"$@\" 2>&1", "sh",
                                         testsupport::program_path("flashcheck"), "--input", name,
                                         "--key", "key", "--output", "/dev/stdout"};
        args.insert(args.end(), more.begin(), more.end());
        return testsupport::run_program("/bin/sh", args, dir.path());
    };
    // Nine bytes, the newline included, matching the "Wrote 9 bytes" expected below. Being
    // readable text, the content can be placed exactly between the report's lines.
    const Bytes content = {'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e', '\n'};
    ProgramRun run = shared("file.sealed", reference::sealed_file(content));
    EXPECT_EQ(run.status, 0) << run.out;
    // rfind() with position 0 looks for a match at the very start only, so this is a prefix test.
    EXPECT_EQ(run.out.rfind(BANNER, 0), 0u) << run.out;
    // Pins the seam on both sides: the report ends its SHA-256 line before the content starts, and
    // the closing lines begin after the content's own newline. Output held in a buffer and flushed
    // too late would show up here as a different order.
    EXPECT_TRUE(ends_with(run.out, "\nSHA-256: ok\nfirmware\n\nWrote 9 bytes to file '/dev/stdout'\n"
                                   "\nCheck passed\n\n")) << run.out;

    run = shared("image.dfu", reference::dfu_image(sample(true)), {"--format", "ihex"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.rfind(BANNER, 0), 0u) << run.out;
    const size_t table = run.out.find("\nTotal: 3 chunks in 2 segments, 112 bytes\n");
    // The first record of the hex output. Its type, 04, sets the upper half of the address to
    // 0800h, and F2 is the checksum: 02 + 04 + 08 = 0Eh, and 100h - 0Eh = F2h.
    const size_t hex = run.out.find(":020000040800F2");
    EXPECT_LT(table, hex) << run.out;
    // Needed beside the order check: npos is the largest size_t, so a missing hex record would
    // pass the "less than" above.
    EXPECT_NE(hex, std::string::npos) << run.out;
}

// Exit status 1, one error line naming the fault, and no output file.
TEST_F(FlashcheckProgram, FailedChecksEndWithStatusOne) {
    // Byte 60 lies past the 20 bytes of the header, so the header still passes and the fault is
    // found by the image CRC. In the sealed file the last byte is changed, which the key check
    // does not notice but the SHA-256 digest does.
    Bytes damaged = reference::dfu_image(sample(true));
    damaged[60] ^= 1;
    Bytes sealed = reference::sealed_file(Bytes(100, 7));
    sealed.back() ^= 1;
    const struct {
        const char *name;
        Bytes file;
        std::vector<std::string> more;
        std::string error;
    } cases[] = {
        {"wrong key", reference::dfu_image(sample(false)), {"--key", "other.key"},
         "wrong key or corrupted image"},
        {"damaged image", damaged, {}, "image CRC mismatch"},
        {"sealed, wrong key", reference::sealed_file(Bytes(100, 7)), {"--key", "other.key"},
         "wrong key or corrupted file"},
        {"damaged sealed file", sealed, {}, "SHA-256 digest mismatch (corrupted file)"},
        {"neither", Bytes(100, 0), {}, "the input is neither a DFU image, a sealed file, a hex file nor an ELF file"},
        {"empty", Bytes{}, {}, "the input file is empty"},
        {"larger than any image", Bytes{}, {},
         "the input is too large to be a DFU image or a sealed file"},
        {"empty, said to be sealed", Bytes{}, {"--type", "sealed"}, "the sealed file is empty"},
        {"sealed file said to be an image", reference::sealed_file(Bytes(100, 7)),
         {"--type", "dfu"}, "the header size field"},
    };
    // Each case asks for out.hex, so the last check in the loop proves for every kind of failure
    // that no output is left behind.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--input", "input", "--output", "out.hex"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        // The test key is added only when the case has not named a key itself, so --key is given
        // once in each run.
        if (std::find(args.begin(), args.end(), "--key") == args.end())
            args.insert(args.end(), {"--key", "key"});
        testsupport::write_file(dir.file("input"), c.file);
        // c.name is a plain pointer, so one side has to be a std::string for the characters to be
        // compared and not the addresses. The file is then extended to 0x200000000 bytes, 8 GiB,
        // which takes almost no disk space where the file system supports holes.
        if (c.name == std::string("larger than any image")) {
            // Sparse: refused from its size alone, never read.
            ASSERT_EQ(truncate(dir.file("input").c_str(), 0x200000000LL), 0);
        }
        const ProgramRun run = flashcheck(args);
        EXPECT_EQ(run.status, 1);
        const size_t at = run.out.rfind("\n\nERROR: ");
        ASSERT_NE(at, std::string::npos) << run.out;
        // 9 is the length of the text searched for, two newlines and "ERROR: ". Only as much of
        // the message as the case gives is compared, because some messages go on: "the header size
        // field" is followed by the sizes found.
        EXPECT_EQ(run.out.substr(at + 9, c.error.size()), c.error) << run.out;
        EXPECT_TRUE(ends_with(run.out, "\n\n"));
        EXPECT_FALSE(testsupport::file_exists(dir.file("out.hex")));
    }
}

// Status 2 means that the question could not be put: a bad option, options that do not go
// together, or a file that cannot be opened. It says nothing about the image, unlike status 1.
TEST_F(FlashcheckProgram, CannotCheckEndsWithStatusTwo) {
    testsupport::write_file(dir.file("image.dfu"), reference::dfu_image(sample(false)));
    // One byte short of the 32 that an AES-256 key needs.
    testsupport::write_file(dir.file("short.key"), Bytes(31, 0));
    testsupport::write_file(dir.file("a.bin"), Bytes(4, 0));  // a section that opens
    // Apart from the one fault under test, each command is meant to be in order, so the error
    // names that fault. For --fill, 0x100 is one above the range and goes with a .bin output,
    // while 0 is within the range and is refused only because the output is .hex.
    const struct {
        std::vector<std::string> args;
        std::string tail;
    } cases[] = {
        {{"--input", "missing.dfu", "--key", "key"},
         "\n\nERROR: 'missing.dfu' No such file or directory\n\n"},
        {{"--input", "image.dfu", "--key", "missing.key"},
         "\n\nERROR: 'missing.key' No such file or directory\n\n"},
        {{"--input", "image.dfu", "--key", "short.key"},
         "\n\nERROR: the AES key file size must be 32\n\n"},
        {{"--input", "image.dfu", "--output", "out.hex"},
         "\n\nERROR: '--output' needs the AES key (--key)\n\n"},
        {{"--input", "image.dfu", "--compare", "--section", "a.bin", "0"},
         "\n\nERROR: '--compare' needs the AES key (--key)\n\n"},
        {{"--input", "image.dfu", "--key", "key", "--type", "hex"},
         "\n\nERROR: '--type' unknown input type (dfu, sealed, ihex, srec or elf)\n\n"},
        {{"--input", "image.dfu", "--key", "key", "--output", "out.txt"},
         "\n\nERROR: '--output' unknown output file extension; use one of .hex .ihex .ihx (Intel "
         "HEX), .srec .s19 .s28 .s37 .mot .s (S-records), .bin (binary), or --format\n\n"},
        {{"--input", "image.dfu", "--key", "key", "--output", "out.hex", "--format", "elf"},
         "\n\nERROR: '--format' unknown output format (ihex, srec or bin)\n\n"},
        {{"--input", "image.dfu", "--key", "key", "--format", "bin"},
         "\n\nERROR: '--format' an output format needs --output\n\n"},
        {{"--input", "image.dfu", "--key", "key", "--output", "out.bin", "--fill", "0x100"},
         "\n\nERROR: '--fill' the gap byte must be 0 to 0xFF\n\n"},
        {{"--input", "image.dfu", "--key", "key", "--output", "out.hex", "--fill", "0"},
         "\n\nERROR: '--fill' the gap byte is for binary outputs only\n\n"},

        {{"--input", "image.dfu", "--key", "key", "--compare"},
         "\n\nERROR: '--compare' missing sections to compare with\n\n"},
        {{"--input", "image.dfu", "--key", "key", "--section", "a.bin", "0"},
         "\n\nERROR: '--section' sections are compared only with --compare\n\n"},
        {{"--input", "image.dfu", "--key", "key", "--compare", "--section", "missing.bin", "0"},
         "\n\nERROR: 'missing.bin' No such file or directory\n\n"},
        {{"--input", "image.dfu", "--key", "key", "--output", "no/such/folder/out.hex"},
         "\n\nERROR: 'no/such/folder/out.hex' No such file or directory\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        const ProgramRun run = flashcheck(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(ends_with(run.out, c.tail)) << run.out;
    }
}

TEST_F(FlashcheckProgram, HelpEndsWithStatusZero) {
    // --anything is not an option, yet the help still ends with status 0: once --help is seen,
    // what follows is not complained about.
    const ProgramRun run = flashcheck({"--help", "--anything"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(ends_with(run.out, "Show no progress line on a terminal during long work\n\n\n"))
        << run.out;
}

// One image is compared with sections that first match and then depart from it in three ways: a
// changed byte, bytes missing from the sections, and a byte too many in them. Each step rewrites
// low.bin and runs the same command again, while high.bin stays as it is.
TEST_F(FlashcheckProgram, ComparesWithSectionsAndFindsTheFirstDifference) {
    testsupport::write_file(dir.file("image.dfu"), reference::dfu_image(sample(true)));
    // The same content as two raw sections: the first unaligned by 3 bytes below its chunk.
    Bytes low = sample_flat();
    // Keeps the first segment alone, 0x08000000 to 0x0800005F. The second comes from high.bin, and
    // the gap between them is given by neither section nor image.
    low.resize(0x60);
    Bytes high(sample(false).chunks[2].data);
    testsupport::write_file(dir.file("high.bin"), high);
    const std::vector<std::string> args = {"--input", "image.dfu", "--key", "key", "--compare",
                                           "--section", "low.bin", "0x08000000",
                                           "--section", "high.bin", "0x08000100"};
    testsupport::write_file(dir.file("low.bin"), low);
    ProgramRun run = flashcheck(args);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\nComparing with the sections\nContent matches\n"), std::string::npos)
        << run.out;

    // The section is changed and the image is not. "Expected" is therefore the new value in `low`,
    // and "found" is the image's, obtained below by flipping the same bit back. Offset 0x4B lies
    // in the second chunk, so the address must be right beyond the first one.
    low[0x4B] ^= 0x20;
    testsupport::write_file(dir.file("low.bin"), low);
    run = flashcheck(args);
    EXPECT_EQ(run.status, 1);
    char line[128];
    std::snprintf(line, sizeof line, "\nDifference at 0800004Bh: expected %02Xh, found %02Xh", low[0x4B],
                  low[0x4B] ^ 0x20);
    EXPECT_TRUE(ends_with(run.out, line + std::string("\nBytes that differ: 1"
                                                      "\n\nERROR: the image content does not match the sections\n\n")))
        << run.out;

    // 0x10 bytes short: the image writes bytes that no section gives, and they are not 0xFF.
    const Bytes flat = sample_flat();
    // Leaves 0x08000050 to 0x0800005F in the image alone. The next line flips the bit at 0x4B
    // back, so that these 16 bytes are all that can differ.
    low.resize(0x50);
    low[0x4B] ^= 0x20;
    testsupport::write_file(dir.file("low.bin"), low);
    run = flashcheck(args);
    EXPECT_EQ(run.status, 1);
    std::snprintf(line, sizeof line, "\nDifference at 08000050h: no section gives it, found %02Xh instead of FFh",
                  flat[0x50]);
    EXPECT_NE(run.out.find(std::string("\nComparing with the sections") + line), std::string::npos) << run.out;
    // Where no section gives a byte, 0xFF is what is expected, so an image byte of 0xFF there is
    // no difference. The count is worked out from the data and not assumed to be 16.
    const auto not_fill = std::count_if(flat.begin() + 0x50, flat.begin() + 0x60, [](uint8_t b) { return b != 0xFF; });
    EXPECT_NE(run.out.find("\nBytes that differ: " + std::to_string(not_fill) + "\n"), std::string::npos);

    // The sections give a byte that the image does not write.
    low = sample_flat();
    // One byte more than the segment, and that byte, at 0x08000060, is 0xFF from the gap. It still
    // counts as a difference: a section that gives 0xFF demands that the image writes it, whereas
    // an image may write 0xFF where no section gives anything.
    low.resize(0x61);
    testsupport::write_file(dir.file("low.bin"), low);
    run = flashcheck(args);
    EXPECT_EQ(run.status, 1);
    std::snprintf(line, sizeof line, "\nDifference at 08000060h: expected %02Xh, the image does not write it"
                  "\nBytes that differ: 1\n", low[0x60]);
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
}

// Sections far apart over the whole address space, and sections that overlap: the later
// section's bytes are the expected ones, so the order on the command line decides.
TEST_F(FlashcheckProgram, ComparesWithSparseAndOverlappingSections) {
    // Records of 16 bytes from the bottom to the top of the address space, in descending order.
    const uint32_t addresses[] = {0xFFFFFFF0, 0x80001230, 0x40000000, 0x00000000};
    reference::ImageRecipe sparse;
    std::string hex;
    for (const uint32_t address : addresses) {
        Bytes data(16);
        // Shift and multiplication bind tighter than ^, so this is (address >> 24) ^ (i * 7). The
        // top byte of the address differs between the four records, so data placed at another
        // record's address would be noticed.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(address >> 24 ^ i * 7);
        // Inserting at the front turns the descending list into ascending chunks, while the hex
        // text below keeps the descending order. The comparison must thus not depend on both sides
        // listing addresses alike.
        sparse.chunks.insert(sparse.chunks.begin(), {address, data});
        // A type 4 record sets the upper 16 bits of the address, and the data record carries the
        // lower 16. For 0x80001230 that is the bytes 80 00, then a record at 1230h.
        hex += testsupport::intel_hex_record(4, 0, {uint8_t(address >> 24), uint8_t(address >> 16)}) +
               testsupport::intel_hex_record(0, uint16_t(address), data);
    }
    testsupport::write_text(dir.file("sparse.hex"), hex + ":00000001FF\n");
    ProgramRun run = check("sparse.dfu", reference::dfu_image(sparse), {"--compare", "--section", "sparse.hex"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(ends_with(run.out, "\nComparing with the sections\nContent matches\n\nCheck passed\n\n")) << run.out;

    // The top record alone is left out of the image.
    reference::ImageRecipe lower = sparse;
    // The chunks are in ascending order, so the last is the one at 0xFFFFFFF0. It ends at the very
    // top of the address space: the address after its last byte no longer fits in 32 bits, which a
    // loop over addresses has to cope with.
    lower.chunks.pop_back();
    run = check("lower.dfu", reference::dfu_image(lower), {"--compare", "--section", "sparse.hex"});
    EXPECT_EQ(run.status, 1);
    std::string differences = "\nComparing with the sections";
    // The report lists the first 8 differences and then gives the count of all 16. Since the
    // expected text runs straight from the eighth line to the count, a ninth line would fail the
    // test.
    for (uint32_t k = 0; k < 8; ++k) {
        char line[80];
        std::snprintf(line, sizeof line, "\nDifference at %08Xh: expected %02Xh, the image does not write it",
                      0xFFFFFFF0 + k, 0xFF ^ k * 7);
        differences += line;
    }
    EXPECT_TRUE(ends_with(run.out, differences + "\nBytes that differ: 16"
                                                 "\n\nERROR: the image content does not match the sections\n\n"))
        << run.out;

    // 0x11 from 0x100 to 0x11F, then 0x22 from 0x110 to 0x12F: the image holds what that order
    // gives. The other order leaves 0x11 at 0x110 to 0x11F.
    testsupport::write_file(dir.file("a.bin"), Bytes(32, 0x11));
    testsupport::write_file(dir.file("b.bin"), Bytes(32, 0x22));
    reference::ImageRecipe layered;
    // 48 bytes from 0x100 to 0x12F. The first 16 are 0x11 and the rest 0x22, as when b.bin is laid
    // over a.bin from 0x110 on.
    Bytes content(48, 0x22);
    std::fill(content.begin(), content.begin() + 16, 0x11);
    layered.chunks = {{0x100, content}};
    testsupport::write_file(dir.file("layered.dfu"), reference::dfu_image(layered));
    const std::vector<std::string> a = {"--section", "a.bin", "0x100"};
    const std::vector<std::string> b = {"--section", "b.bin", "0x110"};
    for (const bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "a.bin first" : "b.bin first");
        std::vector<std::string> args = {"--input", "layered.dfu", "--key", "key", "--compare"};
        // Pointers to the two option lists are put in order, so that the same loop body serves
        // both runs.
        for (const auto *section : a_first ? std::vector{&a, &b} : std::vector{&b, &a})
            args.insert(args.end(), section->begin(), section->end());
        run = flashcheck(args);
        std::string tail = "\nComparing with the sections";
        if (a_first) {
            tail += "\nContent matches\n\nCheck passed\n\n";
        } else {
            // With b.bin first, a.bin's 0x11 is expected in the 16 shared addresses, 0x110 to
            // 0x11F, where the image holds 0x22. Of these, the first 8 are listed.
            for (uint32_t address = 0x110; address < 0x118; ++address) {
                char line[64];
                std::snprintf(line, sizeof line, "\nDifference at %08Xh: expected 11h, found 22h", address);
                tail += line;
            }
            tail += "\nBytes that differ: 16\n\nERROR: the image content does not match the sections\n\n";
        }
        EXPECT_EQ(run.status, a_first ? 0 : 1);
        EXPECT_TRUE(ends_with(run.out, tail)) << run.out;
    }
}

// A version stamp whose record lies inside the code before it. An image made by padding every
// segment on its own writes 0xFF over 14 bytes of the code: --compare names them, and the
// overlapping chunks are warned about even without it. The image flashwrap makes passes.
TEST_F(FlashcheckProgram, PaddingOverCodeFailsTheComparisonAndIsWarnedAbout) {
    // The code runs from 0x100 to 0x11F with the values 0x40 to 0x5F. None is 0xFF, 0xAA or 0xBB,
    // so each byte covered by padding or by the stamp can be told from the code.
    Bytes code(32);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(0x40 + i);
    const Bytes stamp = {0xAA, 0xBB};
    // Type 0 records suffice, as the addresses used here fit in 16 bits.
    auto line = [](uint16_t address, const Bytes &data) {
        return testsupport::intel_hex_record(0, address, data);
    };
    testsupport::write_text(dir.file("boot.hex"), line(0x100, Bytes(code.begin(), code.begin() + 16)) +
                                                      line(0x110, Bytes(code.begin() + 16, code.end())) +
                                                      line(0x11C, stamp) + ":00000001FF\n");

    // The old packing: each segment aligned and padded alone, the stamp's chunk after the code's.
    reference::ImageRecipe recipe;
    // The stamp belongs at 0x11C, which aligned down to 16 is 0x110, so it sits at offset 12 of
    // its chunk. The other 14 bytes are padding, and they fall on code at 0x110 to 0x11B and at
    // 0x11E to 0x11F.
    Bytes padded_stamp(16, 0xFF);
    std::copy(stamp.begin(), stamp.end(), padded_stamp.begin() + 12);
    recipe.chunks = {{0x100, code}, {0x110, padded_stamp}};
    const std::vector<std::string> compare = {"--compare", "--section", "boot.hex"};

    ProgramRun run = check("old.dfu", reference::dfu_image(recipe));
    // A warning alone leaves the status at 0, for without sections to compare with, the program
    // cannot know which of the two values was meant.
    EXPECT_EQ(run.status, 0);
    // The warning counts 16 bytes where the comparison below counts 14. It sets chunk against
    // chunk, and the two stamp bytes also differ from the code under them (0x5C and 0x5D). In
    // boot.hex the stamp comes last and replaces those two, so there the image is right. The total
    // is 32 bytes, as addresses written twice count once.
    EXPECT_NE(run.out.find("\nTotal: 2 chunks in 1 segment, 32 bytes\n"
                           "\nWARNING: chunks write different values at 00000110h to 0000011Fh (16 bytes); the "
                           "later chunk's bytes are loaded\n"),
              std::string::npos)
        << run.out;

    run = check("old.dfu", reference::dfu_image(recipe), compare);
    EXPECT_EQ(run.status, 1);
    std::string differences = "\nComparing with the sections";
    // The first 8 of the 14 differences, all of them before the stamp: 0x50 to 0x57 of the code
    // expected, padding found.
    for (uint32_t address = 0x110; address < 0x118; ++address) {
        char text[64];
        std::snprintf(text, sizeof text, "\nDifference at %08Xh: expected %02Xh, found FFh", address,
                      code[address - 0x100]);
        differences += text;
    }
    EXPECT_TRUE(ends_with(run.out, differences + "\nBytes that differ: 14"
                                                 "\n\nERROR: the image content does not match the sections\n\n"))
        << run.out;

    // flashwrap's image of the same file.
    const ProgramRun packed = testsupport::run_program(
        testsupport::program_path("flashwrap"),
        {"--output", "new.dfu", "--magic", "TESTIMG1", "--version", "0x0110", "--key", "key", "--section", "boot.hex"},
        dir.path());
    // Without the packed image, the check that follows would only report a missing file.
    ASSERT_EQ(packed.status, 0) << packed.out;
    std::vector<std::string> args = {"--input", "new.dfu", "--key", "key"};
    args.insert(args.end(), compare.begin(), compare.end());
    run = flashcheck(args);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\nContent matches\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;

    // Overlapping chunks that agree: no warning.
    std::copy(stamp.begin(), stamp.end(), recipe.chunks[0].data.begin() + 0x1C);
    // The stamp has just been put into the code's chunk at 0x1C, its place at 0x11C. The second
    // chunk now becomes a copy of the first one's upper half, so both write the same values at
    // 0x110 to 0x11F.
    recipe.chunks[1].data = Bytes(recipe.chunks[0].data.begin() + 16, recipe.chunks[0].data.end());
    run = check("agree.dfu", reference::dfu_image(recipe), compare);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
}

// A section that cannot be read is not a finding about the image, so the run ends with status 2
// and must not claim that the check passed, although the image itself is in order.
TEST_F(FlashcheckProgram, SectionsThatCannotBeReadEndTheComparison) {
    testsupport::write_file(dir.file("image.dfu"), reference::dfu_image(sample(false)));
    // The record announces 16 data bytes (10h) and ends before any of them.
    testsupport::write_text(dir.file("bad.hex"), ":10000000\n");
    // One line far longer than a hex record can be, and without the colon that starts one.
    testsupport::write_text(dir.file("long.hex"), std::string(5000, 'A') + "\n");
    testsupport::write_text(dir.file("empty.bin"), "");
    // Ten bytes placed at 0xFFFFFFF8, where only 8 addresses remain. An end computed in 32 bits
    // would wrap round to a small address and appear to fit.
    testsupport::write_text(dir.file("top.bin"), "0123456789");
    const struct {
        std::vector<std::string> section;
        std::string error;
    } cases[] = {
        {{"bad.hex"}, "cannot read input HEX file ('bad.hex')"},
        {{"long.hex"}, "cannot read input HEX file ('long.hex')"},
        {{"empty.bin", "0x100"}, "input section is empty ('empty.bin')"},
        {{"top.bin", "0xFFFFFFF8"}, "input section does not fit in the address space ('top.bin')"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> args = {"--input", "image.dfu", "--key", "key", "--compare", "--section"};
        args.insert(args.end(), c.section.begin(), c.section.end());
        const ProgramRun run = flashcheck(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find(c.error), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Check passed"), std::string::npos);
    }
}

// What a release gate reads: 0 only when the contents were verified, 3 when what could be checked
// passed but the contents were not (no key), 1 for damage; the JSON verdict in three words. An
// image cut to a sealed file's size (48 plus whole blocks) is still an image, and its damage is
// named as such.
TEST_F(FlashcheckProgram, StatusAndVerdictTellWhetherTheContentsWereVerified) {
    const Bytes image = reference::dfu_image(sample(false));
    testsupport::write_file(dir.file("image.dfu"), image);
    // 176 is 48 + 8 * 16, a size that a sealed file could have, so the size alone cannot decide
    // the type. Without its 20 bytes of header it leaves the 156 named in the error, against the
    // 192 that the header states.
    testsupport::write_file(dir.file("cut.dfu"), Bytes(image.begin(), image.begin() + 176));
    // A plain hex file has nothing encrypted in it, so it can pass in full without a key.
    testsupport::write_text(dir.file("fw.hex"), ":0400000001020304F2\n:00000001FF\n");
    const std::string cut_error = "\n\nERROR: the header size field (192) does not match the file "
                                  "(156 bytes after the header)\n\n";
    const struct {
        std::vector<std::string> args;
        std::string ending;
        int status;
        const char *verdict;
    } cases[] = {
        {{"--input", "image.dfu", "--key", "key"}, "\nCheck passed\n\n", 0, "passed"},
        {{"--input", "image.dfu"}, "\n\nHeader passed; contents not checked (no key)\n\n", 3, "not checked"},
        {{"--input", "cut.dfu"}, cut_error, 1, "failed"},
        {{"--input", "cut.dfu", "--key", "key"}, cut_error, 1, "failed"},
        {{"--input", "fw.hex"}, "\nCheck passed\n\n", 0, "passed"},
        {{"--input", "missing.dfu"}, "\n\nERROR: 'missing.dfu' No such file or directory\n\n", 2, "not checked"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " with the key" : ""));
        const ProgramRun run = flashcheck(c.args);
        EXPECT_TRUE(ends_with(run.out, c.ending)) << run.out;
        EXPECT_EQ(run.status, c.status);
        if (c.args[1] == "cut.dfu") {
            EXPECT_NE(run.out.find("\nInput type: DFU image (recognised)\n"), std::string::npos);
        }
        // The same command is run again with --json, so the words on the page, the exit status and
        // the JSON fields are all held to one table.
        std::vector<std::string> json_args = c.args;
        json_args.push_back("--json");
        const ProgramRun json = testsupport::run_program(testsupport::program_path("flashcheck"), json_args, dir.path());
        // The last argument turns exceptions off, so output that is not JSON gives a discarded
        // value here instead of a throw from parse().
        const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
        // The fallbacks, an empty string here and -1 below, match no case in the table, so a
        // missing field fails the test and does not slip through.
        EXPECT_EQ(report.value("verdict", ""), c.verdict) << json.out;
        EXPECT_EQ(report.value("status", -1), c.status);
    }
}
