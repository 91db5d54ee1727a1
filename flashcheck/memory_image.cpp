#include "memory_image.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t end_of(const Segment &segment) { return uint64_t{segment.address} + segment.data.size(); }

}  // namespace

uint64_t MemoryImage::write(uint32_t address, std::span<const uint8_t> bytes,
                            std::vector<AddressRange> *differing) {
    if (bytes.empty()) return 0;
    const uint64_t start = address;
    const uint64_t end = start + bytes.size();
    if (segments_.empty() || start > end_of(segments_.back())) {
        segments_.push_back(Segment{address, std::vector<uint8_t>(bytes.begin(), bytes.end())});
        return 0;
    }
    if (start == end_of(segments_.back())) {
        segments_.back().data.insert(segments_.back().data.end(), bytes.begin(), bytes.end());
        return 0;
    }

    // Out of order: merge every segment that touches or overlaps [start, end) into one.
    auto first = std::lower_bound(segments_.begin(), segments_.end(), start,
                                  [](const Segment &s, uint64_t a) { return end_of(s) < a; });
    auto last = first;
    uint64_t replaced = 0;
    while (last != segments_.end() && last->address <= end) {
        const uint64_t overlap_start = std::max<uint64_t>(last->address, start);
        const uint64_t overlap_end = std::min(end_of(*last), end);
        if (overlap_end > overlap_start) {
            replaced += overlap_end - overlap_start;
            if (differing != nullptr) {
                const uint8_t *old_bytes = last->data.data() + (overlap_start - last->address);
                const uint8_t *new_bytes = bytes.data() + (overlap_start - start);
                const size_t count = size_t(overlap_end - overlap_start);
                for (size_t k = 0; k < count;) {
                    if (old_bytes[k] == new_bytes[k]) {
                        ++k;
                        continue;
                    }
                    const size_t first_differing = k;
                    while (k < count && old_bytes[k] != new_bytes[k]) ++k;
                    differing->push_back({overlap_start + first_differing, overlap_start + k});
                }
            }
        }
        ++last;
    }
    if (first == last) {
        segments_.insert(first, Segment{address, std::vector<uint8_t>(bytes.begin(), bytes.end())});
        return 0;
    }
    const uint64_t merged_start = std::min<uint64_t>(first->address, start);
    const uint64_t merged_end = std::max(end_of(*(last - 1)), end);
    Segment merged{static_cast<uint32_t>(merged_start),
                   std::vector<uint8_t>(static_cast<size_t>(merged_end - merged_start))};
    for (auto it = first; it != last; ++it)
        std::memcpy(merged.data.data() + (it->address - merged_start), it->data.data(),
                    it->data.size());
    std::memcpy(merged.data.data() + (start - merged_start), bytes.data(), bytes.size());
    *first = std::move(merged);
    segments_.erase(first + 1, last);
    return replaced;
}

uint64_t MemoryImage::size() const {
    uint64_t total = 0;
    for (const Segment &segment : segments_) total += segment.data.size();
    return total;
}

MemoryDifference compare_memory(const MemoryImage &image, const MemoryImage &expected) {
    const std::vector<Segment> &a = image.segments();
    const std::vector<Segment> &b = expected.segments();
    MemoryDifference difference;
    bool found = false;
    auto note = [&](uint64_t address) {
        if (!found) difference.first_address = static_cast<uint32_t>(address), found = true;
    };

    // Sweep both sorted lists; `position` is the first address not yet accounted for.
    constexpr uint64_t NONE = ~uint64_t{0};
    size_t i = 0, j = 0;
    uint64_t position = 0;
    while (i < a.size() || j < b.size()) {
        const uint64_t a_start = i < a.size() ? std::max<uint64_t>(a[i].address, position) : NONE;
        const uint64_t b_start = j < b.size() ? std::max<uint64_t>(b[j].address, position) : NONE;
        const uint64_t a_end = i < a.size() ? end_of(a[i]) : NONE;
        const uint64_t b_end = j < b.size() ? end_of(b[j]) : NONE;
        const uint64_t start = std::min(a_start, b_start);
        uint64_t stop;
        if (a_start == start && b_start == start) {
            stop = std::min(a_end, b_end);
            const uint8_t *x = a[i].data.data() + (start - a[i].address);
            const uint8_t *y = b[j].data.data() + (start - b[j].address);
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
        if (!merged.empty() && range.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, range.end);
        else
            merged.push_back(range);
    }
    return merged;
}
