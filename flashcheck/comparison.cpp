#include "comparison.h"

#include <vector>

#include "byte_map.h"
#include "common/raise_error.h"
#include "section_content.h"

namespace {

// `feed` adds every run of the input's memory to the comparison and the stretches it covers to
// the list.
template <typename Feed>
void compare(std::list<InputSection> &sections, Feed feed, CheckReport &report) {
    ComparisonReport &noted = report.comparison.emplace();
    ByteMap expected;
    read_section_content(sections, expected, noted.without_end);
    MapComparison comparison(expected);
    std::vector<AddressRange> runs;
    feed(comparison, runs);
    comparison.finish(merge_ranges(std::move(runs)));
    noted.done = true;
    noted.differing = comparison.differing();
    noted.first = comparison.first();
    if (comparison.differing() != 0) raise_check_failure("the image content does not match the sections");
}

}  // namespace

void compare_with_sections(std::list<InputSection> &sections, const MemoryImage &memory,
                           CheckReport &report) {
    compare(
        sections,
        [&](MapComparison &comparison, std::vector<AddressRange> &runs) {
            for (const MemoryRun &run : memory.runs()) {
                comparison.add(run.address, run.bytes);
                runs.push_back({run.address, run.end()});
            }
        },
        report);
}

void compare_with_sections(std::list<InputSection> &sections, const DfuImage &image,
                           CheckReport &report) {
    compare(
        sections,
        [&](MapComparison &comparison, std::vector<AddressRange> &runs) {
            for (const ImageChunk &chunk : image.chunks()) {
                comparison.add(chunk.address, image.chunk_data(chunk));
                runs.push_back({chunk.address, uint64_t{chunk.address} + chunk.length});
            }
        },
        report);
}
