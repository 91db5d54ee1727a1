// End-to-end runs of flashcheck on linked ELF files made by real toolchains: what it shows of
// them, and what it writes, against binutils' objcopy as the oracle.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"
#include "testsupport/toolchain_firmware.h"

namespace {

using testsupport::Bytes;
using testsupport::FirmwareKind;
using testsupport::ProgramRun;
using testsupport::ToolchainFirmware;

// Spelled out in full, version number included, because the first test compares everything that is
// printed. A new version number has to be entered here as well.
const std::string BANNER = "\n\nFLASHCHECK v1.20. Copyright (c) the fwtools developers.\n\n";

// GoogleTest builds a new fixture for each test, so each one has a scratch directory of its own
// and the fixed file names cannot collide between tests.
class FlashcheckElf : public testing::Test {
protected:
    // The program runs inside the scratch directory. Arguments can therefore be bare file names,
    // and these appear in the output just as given, which keeps the expected texts free of the
    // directory's path.
    ProgramRun check(const std::vector<std::string> &args) {
        return testsupport::run_program(testsupport::program_path("flashcheck"), args, dir.path());
    }
    // For the test's own reads and writes and for the objcopy runs, which are given full paths.
    std::string path(const std::string &name) const { return dir.file(name); }
    ToolchainFirmware make(FirmwareKind kind) { return testsupport::make_firmware(kind, dir.path()); }

    testsupport::ScratchDir dir;
};

TEST_F(FlashcheckElf, ShowsTheLoadableSectionsAndTheEntryPoint) {
    const ToolchainFirmware firmware = make(FirmwareKind::cortex_m);
    // A machine without the toolchain skips the test. This must come before firmware.elf is read,
    // as there is then nothing to read.
    if (!firmware.skip_reason.empty()) GTEST_SKIP() << firmware.skip_reason;
    // The size of the ELF file depends on the toolchain that made it, so it is taken from the
    // file; the section sizes and addresses below are fixed.
    const size_t size = testsupport::read_file(firmware.elf).size();
    const ProgramRun run = check({"--input", "cortex_m.elf"});
    EXPECT_EQ(run.status, 0);
    // The entry point is reset's address with the Thumb bit: 0800000Ch + 1.
    EXPECT_EQ(run.out, BANNER + "\nInput file: 'cortex_m.elf', " + std::to_string(size) +
                           " bytes\nInput type: ELF file (recognised)\n"
                           "\nELF: 32-bit, little-endian, machine 40"
                           "\nEntry point: 0800000Dh\n"
                           "\nLoads section '.vectors' at 08000000h, 12 bytes"
                           "\nLoads section '.text' at 0800000Ch, 48 bytes"
                           "\nLoads section '.rodata' at 0800003Ch, 16 bytes"
                           "\nLoads section '.data' at 0800004Ch, 12 bytes\n"
                           "\nRange at 08000000h to 08000057h, 88 bytes"
                           "\nTotal: 1 range, 88 bytes\n"
                           "\nCheck passed\n\n");

    const ProgramRun json = check({"--input", "cortex_m.elf", "--type", "elf", "--json"});
    EXPECT_EQ(json.status, 0);
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["type"], "elf");
    // Here --type names the format, so nothing was recognised; in the run above the program found
    // the type by itself and said so.
    EXPECT_EQ(report["type_recognised"], false);
    EXPECT_EQ(report["elf"]["entry"], 0x0800000D);
    // Compares the whole object, so a field added to a section's entry fails here until it is
    // listed.
    EXPECT_EQ(report["elf"]["sections"][3],
              (nlohmann::json{{"name", ".data"}, {"load_address", 0x0800004C}, {"size", 12}}));
    EXPECT_EQ(report["total_bytes"], 88);
}

// For each toolchain, the binary output is objcopy's (gaps filled with 0 as objcopy fills them)
// and the Intel HEX and S-record outputs hold the memory objcopy's Intel HEX holds.
TEST_F(FlashcheckElf, OutputsAreWhatObjcopyWrites) {
    for (FirmwareKind kind : {FirmwareKind::cortex_m, FirmwareKind::cortex_m_big_endian, FirmwareKind::riscv64}) {
        const ToolchainFirmware firmware = make(kind);
        if (!firmware.skip_reason.empty()) {
            std::cout << "[  SKIPPED ] " << firmware.skip_reason << "\n";
            // GTEST_SKIP would end the whole test and with it the toolchains still to come, so a
            // missing one is only reported and passed over.
            continue;
        }
        SCOPED_TRACE(firmware.elf);
        testsupport::run_tool(firmware.objcopy, {"-O", "binary", firmware.elf, path("objcopy.bin")});
        testsupport::run_tool(firmware.objcopy, {"-O", "ihex", firmware.elf, path("objcopy.hex")});
        for (const char *output : {"out.bin", "out.hex", "out.srec"}) {
            const ProgramRun run = check({"--input", firmware.elf, "--output", output, "--fill", "0"});
            if (std::string(output) != "out.bin") {
                // The gap byte is for binary outputs only.
                const ProgramRun hex = check({"--input", firmware.elf, "--output", output});
                ASSERT_EQ(hex.status, 0) << hex.out;
                continue;
            }
            // An ASSERT, because the files are read back below and a failed run would only show up
            // there as a confusing difference.
            ASSERT_EQ(run.status, 0) << run.out;
        }
        EXPECT_EQ(testsupport::read_file(path("out.bin")), testsupport::read_file(path("objcopy.bin")));
        // Two Intel HEX files can split the same bytes into records differently, so the texts are
        // not compared; both are turned into the memory they describe.
        const auto memory = testsupport::intel_hex_memory(testsupport::read_text(path("objcopy.hex")));
        EXPECT_EQ(testsupport::intel_hex_memory(testsupport::read_text(path("out.hex"))), memory);
        // The S-records, read back by flashcheck's --compare, hold the same memory.
        const ProgramRun back = check({"--input", "out.srec", "--compare", "--section", "objcopy.hex"});
        EXPECT_EQ(back.status, 0) << back.out;
    }
}

// --compare takes sections of all three kinds without an address, and the ELF input compares
// with them; a changed byte is found.
TEST_F(FlashcheckElf, CompareTakesElfSRecordAndIntelHexSections) {
    const ToolchainFirmware firmware = make(FirmwareKind::cortex_m);
    if (!firmware.skip_reason.empty()) GTEST_SKIP() << firmware.skip_reason;
    testsupport::run_tool(firmware.objcopy, {"-O", "ihex", firmware.elf, path("fw.hex")});
    testsupport::run_tool(firmware.objcopy, {"-O", "srec", firmware.elf, path("fw.srec")});
    // All nine pairings of the three formats, each format once on either side of the comparison
    // with every other and with itself.
    for (const char *input : {"cortex_m.elf", "fw.hex", "fw.srec"})
        for (const char *section : {"cortex_m.elf", "fw.hex", "fw.srec"}) {
            SCOPED_TRACE(std::string(input) + " with " + section);
            const ProgramRun run = check({"--input", input, "--compare", "--section", section});
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_NE(run.out.find("\nContent matches\n"), std::string::npos) << run.out;
        }
    // .data's first byte at its flash address, given again as 00h.
    testsupport::write_text(path("patch.srec"), "S3060800004C00A5\n");
    // Both sections write 0800004Ch: the ELF file 44h, the patch 00h. The one given later wins, so
    // 00h is what is expected, and the input still has 44h. A difference ends with status 1.
    const ProgramRun run = check({"--input", "fw.hex", "--compare", "--section", "cortex_m.elf", "--section",
                                  "patch.srec"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\nDifference at 0800004Ch: expected 00h, found 44h"), std::string::npos) << run.out;
}

TEST_F(FlashcheckElf, EachFaultHasItsMessage) {
    const ToolchainFirmware firmware = make(FirmwareKind::cortex_m);
    if (!firmware.skip_reason.empty()) GTEST_SKIP() << firmware.skip_reason;
    testsupport::write_file(path("random.bin"), testsupport::pseudo_random_bytes(64, 3));
    // The same fault has a different status by where it is: 1 when the checked input is bad, 2
    // when a file given with --section is.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string tail;  // the end of what is printed
    } cases[] = {
        {{"--input", "cortex_m.o"},
         1,
         "\n\nERROR: ELF file is a relocatable object, link it first ('cortex_m.o')\n\n"},
        {{"--input", "random.bin", "--type", "elf"}, 1, "\n\nERROR: cannot read ELF file ('random.bin')\n\n"},
        {{"--input", "cortex_m.elf", "--compare", "--section", "cortex_m.o"},
         2,
         "\n\nERROR: ELF file is a relocatable object, link it first ('cortex_m.o')\n\n"},
        {{"--input", "cortex_m.elf", "--compare", "--section", "random.bin"},
         2,
         "\n  Not Intel HEX, S-records or ELF; a raw binary needs a load address"
         "\n\nERROR: cannot read input HEX file ('random.bin')\n\n"},
    };
    for (const auto &c : cases) {
        // The input's name alone would not tell the two cases on cortex_m.elf apart, so the last
        // argument is added.
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const ProgramRun run = check(c.args);
        EXPECT_EQ(run.status, c.status);
        // With a shorter output the subtraction below would wrap round and substr would throw,
        // hiding what was printed. This stops first and shows it.
        ASSERT_GE(run.out.size(), c.tail.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - c.tail.size()), c.tail) << run.out;
    }
}

}  // namespace
