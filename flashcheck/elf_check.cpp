/*
 * Loads an ELF file into a memory image, notes its sections, ranges and entry point in the report,
 * and optionally compares the result with the given sections. The reader parses the file first,
 * then delivers its pieces through a sink that writes them into memory and collects the ranges
 * where they disagree. The finished image moves into the caller's content, which the comparison
 * then reads.
 */
#include "elf_check.h"

#include <vector>

#include "common/elf_sections.h"
#include "common/printable_name.h"
#include "common/raise_error.h"
#include "comparison.h"

namespace {

// Writes what the reader hands over into the memory image, noting where pieces disagree.
class MemorySink final : public SectionSink {
public:
    MemorySink(MemoryImage &memory, std::vector<AddressRange> &differing)
        : memory_(memory), differing_(differing) {}
    void add(uint32_t address, std::span<const uint8_t> bytes) override {
        memory_.write(address, bytes, &differing_);
    }

private:
    // Both references point at locals of inspect_elf, so delivery has to finish before either is
    // moved from.
    MemoryImage &memory_;
    std::vector<AddressRange> &differing_;
};

}  // namespace

void inspect_elf(CheckSettings &settings, File &file, CheckReport &report, OpenedContent &content) {
    std::optional<ElfSections> elf;
    run_check(report, "sections", [&] {
        try {
            elf.emplace(printable_name(file.path()), file.descriptor());
        } catch (const ErrorWithReason &e) {
            // A file the reader refuses is a check that failed, as a hex record that cannot be read.
            throw CheckFailure(e.what(), e.reason());
        } catch (const std::runtime_error &e) {
            throw CheckFailure(e.what());
        }
    });
    // From here on elf is dereferenced unchecked, which relies on run_check not returning normally
    // after a failure.
    ElfReport &found = report.elf.emplace();
    found.class_bits = elf->class_bits();
    found.big_endian = elf->big_endian();
    found.machine = elf->machine();
    found.entry = elf->entry();
    found.from_segments = elf->from_segments();
    for (const ElfPiece &piece : elf->pieces()) found.sections.push_back({piece.name, piece.load_address, piece.size});
    MemoryImage memory;
    std::vector<AddressRange> differing;
    MemorySink sink(memory, differing);
    elf->deliver(sink);
    for (const MemoryRun &run : memory.runs()) found.ranges.push_back({run.address, run.end()});
    found.total_bytes = memory.size();
    found.differing = merge_ranges(std::move(differing));
    // An entry of 0x100000000 would become 0 in the cast, so a wider one leaves start_address
    // untouched and shows only in the report.
    if (found.entry <= UINT32_MAX) content.start_address = uint32_t(found.entry);
    // Comes after runs() and size() have been read, since the move gives the image away.
    content.memory = std::move(memory);
    // Runs last, so that a mismatch still leaves the findings above in the report, which main
    // prints even after a failure.
    if (settings.compare)
        run_check(report, "comparison",
                  [&] { compare_with_sections(settings.sections, *content.memory, report); });
}
