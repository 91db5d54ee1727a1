// End-to-end runs of flashwrap on what firmware builds write: ELF files linked by real
// toolchains, and S-records. The oracles are binutils and srecord: packing a file without an
// address must give exactly the image (--reproducible) that packing objcopy's or srec_cat's
// Intel HEX of the same file gives, and the Intel HEX route is checked on its own elsewhere.
#include <gtest/gtest.h>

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

const std::string PREAMBLE = "\n\nFLASHWRAP v1.20. Copyright (c) the fwtools developers.\n\n"
                             "\nImage magic: TESTIMG1\nImage firmware version: 1.10\n";

std::string error(const std::string &detail, const std::string &message) {
    return (detail.empty() ? "" : "\n  " + detail) + "\n\nERROR: " + message + "\n\n";
}

// The part of `text` from the first occurrence of `from` on, or "" without one.
std::string from(const std::string &text, const std::string &marker) {
    const size_t at = text.find(marker);
    return at == std::string::npos ? "" : text.substr(at);
}

class FlashwrapToolchain : public testing::Test {
protected:
    void SetUp() override { testsupport::write_file(path("key.bin"), testsupport::pseudo_random_bytes(32, 24)); }

    std::string path(const std::string &name) const { return dir.file(name); }

    ProgramRun pack(const std::vector<std::string> &sections, const std::string &output = "out.dfu") {
        std::vector<std::string> args = {"--output", output,  "--magic", "TESTIMG1",      "--version",
                                         "0x0110",  "--key", "key.bin", "--reproducible"};
        args.insert(args.end(), sections.begin(), sections.end());
        return testsupport::run_program(testsupport::program_path("flashwrap"), args, dir.path());
    }

    // Packs `sections` into `output`, which must succeed; returns what was printed.
    std::string pack_ok(const std::vector<std::string> &sections, const std::string &output) {
        const ProgramRun run = pack(sections, output);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.err, "");
        return run.out;
    }

    ToolchainFirmware make(FirmwareKind kind) { return testsupport::make_firmware(kind, dir.path()); }

    testsupport::ScratchDir dir;
};

// For each toolchain: the ELF, objcopy's S-records of it and objcopy's Intel HEX of it pack to
// the same image. The Cortex-M program's .data is loaded in flash but runs in RAM: objcopy puts
// it at its flash address, and so must the packer; .bss is never packed.
TEST_F(FlashwrapToolchain, ElfAndSRecordsPackAsObjcopysIntelHex) {
    for (FirmwareKind kind : {FirmwareKind::cortex_m, FirmwareKind::cortex_m_big_endian, FirmwareKind::riscv64}) {
        const ToolchainFirmware firmware = make(kind);
        if (!firmware.skip_reason.empty()) {
            std::cout << "[  SKIPPED ] " << firmware.skip_reason << "\n";
            continue;
        }
        SCOPED_TRACE(firmware.elf);
        testsupport::run_tool(firmware.objcopy, {"-O", "ihex", firmware.elf, path("fw.hex")});
        testsupport::run_tool(firmware.objcopy, {"-O", "srec", firmware.elf, path("fw.srec")});
        // The oracle's own memory holds .data's initial bytes at the flash load address.
        const auto memory = testsupport::intel_hex_memory(testsupport::read_text(path("fw.hex")));
        for (size_t k = 0; k < firmware.layout.data.size(); ++k)
            ASSERT_EQ(memory.at(firmware.layout.data_load + uint32_t(k)), firmware.layout.data[k]);
        ASSERT_EQ(memory.count(firmware.layout.bss_run), 0u);

        const std::string hex_out = pack_ok({"--section", "fw.hex"}, "out.dfu");
        const Bytes image = testsupport::read_file(path("out.dfu"));
        const std::string elf_out = pack_ok({"--section", firmware.elf}, "out.dfu");
        EXPECT_EQ(testsupport::read_file(path("out.dfu")), image);
        const std::string srec_out = pack_ok({"--section", "fw.srec"}, "out.dfu");
        EXPECT_EQ(testsupport::read_file(path("out.dfu")), image);
        // The same report but for the lines of each kind.
        const std::string writing = from(hex_out, "\nWriting section");
        EXPECT_EQ(from(elf_out, "\nWriting section"), writing);
        EXPECT_EQ(from(srec_out, "\nWriting section"), writing);
        EXPECT_NE(elf_out.find("\n  Packed ELF section '.data' at "), std::string::npos) << elf_out;
        EXPECT_EQ(elf_out.find(".bss"), std::string::npos) << elf_out;
        EXPECT_NE(srec_out.find("\n  Parsed "), std::string::npos) << srec_out;
    }
}

TEST_F(FlashwrapToolchain, CortexMReportNamesEachSectionAtItsLoadAddress) {
    const ToolchainFirmware firmware = make(FirmwareKind::cortex_m);
    if (!firmware.skip_reason.empty()) GTEST_SKIP() << firmware.skip_reason;
    testsupport::run_tool(firmware.objcopy, {"-O", "srec", "--srec-forceS3", firmware.elf, path("fw.srec")});
    const std::string writing = "\nWriting section at 08000000h, 96 bytes\nWrote 164 bytes to file 'out.dfu'\n\n";
    EXPECT_EQ(pack_ok({"--section", "cortex_m.elf"}, "out.dfu"),
              PREAMBLE +
                  "\n  Packed ELF section '.vectors' at 08000000h, 12 bytes"
                  "\n  Packed ELF section '.text' at 0800000Ch, 48 bytes"
                  "\n  Packed ELF section '.rodata' at 0800003Ch, 16 bytes"
                  "\n  Packed ELF section '.data' at 0800004Ch, 12 bytes" +
                  writing);
    // objcopy writes a header record, one S3 record per 16 bytes and a termination record.
    EXPECT_EQ(pack_ok({"--section", "fw.srec"}, "out.dfu"),
              PREAMBLE + "\n  Parsed 8 S-records\n  Parsed 88 S-record bytes of data" + writing);
}

// srec_cat converts the same S-records to Intel HEX: both pack to the same image, for S2 and S3
// records, a record count and a start address, and text that begins with a byte-order mark and
// blank lines (Intel HEX too).
TEST_F(FlashwrapToolchain, SRecordsPackAsSrecCatsIntelHex) {
    const std::string srec_cat = testsupport::find_tool("srec_cat");
    if (srec_cat.empty()) GTEST_SKIP() << "srec_cat is not installed (srecord, ./bootstrap --test)";
    testsupport::write_file(path("random.bin"), testsupport::pseudo_random_bytes(9000, 7));
    const struct {
        const char *offset;
        const char *width;
    } layouts[] = {{"0x012345", "-address-length=3"}, {"0x0FFFB003", "-address-length=4"}};
    for (const auto &layout : layouts) {
        SCOPED_TRACE(layout.width);
        testsupport::run_tool(srec_cat, {path("random.bin"), "-binary", "-offset", layout.offset, "-o",
                                         path("fw.srec"), "-motorola", layout.width, "-enable=data-count"});
        testsupport::run_tool(srec_cat, {path("fw.srec"), "-motorola", "-o", path("fw.hex"), "-intel"});
        const std::string lead_in = "\xEF\xBB\xBF\n\r\n";
        testsupport::write_text(path("lead.srec"), lead_in + testsupport::read_text(path("fw.srec")));
        testsupport::write_text(path("lead.hex"), lead_in + testsupport::read_text(path("fw.hex")));
        pack_ok({"--section", "fw.hex"}, "hex.dfu");
        const Bytes image = testsupport::read_file(path("hex.dfu"));
        for (const char *input : {"fw.srec", "lead.srec", "lead.hex"}) {
            SCOPED_TRACE(input);
            pack_ok({"--section", input}, "other.dfu");
            EXPECT_EQ(testsupport::read_file(path("other.dfu")), image);
        }
    }
}

// Bytes given twice with different values by an ELF and by another file are reported by the
// same rule as between Intel HEX files; the later file's bytes are used.
TEST_F(FlashwrapToolchain, ConflictsBetweenKindsAreReportedAsBetweenHexFiles) {
    const ToolchainFirmware firmware = make(FirmwareKind::cortex_m);
    if (!firmware.skip_reason.empty()) GTEST_SKIP() << firmware.skip_reason;
    // .data's first word at its flash address, 08000004Ch, given again with other bytes.
    testsupport::write_text(path("patch.srec"), "S3090800004C0102030498\n");
    const std::string out = pack_ok({"--section", "cortex_m.elf", "--section", "patch.srec"}, "out.dfu");
    EXPECT_NE(out.find("\n  WARNING: 4 bytes at 0800004Ch given twice with different values, the later ones "
                       "are used"),
              std::string::npos)
        << out;
}

// A file that looks like an ELF file or like S-records, given with an address, is packed as it
// is, with a warning.
TEST_F(FlashwrapToolchain, WithAnAddressElfAndSRecordsArePackedRawWithAWarning) {
    const ToolchainFirmware firmware = make(FirmwareKind::cortex_m);
    if (!firmware.skip_reason.empty()) GTEST_SKIP() << firmware.skip_reason;
    testsupport::write_text(path("fw.srec"), "S1060000010203F3\nS9030000FC\n");
    const struct {
        const char *file;
        const char *kind;
    } cases[] = {{"cortex_m.elf", "ELF"}, {"fw.srec", "S-records"}};
    for (const auto &c : cases) {
        const ProgramRun run = pack({"--section", c.file, "0x100"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.substr(0, run.out.find("\nWriting section")),
                  PREAMBLE + "\n  WARNING: '" + c.file + "' looks like " + c.kind +
                      " but has an address, so it is packed as raw binary; without the address it would be "
                      "read as " +
                      c.kind);
        EXPECT_NE(run.out.find("\nWriting section at 00000100h, "), std::string::npos) << run.out;
    }
}

TEST_F(FlashwrapToolchain, EachFaultHasItsMessage) {
    const ToolchainFirmware firmware = make(FirmwareKind::cortex_m);
    if (!firmware.skip_reason.empty()) GTEST_SKIP() << firmware.skip_reason;
    const Bytes linked = testsupport::read_file(firmware.elf);
    // Sections 1 to 4 are .vectors, .text, .rodata and .data.
    Bytes high = linked;
    testsupport::put32(high, testsupport::section_field(high, 1, 12), 0xFFFFFFFC);
    Bytes past_end = linked;
    testsupport::put32(past_end, testsupport::section_field(past_end, 4, 20), uint32_t(linked.size()));
    Bytes unallocated = linked;
    for (unsigned index = 1; index <= 4; ++index)
        testsupport::put32(unallocated, testsupport::section_field(unallocated, index, 8), 0);
    Bytes garbage = {0x7F, 'E', 'L', 'F'};
    garbage.resize(200, 0xEE);
    const std::string size = std::to_string(linked.size());
    const std::string data = "S1060000010203F3\n";  // 01 02 03 at 0000h

    const struct {
        const char *file;
        Bytes content;
        std::string out;  // after the settings report
    } cases[] = {
        {"cortex_m.o", testsupport::read_file(firmware.object),
         error("", "ELF file is a relocatable object, link it first ('cortex_m.o')")},
        {"high.elf", high, error("load address FFFFFFFCh, 12 bytes", "ELF section '.vectors' lies past 4 GiB ('high.elf')")},
        {"past_end.elf", past_end,
         error("file offset 2000h, " + size + " bytes, file " + size + " bytes",
               "ELF section '.data' runs past the end of the file ('past_end.elf')")},
        {"nothing.elf", unallocated, error("", "ELF file has no loadable content ('nothing.elf')")},
        {"garbage.elf", garbage, error("libelf: invalid section header", "cannot read ELF file ('garbage.elf')")},
        {"random.bin", testsupport::pseudo_random_bytes(64, 3),
         error("Not Intel HEX, S-records or ELF; a raw binary needs a load address",
               "cannot read input HEX file ('random.bin')")},
        {"blank.hex", {'\n', '\n'},
         error("Not Intel HEX, S-records or ELF; a raw binary needs a load address",
               "cannot read input HEX file ('blank.hex')")},
        {"checksum.srec", Bytes{'S', '1', '0', '6', '0', '0', '0', '0', '0', '1', '0', '2', '0', '3', 'F', '2', '\n'},
         error("Line 1: checksum mismatch", "cannot read input HEX file ('checksum.srec')")},
        {"count.srec", testsupport::Bytes(), error("Line 2: record count 2, but 1 data records come before it",
                                                   "cannot read input HEX file ('count.srec')")},
        {"after_end.srec", testsupport::Bytes(),
         error("Line 3: record after the termination record", "cannot read input HEX file ('after_end.srec')")},
        {"malformed.srec", testsupport::Bytes(),
         error("Line 2: line does not begin with 'S'", "cannot read input HEX file ('malformed.srec')")},
        {"lead_in.hex", testsupport::Bytes(), error("Line 3: checksum mismatch", "cannot read input HEX file ('lead_in.hex')")},
    };
    const std::string texts[][2] = {
        {"count.srec", data + "S5030002FA\n"},
        {"after_end.srec", data + "S9030000FC\n" + data},
        {"malformed.srec", data + "X1070000010203F2\n"},
        {"lead_in.hex", "\xEF\xBB\xBF\n\n:0100000001FF\n"},
    };
    for (const auto &c : cases) testsupport::write_file(path(c.file), c.content);
    for (const auto &t : texts) testsupport::write_text(path(t[0]), t[1]);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const ProgramRun run = pack({"--section", c.file});
        EXPECT_EQ(run.status, 1);
        if (std::string(c.file) == "garbage.elf") {
            // libelf's own words follow its name; only the start is ours.
            EXPECT_EQ(run.out.substr(0, PREAMBLE.size() + 11), PREAMBLE + "\n  libelf: ") << run.out;
            EXPECT_EQ(from(run.out, "\n\nERROR"), "\n\nERROR: cannot read ELF file ('garbage.elf')\n\n");
        } else {
            EXPECT_EQ(run.out, PREAMBLE + c.out);
        }
        EXPECT_FALSE(testsupport::file_exists(path("out.dfu")));
    }
}

}  // namespace
