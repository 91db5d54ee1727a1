// Reading a linked ELF file as an input section: which bytes of the file are memory content and
// at which load address, exactly as `objcopy -O ihex FILE` lays them out. Headers are read with
// elfutils' libelf; the content bytes are read from the file only when asked for, straight into
// the caller's buffer, so that a large ELF costs no more than the same bytes as a raw binary.
//
// Any ELF file libelf reads: 32- and 64-bit, little- and big-endian, any machine.
//
// The memory content, in section table order:
//   - every section that is allocated (SHF_ALLOC), has bytes in the file (not SHT_NOBITS) and is
//     not empty; no-bits sections such as .bss are never content;
//   - at its load address (LMA): when a loadable segment (PT_LOAD, the first in program header
//     order) holds the section (its file bytes inside the segment's file bytes and its addresses
//     inside the segment's memory), the segment's physical address plus the section's offset
//     within the segment; otherwise the section's own address. So .data that runs in RAM but
//     is loaded in flash (AT> FLASH) is content at its flash address.
//   - A file without a section table: the file bytes of its loadable segments, each at its
//     physical address, in program header order.
// Pieces may overlap or repeat addresses; the caller's rules for overlaps apply to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "section_sink.h"

// One run of memory content: `size` bytes of the file from `file_offset`, at `load_address`.
struct ElfPiece {
    std::string name;       // the section's name (".text"), "[3]" (its index) when it has no
                            // readable name, or "segment 2" (program header, from 1) for a file
                            // without a section table
    uint32_t load_address;  // load_address + size never passes 2^32
    uint64_t file_offset;   // file_offset + size never passes the file's size
    uint32_t size;          // at least 1
};

// The messages ElfSections throws. Each names the file (and the section at fault) in the form
// "<text> ('<file name>')"; none is the Intel HEX reader's.
//   "ELF file is a relocatable object, link it first ('%s')"   ET_REL, such as `as` output
//   "ELF file has no loadable content ('%s')"                  no piece at all
//   "ELF %s lies past 4 GiB ('%s')"                            "section '.data'" or "segment 2":
//                                                              load address + size > 2^32
//   "ELF %s runs past the end of the file ('%s')"              file_offset + size > file size
//   "cannot read ELF file ('%s')"                              libelf cannot read it (not an
//                                                              ELF file, cut short, damaged
//                                                              headers), its section table lies
//                                                              past the end of the file, or
//                                                              reading it fails
// The two "lies past" and "runs past" errors come with the detail "load address %llXh, %llu
// bytes" or "file offset %llXh, %llu bytes, file %llu bytes"; libelf's refusal with its words
// ("libelf: invalid data"), or "the section table lies past the end of the file"; a failed read
// with the system's error text. Those with a
// detail are thrown as ErrorWithReason (raise_error.h), whose reason() is the detail that the
// error frame prints on a line of its own before the error; the others (a relocatable object,
// no content, a file found shorter than when it was measured) as std::runtime_error.
class ElfSections {
public:
    // Reads the headers of the ELF file open as `descriptor` (the caller keeps it open while the
    // object is used; its position is not used or moved) named `file_name` in messages. Throws
    // one of the errors above; "cannot read ELF file" with the system's text when the file
    // cannot be measured.
    ElfSections(const std::string &file_name, int descriptor);
    // The same for a file held in memory, which the caller keeps alive while the object is used.
    // libelf takes the memory as its working image and may reorder header bytes in it.
    ElfSections(const std::string &file_name, std::span<uint8_t> image);

    const std::vector<ElfPiece> &pieces() const { return pieces_; }
    uint64_t entry() const { return entry_; }                 // e_entry, as written
    unsigned class_bits() const { return class_bits_; }       // 32 or 64
    bool big_endian() const { return big_endian_; }
    unsigned machine() const { return machine_; }             // e_machine (40: ARM, 243: RISC-V)
    bool from_segments() const { return from_segments_; }     // the file has no section table

    // Copies `count` bytes of `piece` from `offset` within it to `out`. offset + count MUST NOT
    // pass piece.size (and piece must be one of pieces()); anything else is a programming error
    // and aborts. Reads the file with pread, or copies from the image in memory.
    void read(const ElfPiece &piece, uint64_t offset, uint8_t *out, size_t count) const;

    // Hands every piece to `sink` in order, each in runs of at most 1 MiB through one buffer of
    // that size (or of the largest piece, when smaller). The sink's exceptions pass through.
    void deliver(SectionSink &sink) const;

private:
    void read_headers(void *elf);
    void add_piece(std::string name, uint64_t load_address, uint64_t file_offset, uint64_t size);
    std::string describe(const ElfPiece &piece) const;
    // Throws "<message> ('<file name>')", with `detail` when it is not empty.
    [[noreturn]] void fail(const std::string &message, const std::string &detail = "") const;

    std::string file_name_;
    int descriptor_ = -1;              // the file, when it is not in memory
    std::span<const uint8_t> image_;   // the file, when it is in memory
    uint64_t file_size_ = 0;
    std::vector<ElfPiece> pieces_;
    uint64_t entry_ = 0;
    unsigned class_bits_ = 0;
    bool big_endian_ = false;
    unsigned machine_ = 0;
    bool from_segments_ = false;
};
