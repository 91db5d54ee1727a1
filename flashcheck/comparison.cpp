/*
 * Checks that the memory an input loads equals what the sections say it should hold. Both
 * overloads reduce their input to a callback that adds runs and a sorted list of the stretches
 * those runs cover. They hand these to compare, which reads the sections, feeds the runs, settles
 * the totals and throws on a difference.
 */
#include "comparison.h"

#include <vector>

#include "byte_map.h"
#include "common/raise_error.h"
#include "section_content.h"

namespace {

// Compares the input's memory with the sections: add_runs(comparison) adds the runs of the
// memory, in any order, none overlapping another; `covered` are the stretches they cover, sorted.
template <typename AddRuns>
void compare(const std::list<InputSection> &sections, AddRuns add_runs, std::span<const AddressRange> covered,
             CheckReport &report) {
    ComparisonReport &noted = report.comparison.emplace();
    ByteMap expected;
    read_section_content(sections, expected, noted.without_end);
    MapComparison comparison(expected);
    add_runs(comparison);
    comparison.finish(covered);
    // Set before the throw below, so the report of a failed comparison still carries the count and
    // the first difference.
    noted.done = true;
    noted.differing = comparison.differing();
    noted.first = comparison.first();
    if (comparison.differing() != 0) raise_check_failure("the image content does not match the sections");
}

}  // namespace

void compare_with_sections(const std::list<InputSection> &sections, const MemoryImage &memory,
                           CheckReport &report) {
    const std::vector<MemoryRun> runs = memory.runs();
    std::vector<AddressRange> covered;
    covered.reserve(runs.size());
    for (const MemoryRun &run : runs) covered.push_back({run.address, run.end()});
    compare(
        sections,
        [&](MapComparison &comparison) {
            for (const MemoryRun &run : runs) comparison.add(run.address, run.bytes);
        },
        covered, report);
}

void compare_with_sections(const std::list<InputSection> &sections, const DfuImage &image,
                           std::span<const AddressRange> segments, CheckReport &report) {
    // Chunks arrive in image order, which need not be address order, so the sorted stretches come
    // separately from the caller.
    compare(
        sections,
        [&](MapComparison &comparison) {
            image.for_each_chunk([&](const ChunkTable::Row &chunk, std::span<const uint8_t> data) {
                comparison.add(chunk.address, data);
            });
        },
        segments, report);
}
