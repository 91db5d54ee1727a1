// Fuzz target of the ELF section reader (common/elf_sections.h), seeded with small linked
// programs of three toolchains (ARM little- and big-endian, RISC-V ELF64). The input is the
// whole file, handed over as an exact-size heap copy, so that AddressSanitizer sees any read
// past the file, by the reader's own copies or by libelf's.
//
// A file the reader refuses must give one of its errors (ErrorWithReason or std::runtime_error);
// nothing else may escape. A file it accepts must keep the promises of its header: at least one
// piece, each non-empty, its file bytes inside the file and its load addresses below 2^32, and
// delivery hands exactly those bytes, run by run, at the pieces' addresses.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/elf_sections.h"
#include "common/raise_error.h"
#include "fuzz/fuzz_support.h"

namespace {

// Checks each run against the piece it must come from, in order.
class CheckingSink final : public SectionSink {
public:
    explicit CheckingSink(const ElfSections &elf) : pieces_(elf.pieces()) {}

    void add(uint32_t address, std::span<const uint8_t> bytes) override {
        FUZZ_CHECK(!bytes.empty());
        while (index_ < pieces_.size() && done_ == pieces_[index_].size) {
            ++index_;
            done_ = 0;
        }
        FUZZ_CHECK(index_ < pieces_.size());
        const ElfPiece &piece = pieces_[index_];
        FUZZ_CHECK(address == piece.load_address + done_);
        FUZZ_CHECK(bytes.size() <= piece.size - done_);
        done_ += uint32_t(bytes.size());
        delivered += bytes.size();
    }

    uint64_t delivered = 0;

private:
    const std::vector<ElfPiece> &pieces_;
    size_t index_ = 0;
    uint32_t done_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
    if (size > 0) std::memcpy(image.get(), data, size);
    try {
        const ElfSections elf("fuzz.elf", {image.get(), size});
        FUZZ_CHECK(!elf.pieces().empty());
        uint64_t total = 0;
        for (const ElfPiece &piece : elf.pieces()) {
            FUZZ_CHECK(piece.size > 0);
            FUZZ_CHECK(piece.file_offset <= size && piece.size <= size - piece.file_offset);
            FUZZ_CHECK(uint64_t{piece.load_address} + piece.size <= uint64_t{1} << 32);
            total += piece.size;
        }
        CheckingSink sink(elf);
        elf.deliver(sink);
        FUZZ_CHECK(sink.delivered == total);
    } catch (const ErrorWithReason &) {
    } catch (const std::runtime_error &) {
    }
    return 0;
}
