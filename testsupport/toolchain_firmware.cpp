/*
 * Turns a fixed assembly source and linker script into an object and an ELF by running the
 * installed toolchain, and reads Intel HEX text back into a memory map. make_firmware takes a
 * recipe, looks up the tools, writes the two text files, then assembles and links. The addresses
 * in each recipe are written by hand, so they must change along with the source or script they
 * describe.
 */
#include "toolchain_firmware.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "file_bytes.h"
#include "run_program.h"

namespace testsupport {

namespace {

// A Cortex-M program: vector table, a reset handler that copies .data from flash to RAM and
// counts in .bss, a string in .rodata, and 9 bytes of .data (padded to 12).
const char CORTEX_M_SOURCE[] = R"(
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .vectors, "a"
    .word _stack_top
    .word reset + 1
    .word fault + 1
    .text
    .global reset
    .thumb_func
reset:
    ldr r0, =_data_load
    ldr r1, =_data_start
    ldr r2, =_data_end
1:  cmp r1, r2
    bge 2f
    ldr r3, [r0], #4
    str r3, [r1], #4
    b 1b
2:  ldr r0, =counter
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    b 2b
    .thumb_func
fault:
    b fault
    .section .rodata
    .asciz "fwtools fixture"
    .data
    .align 2
    .word 0x11223344, 0x55667788
    .byte 0xAB
    .bss
    .align 2
counter:
    .space 16
)";

// ALIGN(4) pads the 9 bytes of .data to 12, so the reset handler's word-by-word copy ends exactly
// on _data_end after three rounds. The stack top comes to 0x20000000 + 0x4000 = 0x20004000.
const char CORTEX_M_SCRIPT[] = R"(
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}
ENTRY(reset)
SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > FLASH
  .text : { *(.text*) } > FLASH
  .rodata : { *(.rodata*) } > FLASH
  .data : { _data_start = .; *(.data*) . = ALIGN(4); _data_end = .; } > RAM AT > FLASH
  _data_load = LOADADDR(.data);
  .bss (NOLOAD) : { *(.bss*) } > RAM
  _stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
)";

// A RISC-V program in ELF64: a jump at the reset address, code that bumps a word of .data.
const char RISCV64_SOURCE[] = R"(
    .section .text.start, "ax"
    .global _start
_start:
    la t0, table
    ld t1, 0(t0)
    addi t1, t1, 1
    sd t1, 0(t0)
1:  j 1b
    .section .rodata
    .asciz "rv64 fixture"
    .data
    .align 3
table:
    .dword 0x0102030405060708
    .bss
    .space 32
)";

// Nothing here aligns the load address of .data, which is why it can follow .rodata at an odd one.
const char RISCV64_SCRIPT[] = R"(
MEMORY
{
  ROM (rx) : ORIGIN = 0x80000000, LENGTH = 64K
  RAM (rw) : ORIGIN = 0x80100000, LENGTH = 64K
}
ENTRY(_start)
SECTIONS
{
  .text : { *(.text*) } > ROM
  .rodata : { *(.rodata*) } > ROM
  .data : { *(.data*) } > RAM AT > ROM
  .bss (NOLOAD) : { *(.bss*) } > RAM
}
)";

struct Recipe {
    const char *name;
    const char *prefix;  // of the toolchain's tools
    const char *source;
    const char *script;
    std::vector<std::string> as_flags;
    std::vector<std::string> ld_flags;
    FirmwareLayout layout;
};

// Both ARM kinds share one source. Byte order turns round each .word but not the lone .byte, so
// the two data lists differ in their first eight bytes. They hold the 9 declared bytes, while
// data_size counts the padding too.
Recipe recipe(FirmwareKind kind) {
    const std::vector<uint8_t> arm_data_le = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xAB};
    const std::vector<uint8_t> arm_data_be = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xAB};
    // .vectors 12 bytes, .text 48, .rodata 16: .data follows at 0x4C, 12 bytes with its padding.
    switch (kind) {
    // 12 + 48 + 16 = 76 = 0x4C puts .data at 0x0800004C in flash; its 12 bytes in RAM put .bss at
    // 0x2000000C.
    case FirmwareKind::cortex_m:
        return {"cortex_m", "arm-none-eabi-", CORTEX_M_SOURCE, CORTEX_M_SCRIPT, {}, {},
                {0x08000000, 0x0800004C, 0x20000000, 12, 0x2000000C, arm_data_le}};
    case FirmwareKind::cortex_m_big_endian:
        return {"cortex_m_big_endian", "arm-none-eabi-", CORTEX_M_SOURCE, CORTEX_M_SCRIPT, {"-EB"}, {"-EB"},
                {0x08000000, 0x0800004C, 0x20000000, 12, 0x2000000C, arm_data_be}};
    // 24 + 13 = 37 = 0x25, and the 8 bytes of .data put .bss at 0x80100008.
    case FirmwareKind::riscv64:
        // .text 24 bytes, .rodata 13: .data follows unaligned at 0x25 in flash.
        return {"riscv64", "riscv64-unknown-elf-", RISCV64_SOURCE, RISCV64_SCRIPT, {"-march=rv64i"},
                {"-m", "elf64lriscv"},
                {0x80000000, 0x80000025, 0x80100000, 8, 0x80100008, {8, 7, 6, 5, 4, 3, 2, 1}}};
    }
    throw std::logic_error("unknown firmware kind");
}

}  // namespace

std::string find_tool(const std::string &tool) {
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH entry stands for the current folder.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

void run_tool(const std::string &tool, const std::vector<std::string> &args) {
    const ProgramRun run = run_program(tool, args);
    // This also catches a tool that could not be started, which run_program reports as 127.
    if (run.status != 0)
        throw std::runtime_error(tool + " failed with status " + std::to_string(run.status) + ":\n" + run.out +
                                 run.err);
}

ToolchainFirmware make_firmware(FirmwareKind kind, const std::string &folder) {
    const Recipe made = recipe(kind);
    ToolchainFirmware firmware;
    std::string tools[3];
    const char *names[3] = {"as", "ld", "objcopy"};
    // All three tools are looked up before a file is written, so a skip leaves the folder
    // untouched. Only skip_reason is set then, and callers must check it before using the other
    // fields.
    for (int k = 0; k < 3; ++k) {
        tools[k] = find_tool(std::string(made.prefix) + names[k]);
        if (tools[k].empty()) {
            firmware.skip_reason = std::string(made.prefix) + names[k] + " is not installed (./bootstrap --test)";
            return firmware;
        }
    }
    const std::string base = folder + "/" + made.name;
    write_text(base + ".s", made.source);
    write_text(base + ".ld", made.script);
    std::vector<std::string> as_args = made.as_flags;
    as_args.insert(as_args.end(), {"-o", base + ".o", base + ".s"});
    run_tool(tools[0], as_args);
    std::vector<std::string> ld_args = made.ld_flags;
    ld_args.insert(ld_args.end(), {"-T", base + ".ld", "-o", base + ".elf", base + ".o"});
    run_tool(tools[1], ld_args);
    firmware.elf = base + ".elf";
    firmware.object = base + ".o";
    firmware.objcopy = tools[2];
    firmware.layout = made.layout;
    return firmware;
}

std::map<uint32_t, uint8_t> intel_hex_memory(const std::string &text) {
    std::map<uint32_t, uint8_t> memory;
    std::istringstream lines(text);
    std::string line;
    uint32_t base = 0;
    while (std::getline(lines, line)) {
        // getline leaves the CR of a CRLF line end in place.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // The shortest record, :00000001FF, has 11 characters, and a colon plus hex pairs makes an
        // odd count.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0)
            throw std::runtime_error("not an Intel HEX line: " + line);
        std::vector<uint8_t> bytes;
        for (size_t at = 1; at + 1 < line.size(); at += 2)
            bytes.push_back(uint8_t(std::stoul(line.substr(at, 2), nullptr, 16)));
        uint8_t sum = 0;
        for (uint8_t byte : bytes) sum = uint8_t(sum + byte);
        // The checksum byte brings the sum of a whole record to 0 modulo 256, as 01 + FF = 0x100
        // does. The 5 bytes beyond the data are the count itself, two of address, the type and the
        // checksum.
        if (sum != 0 || bytes.size() != size_t(bytes[0]) + 5) throw std::runtime_error("bad Intel HEX line: " + line);
        const uint32_t offset = uint32_t(bytes[1]) << 8 | bytes[2];
        switch (bytes[3]) {
        case 0:
            // The base stays in force until the next record of type 2 or 4: with 0x08000000,
            // offset 0x4C lands at 0x0800004C.
            for (size_t k = 0; k < bytes[0]; ++k) memory[base + offset + uint32_t(k)] = bytes[4 + k];
            break;
        // Lines after the end record are not read; text without one still yields what was
        // gathered.
        case 1:
            return memory;
        case 2:
            // A segment counts in units of 16 bytes: 0x1000 gives base 0x10000.
            base = (uint32_t(bytes[4]) << 8 | bytes[5]) << 4;
            break;
        case 4:
            // These are the upper 16 bits of the address: 0x0800 gives base 0x08000000.
            base = (uint32_t(bytes[4]) << 8 | bytes[5]) << 16;
            break;
        default:  // start addresses
            break;
        }
    }
    return memory;
}

}  // namespace testsupport
