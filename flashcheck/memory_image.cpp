/*
 * Builds, searches and compares the memory content of an input, and merges address ranges without
 * the content. MemoryImage::write keeps the runs sorted, disjoint and apart, and find and
 * compare_memory rely on that. A write that joins runs grows the largest one's Block and copies
 * the others into it. RangeMerger reaches the result of merge_ranges step by step, with merged_
 * marking where its sorted part ends. Ends are 64-bit, since a run may end at 2^32.
 */
#include "memory_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Appends to `out` each stretch of the `count` bytes from address `at` where `old_bytes` and
// `new_bytes` differ.
void note_differing(const uint8_t *old_bytes, const uint8_t *new_bytes, size_t count, uint64_t at,
                    std::vector<AddressRange> &out) {
    // Equal bytes are passed over and a differing stretch closes at the next equal byte, so
    // differences at offsets 2, 3 and 5 give [at+2, at+4) and [at+5, at+6).
    for (size_t k = 0; k < count;) {
        if (old_bytes[k] == new_bytes[k]) {
            ++k;
            continue;
        }
        const size_t from = k;
        while (k < count && old_bytes[k] != new_bytes[k]) ++k;
        out.push_back({at + from, at + k});
    }
}

}  // namespace

void MemoryImage::Block::grow(size_t below, size_t above) {
    if (above > 0) storage.resize(storage.size() + above);
    // A 16-byte run without room that grows 16 down gets 16 bytes of room and uses them all;
    // growing 16 more makes room for 32, of which 16 stay for the next write.
    if (below > front) {
        // Room below for as much again as the run holds: a run that keeps growing downwards
        // moves its bytes a bounded number of times per byte, as a vector growing upwards does.
        const size_t room = std::max(below, size());
        std::vector<uint8_t> bigger(room + size());
        std::memcpy(bigger.data() + room, data(), size());
        storage = std::move(bigger);
        front = room;
    }
    front -= below;
}

uint64_t MemoryImage::write(uint32_t address, std::span<const uint8_t> bytes,
                            std::vector<AddressRange> *differing) {
    if (bytes.empty()) return 0;
    const uint64_t start = address;
    const uint64_t end = start + bytes.size();

    // The runs the write touches or overlaps: [first, last), and the largest of them.
    auto first = runs_.upper_bound(address);
    // upper_bound passes over a run starting at or below the address, so step back if that run
    // reaches the write. Touching counts: a run ending at 0x110 joins a write at 0x110. Runs
    // before it end lower still.
    if (first != runs_.begin() && end_of(*std::prev(first)) >= start) --first;
    auto last = first;
    auto largest = first;
    uint64_t replaced = 0;
    for (; last != runs_.end() && last->first <= end; ++last) {
        const uint64_t from = std::max<uint64_t>(last->first, start);
        const uint64_t to = std::min(end_of(*last), end);
        // A run that merely touches the write replaces nothing. Differences are noted here, while
        // the old bytes are still in place.
        if (to > from) {
            replaced += to - from;
            if (differing != nullptr)
                note_differing(last->second.data() + (from - last->first),
                               bytes.data() + (from - start), size_t(to - from), from, *differing);
        }
        if (last->second.size() > largest->second.size()) largest = last;
    }
    size_ += bytes.size() - replaced;
    if (first == last) {
        runs_.emplace_hint(first, address, Block{{bytes.begin(), bytes.end()}});
        return 0;
    }

    // One run from the lowest start to the highest end, in the largest run's block: the write
    // fills every gap between the runs it touches.
    const uint64_t joined_start = std::min<uint64_t>(first->first, start);
    const uint64_t joined_end = std::max(end_of(*std::prev(last)), end);
    Block &block = largest->second;
    block.grow(size_t(largest->first - joined_start), size_t(joined_end - end_of(*largest)));
    uint8_t *joined = block.data();
    for (auto it = first; it != last; ++it)
        if (it != largest)
            std::memcpy(joined + (it->first - joined_start), it->second.data(), it->second.size());
    // Copied last, so the new bytes win over those of the runs they overlap.
    std::memcpy(joined + (start - joined_start), bytes.data(), bytes.size());
    for (auto it = first; it != last;) it = it == largest ? std::next(it) : runs_.erase(it);
    // A map key cannot be changed in place, so the node is taken out and put back without copying
    // its bytes. The smaller runs must be erased first: one may have joined_start as its key, and
    // the insert would fail.
    if (largest->first != joined_start) {
        auto node = runs_.extract(largest);
        node.key() = static_cast<uint32_t>(joined_start);
        runs_.insert(std::move(node));
    }
    return replaced;
}

std::vector<MemoryRun> MemoryImage::runs() const {
    std::vector<MemoryRun> runs;
    runs.reserve(runs_.size());
    for (const auto &[address, block] : runs_) runs.push_back({address, {block.data(), block.size()}});
    return runs;
}

const uint8_t *MemoryImage::find(uint32_t address) const {
    auto after = runs_.upper_bound(address);
    if (after == runs_.begin()) return nullptr;
    const auto &run = *std::prev(after);
    return address < end_of(run) ? run.second.data() + (address - run.first) : nullptr;
}

MemoryDifference compare_memory(const MemoryImage &image, const MemoryImage &expected) {
    const std::vector<MemoryRun> a = image.runs();
    const std::vector<MemoryRun> b = expected.runs();
    MemoryDifference difference;
    bool found = false;
    auto note = [&](uint64_t address) {
        if (!found) difference.first_address = static_cast<uint32_t>(address), found = true;
    };

    // Sweep both sorted lists; `position` is the first address not yet accounted for.
    constexpr uint64_t NONE = ~uint64_t{0};
    size_t i = 0, j = 0;
    uint64_t position = 0;
    // Image [0, 8) against expected [4, 12) takes three steps: 4 addresses only in the image, 4
    // compared, 4 only expected. A list that has run out starts at NONE, behind every real
    // address.
    while (i < a.size() || j < b.size()) {
        const uint64_t a_start = i < a.size() ? std::max<uint64_t>(a[i].address, position) : NONE;
        const uint64_t b_start = j < b.size() ? std::max<uint64_t>(b[j].address, position) : NONE;
        const uint64_t a_end = i < a.size() ? a[i].end() : NONE;
        const uint64_t b_end = j < b.size() ? b[j].end() : NONE;
        const uint64_t start = std::min(a_start, b_start);
        uint64_t stop;
        if (a_start == start && b_start == start) {
            stop = std::min(a_end, b_end);
            const uint8_t *x = a[i].bytes.data() + (start - a[i].address);
            const uint8_t *y = b[j].bytes.data() + (start - b[j].address);
            const size_t count = static_cast<size_t>(stop - start);
            if (std::memcmp(x, y, count) != 0) {
                for (size_t k = 0; k < count; ++k) {
                    if (x[k] == y[k]) continue;
                    note(start + k);
                    ++difference.differing;
                }
            }
        } else if (a_start == start) {
            stop = std::min(a_end, b_start);
            note(start);
            difference.only_in_image += stop - start;
        } else {
            stop = std::min(b_end, a_start);
            note(start);
            difference.only_expected += stop - start;
        }
        position = stop;
        if (i < a.size() && position >= a_end) ++i;
        if (j < b.size() && position >= b_end) ++j;
    }
    return difference;
}

std::vector<AddressRange> merge_ranges(std::vector<AddressRange> ranges) {
    std::erase_if(ranges, [](const AddressRange &r) { return r.end <= r.start; });
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange &a, const AddressRange &b) { return a.start < b.start; });
    std::vector<AddressRange> merged;
    for (const AddressRange &range : ranges) {
        // Touching ranges join too, and the larger end is kept, since a range may lie inside the
        // one before: [0, 10) then [2, 5) stays [0, 10).
        if (!merged.empty() && range.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, range.end);
        else
            merged.push_back(range);
    }
    return merged;
}

void RangeMerger::add(AddressRange range) {
    if (range.end <= range.start) return;
    // The quick path needs an empty held part, as only then is the last element the highest merged
    // range.
    if (merged_ == ranges_.size() && (ranges_.empty() || range.start >= ranges_.back().start)) {
        if (!ranges_.empty() && range.start <= ranges_.back().end)
            ranges_.back().end = std::max(ranges_.back().end, range.end);
        else
            ranges_.push_back(range), ++merged_;
        return;
    }
    ranges_.push_back(range);
    // With 1,000 merged, the 1,025th held range sets off the merge; waiting that long spreads the
    // cost of sorting over many adds.
    if (ranges_.size() - merged_ > std::max<size_t>(merged_, 1024)) merge_all();
}

void RangeMerger::merge_all() {
    ranges_ = merge_ranges(std::move(ranges_));
    merged_ = ranges_.size();
}

std::vector<AddressRange> RangeMerger::take() {
    if (merged_ != ranges_.size()) merge_all();
    std::vector<AddressRange> merged = std::move(ranges_);
    ranges_.clear();
    merged_ = 0;
    return merged;
}
