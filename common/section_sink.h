// Where the section readers (srec_section.h, elf_sections.h) hand the memory content they read:
// runs of bytes, each at its load address, in the order of the file. The packer lays them into
// its segment list, flashcheck into its byte map; the readers know neither.
#pragma once

#include <cstdint>
#include <span>

class SectionSink {
public:
    // Takes `bytes` (at least one byte), which belong at `address`; address + size never passes
    // 2^32, the readers see to that. The bytes are valid only during the call: copy what is
    // kept. Runs may overlap or repeat addresses; what that means is the receiver's rule. May
    // throw, which ends the read and passes the exception to the reader's caller.
    virtual void add(uint32_t address, std::span<const uint8_t> bytes) = 0;

protected:
    ~SectionSink() = default;
};
