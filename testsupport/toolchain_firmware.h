// Firmware made at test time by a real toolchain, from assembly and a linker script, for the
// tests of the ELF and S-record readers and of the programs that pack and check what a firmware
// build writes. The toolchains are binutils for bare-metal ARM and RISC-V (./bootstrap --test);
// when one is missing, the firmware is not made and says why, so that the test skips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

enum class FirmwareKind {
    cortex_m,             // ELF32 little-endian ARM (arm-none-eabi)
    cortex_m_big_endian,  // the same program, big-endian (-EB)
    riscv64,              // ELF64 little-endian RISC-V (riscv64-unknown-elf, elf64lriscv)
};

// Every program has a vector table (.vectors, or the start of .text on RISC-V), .text, .rodata,
// .data that runs in RAM but is loaded in flash right after .rodata (AT> FLASH), and a .bss.
struct FirmwareLayout {
    uint32_t flash;       // where flash starts: the first byte of the image
    uint32_t data_load;   // .data's load address in flash
    uint32_t data_run;    // .data's run address in RAM
    uint32_t data_size;
    uint32_t bss_run;     // .bss's address in RAM; it has no bytes in the image
    std::vector<uint8_t> data;  // .data's initial bytes, as the program declares them
};

struct ToolchainFirmware {
    std::string skip_reason;  // why it was not made (a tool is missing); empty when it was
    std::string elf;          // the linked program
    std::string object;       // the assembler's output alone: a relocatable object (ET_REL)
    std::string objcopy;      // the toolchain's objcopy, which reads this kind of ELF
    FirmwareLayout layout;
};

// Assembles and links `kind` in `folder` (files named after the kind). Throws std::runtime_error
// with the tool's output when a present tool fails.
ToolchainFirmware make_firmware(FirmwareKind kind, const std::string &folder);

// The full path of `tool` found through PATH, or "" when it is not there.
std::string find_tool(const std::string &tool);

// Runs `tool` (a full path) with `args`; throws std::runtime_error with its output unless it
// exits with 0.
void run_tool(const std::string &tool, const std::vector<std::string> &args);

// Little-endian 32-bit fields of an ELF32 fixture (Cortex-M), for tests that damage one on
// purpose: read, patched in place, and the offset of a field of section header `index`
// (sh_flags 8, sh_addr 12, sh_offset 16, sh_size 20).
inline uint32_t get32(const std::vector<uint8_t> &file, size_t at) {
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24;
}
inline void put32(std::vector<uint8_t> &file, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) file[at + k] = uint8_t(value >> (8 * k));
}
inline size_t section_field(const std::vector<uint8_t> &file, unsigned index, size_t field) {
    return get32(file, 0x20) + 40 * index + field;
}

// The memory that Intel HEX text describes, byte by byte, read by a parser of its own (records
// 00 to 05, extended segment and linear addresses), a later record winning. Throws
// std::runtime_error for a line it cannot read.
std::map<uint32_t, uint8_t> intel_hex_memory(const std::string &text);

}  // namespace testsupport
