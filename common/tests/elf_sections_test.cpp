/*
 * Reads toolchain-built and deliberately altered ELF files through ElfSections and checks the
 * memory it delivers, with objcopy as the independent reference. The fixture builds the firmware
 * in its scratch directory, OpenElf opens a file, and memory_of collects the delivered bytes in a
 * map from address to byte. That map is compared with objcopy's Intel HEX and raw binary output.
 * The later tests alter copies of the linked file and check the fallback to segments or the error
 * raised.
 */
#include "common/elf_sections.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/raise_error.h"
#include "file_bytes.h"
#include "memory_sink.h"
#include "scratch_dir.h"
#include "toolchain_firmware.h"

namespace {

using testsupport::Bytes;
using testsupport::FirmwareKind;
using testsupport::ToolchainFirmware;

// The ELF file at `path`, read through a descriptor as a program reads it.
class OpenElf {
public:
    explicit OpenElf(const std::string &path) : descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (descriptor_ < 0) throw std::runtime_error("cannot open " + path);
        sections_.emplace(path, descriptor_);
    }
    ~OpenElf() { close(descriptor_); }
    const ElfSections &operator*() const { return *sections_; }
    const ElfSections *operator->() const { return &*sections_; }

private:
    int descriptor_;
    // Optional, because a plain member would be constructed before the constructor's body has
    // checked the descriptor.
    std::optional<ElfSections> sections_;
};

// The map is ordered by address, which flat_image and the layout checks rely on when they take
// begin() and rbegin() as the lowest and highest address.
std::map<uint32_t, uint8_t> memory_of(const ElfSections &elf) {
    MemorySink sink;
    elf.deliver(sink);
    return sink.memory;
}

// The memory from its lowest to its highest byte, gaps filled with 0 as `objcopy -O binary` does.
Bytes flat_image(const std::map<uint32_t, uint8_t> &memory) {
    if (memory.empty()) return {};
    // Both ends count, hence the 1: bytes at 08000000h and 08000003h give 4 bytes, the middle two
    // 0.
    Bytes image(memory.rbegin()->first - memory.begin()->first + 1, 0);
    for (const auto &[address, byte] : memory) image[address - memory.begin()->first] = byte;
    return image;
}

class ElfSectionsTest : public testing::Test {
protected:
    ToolchainFirmware make(FirmwareKind kind) { return testsupport::make_firmware(kind, scratch_.path()); }

    // Intel HEX records carry addresses, so this form shows where each byte goes and leaves gaps
    // absent, which the raw binary cannot.
    std::map<uint32_t, uint8_t> objcopy_memory(const ToolchainFirmware &firmware, const std::string &elf) {
        const std::string hex = scratch_.file("objcopy.hex");
        testsupport::run_tool(firmware.objcopy, {"-O", "ihex", elf, hex});
        return testsupport::intel_hex_memory(testsupport::read_text(hex));
    }
    Bytes objcopy_binary(const ToolchainFirmware &firmware, const std::string &elf) {
        const std::string binary = scratch_.file("objcopy.bin");
        testsupport::run_tool(firmware.objcopy, {"-O", "binary", elf, binary});
        return testsupport::read_file(binary);
    }

    testsupport::ScratchDir scratch_;
};

TEST_F(ElfSectionsTest, MemoryIsWhatObjcopyWritesForEachToolchain) {
    // The Thumb entry has bit 0 set: 0800000Dh stands for code at 0800000Ch, straight after the 12
    // bytes of .vectors at 08000000h.
    const struct {
        FirmwareKind kind;
        unsigned class_bits;
        bool big_endian;
        uint64_t entry;
    } kinds[] = {
        {FirmwareKind::cortex_m, 32, false, 0x0800000D},  // reset, a Thumb address
        {FirmwareKind::cortex_m_big_endian, 32, true, 0x0800000D},
        {FirmwareKind::riscv64, 64, false, 0x80000000},
    };
    for (const auto &k : kinds) {
        const ToolchainFirmware firmware = make(k.kind);
        if (!firmware.skip_reason.empty()) {
            std::printf("skipped: %s\n", firmware.skip_reason.c_str());
            // GTEST_SKIP would return from the whole test; continue drops this row alone.
            continue;
        }
        SCOPED_TRACE(firmware.elf);
        const OpenElf elf(firmware.elf);
        const std::map<uint32_t, uint8_t> memory = memory_of(*elf);
        EXPECT_EQ(memory, objcopy_memory(firmware, firmware.elf));
        EXPECT_EQ(flat_image(memory), objcopy_binary(firmware, firmware.elf));
        EXPECT_EQ(elf->class_bits(), k.class_bits);
        EXPECT_EQ(elf->big_endian(), k.big_endian);
        EXPECT_EQ(elf->entry(), k.entry);
        EXPECT_FALSE(elf->from_segments());

        // .data's initial bytes at its flash load address; nothing at its run address or .bss.
        const testsupport::FirmwareLayout &layout = firmware.layout;
        // at() throws for an address the map lacks, so a missing byte fails the test instead of
        // reading as 0.
        for (size_t k = 0; k < layout.data.size(); ++k)
            EXPECT_EQ(memory.at(layout.data_load + uint32_t(k)), layout.data[k]) << k;
        EXPECT_EQ(memory.count(layout.data_run), 0u);
        EXPECT_EQ(memory.count(layout.bss_run), 0u);
        EXPECT_EQ(memory.begin()->first, layout.flash);
        EXPECT_EQ(memory.rbegin()->first, layout.data_load + layout.data_size - 1);
        std::vector<std::string> names;
        for (const ElfPiece &piece : elf->pieces()) names.push_back(piece.name);
        EXPECT_EQ(names.back(), ".data");
        // .bss has a size but no bytes in the file, so it must not become a piece.
        EXPECT_EQ(std::count(names.begin(), names.end(), ".bss"), 0);

        // The same file in memory gives the same pieces.
        Bytes image = testsupport::read_file(firmware.elf);
        const ElfSections in_memory(firmware.elf, image);
        EXPECT_EQ(memory_of(in_memory), memory);
    }
}

using testsupport::get32;
using testsupport::put32;
using testsupport::section_field;

// Stores the low byte first, which suits little-endian files such as the cortex_m build; at + 1
// must lie inside the file.
void put16(Bytes &file, size_t at, uint16_t value) {
    file[at] = uint8_t(value);
    file[at + 1] = uint8_t(value >> 8);
}

TEST_F(ElfSectionsTest, WithoutASectionTableTheLoadableSegmentsAreTheContent) {
    const ToolchainFirmware firmware = make(FirmwareKind::cortex_m);
    if (!firmware.skip_reason.empty()) GTEST_SKIP() << firmware.skip_reason;
    Bytes file = testsupport::read_file(firmware.elf);
    // With these three header fields at 0 the file declares no section table, though the table's
    // bytes are still in it. The program headers stay as they were.
    put32(file, 0x20, 0);  // e_shoff
    put16(file, 0x30, 0);  // e_shnum
    put16(file, 0x32, 0);  // e_shstrndx
    const std::string stripped = scratch_.file("no_sections.elf");
    testsupport::write_file(stripped, file);
    const OpenElf elf(stripped);
    EXPECT_TRUE(elf->from_segments());
    ASSERT_EQ(elf->pieces().size(), 2u);
    EXPECT_EQ(elf->pieces()[1].name, "segment 2");
    EXPECT_EQ(elf->pieces()[1].load_address, firmware.layout.data_load);
    // objcopy refuses a file without sections; its segments hold what its sections did.
    EXPECT_EQ(memory_of(*elf), objcopy_memory(firmware, firmware.elf));
}

TEST_F(ElfSectionsTest, EachFaultHasItsMessage) {
    const ToolchainFirmware firmware = make(FirmwareKind::cortex_m);
    if (!firmware.skip_reason.empty()) GTEST_SKIP() << firmware.skip_reason;
    const Bytes linked = testsupport::read_file(firmware.elf);
    // Section 1 is .vectors (12 bytes at 08000000h), sections 1 to 4 are the loaded ones.
    Bytes high = linked;
    // Offset 12 of a 32-bit section header is sh_addr. Twelve bytes from FFFFFFFCh would end at
    // 100000008h, beyond 32 bits.
    put32(high, section_field(high, 1, 12), 0xFFFFFFFC);
    Bytes past_end = linked;
    // Offset 20 is sh_size. .data starts at 2000h, so a size equal to the whole file's ends 2000h
    // past its end.
    put32(past_end, section_field(past_end, 4, 20), uint32_t(linked.size()));
    Bytes unallocated = linked;
    // Offset 8 is sh_flags; 0 clears SHF_ALLOC, and no section is left to load.
    for (unsigned index = 1; index <= 4; ++index) put32(unallocated, section_field(unallocated, index, 8), 0);
    Bytes garbage = {0x7F, 'E', 'L', 'F'};
    // Only the four magic bytes are real; the class, the byte order and all that follows are EEh.
    garbage.resize(200, 0xEE);
    // A 32-bit ELF header takes 52 bytes, so 40 end inside it.
    const Bytes cut(linked.begin(), linked.begin() + 40);
    // Cut after .data's bytes (at 2000h), before the section table at the end.
    ASSERT_GT(get32(linked, 0x20), 0x2010u);
    // The header survives and still points to a section table beyond the 2010h bytes kept, as the
    // assertion above made sure.
    const Bytes cut_table(linked.begin(), linked.begin() + 0x2010);
    Bytes program_headers_away = linked;
    put32(program_headers_away, 0x1C, 0x100000);  // e_phoff

    const struct {
        const char *what;
        Bytes file;
        std::string message;
        std::string detail;  // "libelf: " alone: libelf's own words follow
    } cases[] = {
        {"relocatable object", testsupport::read_file(firmware.object),
         "ELF file is a relocatable object, link it first", ""},
        {"past 4 GiB", high, "ELF section '.vectors' lies past 4 GiB", "load address FFFFFFFCh, 12 bytes"},
        {"past the end", past_end, "ELF section '.data' runs past the end of the file",
         "file offset 2000h, " + std::to_string(linked.size()) + " bytes, file " + std::to_string(linked.size()) +
             " bytes"},
        {"no loadable content", unallocated, "ELF file has no loadable content", ""},
        {"garbage after the magic", garbage, "cannot read ELF file", "libelf: "},
        {"cut in the header", cut, "cannot read ELF file", "libelf: "},
        {"cut before the section table", cut_table, "cannot read ELF file",
         "the section table lies past the end of the file"},
        {"program headers past the end", program_headers_away, "cannot read ELF file", "libelf: "},
    };
    for (const auto &c : cases) {
        const std::string path = scratch_.file("bad.elf");
        testsupport::write_file(path, c.file);
        // Handlers are tried in order: an error with a reason() is checked in the first, and the
        // second sees only errors without one.
        try {
            OpenElf elf(path);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ErrorWithReason &e) {
            EXPECT_EQ(std::string(e.what()), c.message + " ('" + path + "')") << c.what;
            // Only as many characters as detail has are compared, 8 for the libelf rows. An empty
            // detail would match any reason, which is why the next check rejects it.
            EXPECT_EQ(std::string(e.reason()).substr(0, c.detail.size()), c.detail) << c.what << ": " << e.reason();
            EXPECT_NE(c.detail, "") << c.what << ": a detail where none was expected: " << e.reason();
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.message + " ('" + path + "')") << c.what;
            // A row that expects a detail must not arrive here.
            EXPECT_EQ(c.detail, "") << c.what << ": no detail";
        }
    }
}

}  // namespace
