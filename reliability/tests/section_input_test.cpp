// The sections that flashwrap packs and flashcheck --compare reads back, end to end: every address
// word is an address (0xFFFFFFFF too, the last byte of memory), and a run holds one section file
// open at a time, so more sections than the process may open files at once still work.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::ProgramRun;

// Key bytes 0, 1, .., 31: its check value is F29000.
Bytes counting_key() {
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i);
    return key;
}

const std::string FLASHWRAP_HEAD =
    "\n\nFLASHWRAP v1.20. Copyright (c) the fwtools developers.\n\n\n"
    "Image magic: SECTIONS\nImage firmware version: 1.10\n\n";

// The check report of a reproducible image of one chunk, `size` bytes at `start`, that matches
// its sections and is written to `output`.
std::string passed_check(const std::string &input, uint32_t image_size, const std::string &image_crc,
                         const std::string &header_crc, uint32_t start, uint32_t size, const std::string &output) {
    char text[2048];
    std::snprintf(text, sizeof text,
                  "\n\nFLASHCHECK v1.20. Copyright (c) the fwtools developers.\n\n\n"
                  "Input file: '%s', %u bytes\nKey check value: F29000\nInput type: DFU image (recognised)\n\n"
                  "Image magic: SECTIONS\nImage firmware version: 1.10\nImage size: %u bytes after the header\n"
                  "Image CRC: %sh ok\nHeader CRC: %sh ok\nChunk size: none, one chunk per segment\n"
                  "Compression: none, %u bytes of chunks\nReproducible: yes\n\n"
                  "Chunk  Address    End        Length     CRC\n"
                  "    0  %08Xh  %08Xh  %08Xh  ok\n\n"
                  "Segment at %08Xh to %08Xh, %u bytes\nTotal: 1 chunk in 1 segment, %u bytes\n\n"
                  "Comparing with the sections\nContent matches\n\n"
                  "Wrote %u bytes to file '%s'\n\nCheck passed\n\n",
                  input.c_str(), image_size + 20, image_size, image_crc.c_str(), header_crc.c_str(),
                  size + 16, start, start + size - 1, size, start, start + size - 1, size, size, size,
                  output.c_str());
    return text;
}

class SectionInput : public ::testing::Test {
protected:
    SectionInput() { testsupport::write_file(dir.file("key"), counting_key()); }

    // Runs `program` in the scratch folder under a limit of 1024 open files.
    ProgramRun run_limited(const std::string &program, const std::vector<std::string> &args) const {
        std::vector<std::string> shell_args = {"-c", "ulimit -n 1024 && exec \"$0\" \"$@\"",
                                               testsupport::program_path(program)};
        shell_args.insert(shell_args.end(), args.begin(), args.end());
        return testsupport::run_program("/bin/sh", shell_args, dir.path());
    }

    std::vector<std::string> pack_args(const std::string &output) const {
        return {"--output", output, "--magic", "SECTIONS", "--version", "0x0110", "--key", "key", "--reproducible"};
    }

    testsupport::ScratchDir dir;
};

TEST_F(SectionInput, AddressFFFFFFFFIsTheLastByteOfMemory) {
    testsupport::write_file(dir.file("one.bin"), Bytes{0x5A});
    std::vector<std::string> pack = pack_args("top.dfu");
    pack.insert(pack.end(), {"--section", "one.bin", "0xFFFFFFFF"});
    const ProgramRun packed = run_limited("flashwrap", pack);
    EXPECT_EQ(packed.out, FLASHWRAP_HEAD + "Writing section at FFFFFFF0h, 16 bytes\nWrote 84 bytes to file 'top.dfu'\n\n");
    EXPECT_EQ(packed.err, "");
    ASSERT_EQ(packed.status, 0);

    const ProgramRun checked = run_limited("flashcheck", {"--input", "top.dfu", "--key", "key", "--compare",
                                                          "--section", "one.bin", "0xFFFFFFFF", "--output", "top.bin"});
    EXPECT_EQ(checked.out, passed_check("top.dfu", 64, "B3293367", "5FD31C02", 0xFFFFFFF0, 16, "top.bin"));
    EXPECT_EQ(checked.err, "");
    EXPECT_EQ(checked.status, 0);
    Bytes top(15, 0xFF);
    top.push_back(0x5A);
    EXPECT_EQ(testsupport::read_file(dir.file("top.bin")), top);
}

// 1,100 sections of 16 bytes, each 8 bytes after the one before: they overlap with equal bytes, so
// they make one segment of 8,808 bytes (8,816 with its padding).
TEST_F(SectionInput, MoreSectionsThanOpenFilesAllowed) {
    constexpr uint32_t SECTIONS = 1100;
    auto pattern = [](uint32_t address) { return uint8_t((address ^ (address >> 8)) * 7); };
    std::vector<std::string> sections;
    for (uint32_t i = 0; i < SECTIONS; ++i) {
        Bytes bytes;
        for (uint32_t address = 8 * i; address < 8 * i + 16; ++address) bytes.push_back(pattern(address));
        const std::string name = "s" + std::to_string(i) + ".bin";
        testsupport::write_file(dir.file(name), bytes);
        sections.insert(sections.end(), {"--section", name, std::to_string(8 * i)});
    }

    std::vector<std::string> pack = pack_args("many.dfu");
    pack.insert(pack.end(), sections.begin(), sections.end());
    const ProgramRun packed = run_limited("flashwrap", pack);
    EXPECT_EQ(packed.out,
              FLASHWRAP_HEAD + "Writing section at 00000000h, 8816 bytes\nWrote 8884 bytes to file 'many.dfu'\n\n");
    EXPECT_EQ(packed.err, "");
    ASSERT_EQ(packed.status, 0);

    std::vector<std::string> check = {"--input", "many.dfu", "--key", "key", "--output", "many.bin", "--compare"};
    check.insert(check.end(), sections.begin(), sections.end());
    const ProgramRun checked = run_limited("flashcheck", check);
    EXPECT_EQ(checked.out, passed_check("many.dfu", 8864, "46B85900", "B265CFB4", 0, 8816, "many.bin"));
    EXPECT_EQ(checked.err, "");
    EXPECT_EQ(checked.status, 0);
    Bytes memory;
    for (uint32_t address = 0; address < 8 * SECTIONS + 8; ++address) memory.push_back(pattern(address));
    memory.resize(8816, 0xFF);
    EXPECT_EQ(testsupport::read_file(dir.file("many.bin")), memory);
}

}  // namespace
