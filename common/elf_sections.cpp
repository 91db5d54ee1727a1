/*
 * Turns the headers of a linked ELF file into a list of pieces and copies their bytes on request.
 * Both constructors record the file size, open a temporary libelf handle and pass it to
 * read_headers, which picks sections, or loadable segments when there is no section table, and
 * sends each through add_piece for its range checks. After construction libelf is not used again:
 * read takes bytes by file offset from the descriptor or the memory image, and deliver feeds the
 * pieces to a sink through read.
 */
#include "elf_sections.h"

#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "raise_error.h"

namespace {

// One past the last 32-bit address, so a range may end exactly here.
constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;
constexpr size_t DELIVERY_BLOCK = size_t{1} << 20;

struct ElfEnd {
    void operator()(Elf *elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfEnd>;

// libelf keeps a version handshake per process; it is the same answer every time.
void start_libelf() {
    // libelf requires elf_version before a file is opened; the static initializer runs it once, on
    // the first construction.
    static const bool started = elf_version(EV_CURRENT) != EV_NONE;
    (void)started;
}

// Whether `inner` (offset and size) lies inside `outer` (offset and size), without overflow.
bool lies_within(uint64_t inner, uint64_t inner_size, uint64_t outer, uint64_t outer_size) {
    // The order of the tests matters: each one keeps the next subtraction from wrapping. For 20h
    // bytes at 110h inside 30h bytes at 100h, the offset 10h is within 30h and 20h fits the 20h
    // left.
    return inner >= outer && inner - outer <= outer_size && inner_size <= outer_size - (inner - outer);
}

// The first loadable segment that holds the section: its file bytes and its addresses.
const GElf_Phdr *segment_holding(const std::vector<GElf_Phdr> &loads, const GElf_Shdr &section) {
    for (const GElf_Phdr &load : loads)
        if (lies_within(section.sh_offset, section.sh_size, load.p_offset, load.p_filesz) &&
            lies_within(section.sh_addr, section.sh_size, load.p_vaddr, load.p_memsz))
            return &load;
    return nullptr;
}

std::string hex_and_size(const char *what, uint64_t at, uint64_t size) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %llXh, %llu bytes", what, static_cast<unsigned long long>(at),
                  static_cast<unsigned long long>(size));
    return text;
}

}  // namespace

ElfSections::ElfSections(const std::string &file_name, int descriptor)
    : file_name_(file_name), descriptor_(descriptor) {
    start_libelf();
    struct stat status;
    if (fstat(descriptor, &status) != 0) fail("cannot read ELF file", std::strerror(errno));
    file_size_ = uint64_t(status.st_size);
    // The handle ends with the constructor, so read_headers has to copy whatever it keeps, section
    // names included.
    ElfHandle elf(elf_begin(descriptor, ELF_C_READ, nullptr));
    read_headers(elf.get());
}

ElfSections::ElfSections(const std::string &file_name, std::span<uint8_t> image)
    : file_name_(file_name), image_(image), file_size_(image.size()) {
    start_libelf();
    ElfHandle elf(elf_memory(reinterpret_cast<char *>(image.data()), image.size()));
    read_headers(elf.get());
}

void ElfSections::fail(const std::string &message, const std::string &detail) const {
    const std::string text = message + " ('" + file_name_ + "')";
    if (detail.empty()) throw std::runtime_error(text);
    throw ErrorWithReason(text, detail.c_str());
}

void ElfSections::read_headers(void *handle) {
    Elf *elf = static_cast<Elf *>(handle);
    // elf_errmsg(-1) gives the text of libelf's latest error. Since fail throws, code after a
    // refused() call runs only when the libelf call before it succeeded.
    const auto refused = [this] { fail("cannot read ELF file", std::string("libelf: ") + elf_errmsg(-1)); };
    if (elf == nullptr) refused();
    if (elf_kind(elf) != ELF_K_ELF) fail("cannot read ELF file", "libelf: not an ELF file");
    GElf_Ehdr header;
    if (gelf_getehdr(elf, &header) == nullptr) refused();
    class_bits_ = gelf_getclass(elf) == ELFCLASS64 ? 64 : 32;
    big_endian_ = header.e_ident[EI_DATA] == ELFDATA2MSB;
    machine_ = header.e_machine;
    entry_ = header.e_entry;
    if (header.e_type == ET_REL) fail("ELF file is a relocatable object, link it first");

    size_t segment_count = 0;
    if (elf_getphdrnum(elf, &segment_count) != 0) refused();
    std::vector<GElf_Phdr> loads;
    // Runs parallel to `loads`. With PT_LOAD entries at indexes 1 and 3 it holds 2 and 4, so
    // messages give the position in the whole program header table.
    std::vector<size_t> load_numbers;  // program header index of each, from 1
    for (size_t index = 0; index < segment_count; ++index) {
        GElf_Phdr segment;
        if (gelf_getphdr(elf, int(index), &segment) == nullptr) refused();
        if (segment.p_type != PT_LOAD) continue;
        loads.push_back(segment);
        load_numbers.push_back(index + 1);
    }

    size_t section_count = 0;
    if (elf_getshdrnum(elf, &section_count) != 0) refused();
    // libelf reports a section table that lies past the end of the file as no table at all; the
    // segments would then stand in for sections that the file did describe.
    if (section_count == 0 && header.e_shoff != 0)
        fail("cannot read ELF file", "the section table lies past the end of the file");
    if (section_count == 0) {
        // Set before the first add_piece, because describe reads it to word that function's
        // errors.
        from_segments_ = true;
        for (size_t k = 0; k < loads.size(); ++k)
            if (loads[k].p_filesz != 0)
                add_piece("segment " + std::to_string(load_numbers[k]), loads[k].p_paddr, loads[k].p_offset,
                          loads[k].p_filesz);
    } else {
        size_t names = 0;
        const bool has_names = elf_getshdrstrndx(elf, &names) == 0;
        // Starting from null, elf_nextscn returns section 1, so the reserved entry 0 is never
        // visited.
        for (Elf_Scn *section = elf_nextscn(elf, nullptr); section != nullptr;
             section = elf_nextscn(elf, section)) {
            GElf_Shdr entry;
            if (gelf_getshdr(section, &entry) == nullptr) refused();
            if ((entry.sh_flags & SHF_ALLOC) == 0 || entry.sh_type == SHT_NOBITS || entry.sh_size == 0)
                continue;
            const char *name = has_names ? elf_strptr(elf, names, entry.sh_name) : nullptr;
            const GElf_Phdr *load = segment_holding(loads, entry);
            // A section at file offset 2100h, in a segment with file offset 2000h and physical
            // address 8004000h, loads at 8004100h, whatever its run address is.
            const uint64_t load_address =
                load != nullptr ? load->p_paddr + (entry.sh_offset - load->p_offset) : entry.sh_addr;
            add_piece(name != nullptr ? name : "[" + std::to_string(elf_ndxscn(section)) + "]", load_address,
                      entry.sh_offset, entry.sh_size);
        }
    }
    if (pieces_.empty()) fail("ELF file has no loadable content");
}

std::string ElfSections::describe(const ElfPiece &piece) const {
    return from_segments_ ? piece.name : "section '" + piece.name + "'";
}

void ElfSections::add_piece(std::string name, uint64_t load_address, uint64_t file_offset, uint64_t size) {
    // The name goes in first because both error messages below describe the piece; address and
    // size are filled in after the checks, which work on the 64-bit values.
    ElfPiece piece{std::move(name), 0, file_offset, 0};
    if (!lies_within(file_offset, size, 0, file_size_))
        fail("ELF " + describe(piece) + " runs past the end of the file",
             hex_and_size("file offset", file_offset, size) + ", file " + std::to_string(file_size_) + " bytes");
    if (!lies_within(load_address, size, 0, ADDRESS_SPACE))
        fail("ELF " + describe(piece) + " lies past 4 GiB", hex_and_size("load address", load_address, size));
    piece.load_address = uint32_t(load_address);
    piece.size = uint32_t(size);
    pieces_.push_back(std::move(piece));
}

void ElfSections::read(const ElfPiece &piece, uint64_t offset, uint8_t *out, size_t count) const {
    // Comparing with the bytes left avoids the overflow that offset + count could have.
    if (offset > piece.size || count > piece.size - offset) std::abort();
    uint64_t at = piece.file_offset + offset;
    // The memory constructor leaves descriptor_ at -1, which selects the image here.
    if (descriptor_ < 0) {
        std::memcpy(out, image_.data() + at, count);
        return;
    }
    // pread may return fewer bytes than asked for, so the loop continues from where it stopped; a
    // call interrupted by a signal is simply repeated.
    while (count > 0) {
        const ssize_t got = pread(descriptor_, out, count, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) raise_error_with_reason(errno, "cannot read ELF file ('%s')", file_name_.c_str());
        // End of file before `count` bytes means the file is now shorter than when it was
        // measured; errno says nothing here, so no reason is given.
        if (got == 0) raise_error("cannot read ELF file ('%s')", file_name_.c_str());
        out += got;
        at += uint64_t(got);
        count -= size_t(got);
    }
}

void ElfSections::deliver(SectionSink &sink) const {
    uint32_t largest = 0;
    for (const ElfPiece &piece : pieces_) largest = std::max(largest, piece.size);
    // Any piece with bytes makes `largest` at least 1, so the block cannot be empty while the
    // inner loop runs and each pass makes progress.
    std::vector<uint8_t> block(std::min<size_t>(largest, DELIVERY_BLOCK));
    for (const ElfPiece &piece : pieces_) {
        // A piece of 2.5 MiB goes out as runs of 1 MiB, 1 MiB and 0.5 MiB, at offsets 0, 100000h
        // and 200000h from its load address.
        for (uint32_t done = 0; done < piece.size;) {
            const size_t count = std::min<size_t>(piece.size - done, block.size());
            read(piece, done, block.data(), count);
            // The sink sees the shared block, which the next run overwrites, so bytes needed after
            // add returns must be copied.
            sink.add(piece.load_address + done, {block.data(), count});
            done += uint32_t(count);
        }
    }
}
