#include "comparison.h"

#include <span>
#include <vector>

#include "byte_map.h"
#include "common/raise_error.h"
#include "section_content.h"

namespace {

// Compares the input's memory, given as `runs` in any order, none overlapping another.
void compare(const std::list<InputSection> &sections, std::span<const MemoryRun> runs, CheckReport &report) {
    ComparisonReport &noted = report.comparison.emplace();
    ByteMap expected;
    read_section_content(sections, expected, noted.without_end);
    MapComparison comparison(expected);
    std::vector<AddressRange> covered;
    covered.reserve(runs.size());
    for (const MemoryRun &run : runs) {
        comparison.add(run.address, run.bytes);
        covered.push_back({run.address, run.end()});
    }
    comparison.finish(merge_ranges(std::move(covered)));
    noted.done = true;
    noted.differing = comparison.differing();
    noted.first = comparison.first();
    if (comparison.differing() != 0) raise_check_failure("the image content does not match the sections");
}

}  // namespace

void compare_with_sections(const std::list<InputSection> &sections, const MemoryImage &memory,
                           CheckReport &report) {
    compare(sections, memory.runs(), report);
}

void compare_with_sections(const std::list<InputSection> &sections, const DfuImage &image,
                           CheckReport &report) {
    std::vector<MemoryRun> chunks;
    chunks.reserve(image.chunks().size());
    for (const ImageChunk &chunk : image.chunks()) chunks.push_back({chunk.address, image.chunk_data(chunk)});
    compare(sections, chunks, report);
}
