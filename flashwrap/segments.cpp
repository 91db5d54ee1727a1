#include "segments.h"

#include <algorithm>
#include <cstdint>

#include "common/large_buffer.h"
#include "submodules/aes256/src/aes256.h"

void reserve_image_bytes(std::vector<uint8_t> &bytes, size_t capacity) {
    constexpr size_t LARGE = size_t{4} << 20;
    if (capacity <= bytes.capacity()) return;
    bytes.reserve(capacity);
    if (capacity < LARGE) return;
    // Only the pages not yet touched: the ones past the bytes already there.
    advise_huge_pages(bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
}

void SegmentList::append(Segment segment) {
    segments_.push_back(std::move(segment));
    const size_t position = segments_.size() - 1;
    index(position);
    hot_continues_ = false;  // data for the hot segment now comes after this one
}

namespace {

// The segment's range rounded out to whole cipher blocks, as the image writer pads it.
uint64_t aligned_start(const Segment &segment) { return segment.address / AES256_BLOCK_SIZE * AES256_BLOCK_SIZE; }
uint64_t aligned_end(const Segment &segment) {
    return (uint64_t{segment.address} + segment.data.size() + AES256_BLOCK_SIZE - 1) / AES256_BLOCK_SIZE * AES256_BLOCK_SIZE;
}

// A run of segments (in address order) whose aligned ranges overlap, coalescing into `merged`.
struct Group {
    Segment merged;
    // Per byte of merged.data: NOT_GIVEN, GIVEN, or CONFLICT (given again with another value).
    std::vector<uint8_t> state;
};
constexpr uint8_t NOT_GIVEN = 0, GIVEN = 1, CONFLICT = 2;

}  // namespace

void SegmentList::coalesce(std::vector<SegmentConflict> &conflicts) {
    const size_t count = segments_.size();
    const auto by_address = [this](size_t a, size_t b) { return segments_[a].address < segments_[b].address; };
    // Files mostly give their data in ascending order; only then is the order free.
    std::vector<size_t> order;
    const bool ascending = std::is_sorted(segments_.begin(), segments_.end(),
                                          [](const Segment &a, const Segment &b) { return a.address < b.address; });
    if (!ascending) {
        order.resize(count);
        for (size_t i = 0; i < count; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), by_address);
    }
    const auto at = [&](size_t i) { return ascending ? i : order[i]; };

    constexpr size_t NONE = SIZE_MAX;
    std::vector<size_t> group_of;  // per segment: its group, or NONE; empty while no group
    std::vector<Group> groups;
    size_t first = 0;  // the first segment (in address order) of the current run
    uint64_t run_end = 0;
    for (size_t i = 0; i <= count; ++i) {
        if (i < count && i > first && aligned_start(segments_[at(i)]) < run_end) {
            run_end = std::max(run_end, aligned_end(segments_[at(i)]));
            continue;
        }
        if (i - first > 1) {  // segments first .. i-1 overlap: one group
            if (group_of.empty()) group_of.assign(count, NONE);
            uint64_t high = 0;
            for (size_t j = first; j < i; ++j) {
                const Segment &member = segments_[at(j)];
                high = std::max(high, uint64_t{member.address} + member.data.size());
                group_of[at(j)] = groups.size();
            }
            const uint32_t low = segments_[at(first)].address;
            const size_t length = size_t(high - low);
            groups.push_back({Segment{low, std::vector<uint8_t>(length, SEGMENT_FILL)},
                              std::vector<uint8_t>(length, NOT_GIVEN)});
        }
        if (i < count) {
            first = i;
            run_end = aligned_end(segments_[at(i)]);
        }
    }
    if (groups.empty()) return;

    // Replay what the inputs gave, in input order, into the groups: each segment's first run
    // when it was created, each resumed run where the input brought it.
    const auto apply = [&](size_t position, uint64_t from, uint64_t to) {
        Group &group = groups[group_of[position]];
        const Segment &source = segments_[position];
        const size_t base = size_t(source.address + from - group.merged.address);
        const uint8_t *given = source.data.data() + from;
        uint8_t *merged = group.merged.data.data() + base;
        uint8_t *state = group.state.data() + base;
        for (size_t k = 0; k < size_t(to - from); ++k) {
            if (state[k] == NOT_GIVEN)
                state[k] = GIVEN;
            else if (merged[k] != given[k])
                state[k] = CONFLICT;
            merged[k] = given[k];
        }
    };
    // Where each run ends: the next resume of the same segment starts its fill there.
    std::vector<uint64_t> first_end(count, UINT64_MAX);  // end of each segment's first run
    std::vector<uint64_t> resume_end(resumes_.size());
    for (size_t i = resumes_.size(); i-- > 0;) {
        const Resume &resume = resumes_[i];
        const uint64_t next = first_end[resume.position];
        resume_end[i] = next == UINT64_MAX ? segments_[resume.position].data.size() : next;
        first_end[resume.position] = resume.offset;
    }
    size_t created = 0;  // segments whose first run is applied
    const auto create_up_to = [&](size_t segments) {
        for (; created < segments; ++created) {
            if (group_of[created] == NONE) continue;
            const uint64_t end = first_end[created];
            apply(created, 0, end == UINT64_MAX ? segments_[created].data.size() : end);
        }
    };
    for (size_t i = 0; i < resumes_.size(); ++i) {
        const Resume &resume = resumes_[i];
        create_up_to(resume.segments);
        if (group_of[resume.position] != NONE) apply(resume.position, resume.offset + resume.gap, resume_end[i]);
    }
    create_up_to(count);

    std::vector<Segment> kept;
    kept.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (group_of[i] == NONE) kept.push_back(std::move(segments_[i]));
    for (Group &group : groups) {
        const std::vector<uint8_t> &state = group.state;
        for (size_t k = 0; k < state.size();) {
            if (state[k] != CONFLICT) {
                ++k;
                continue;
            }
            const size_t start = k;
            while (k < state.size() && state[k] == CONFLICT) ++k;
            const uint32_t address = uint32_t(group.merged.address + start);
            // Groups only touch: a stretch may go on from the group before, and is one stretch.
            if (!conflicts.empty() &&
                uint64_t{conflicts.back().address} + conflicts.back().bytes == address)
                conflicts.back().bytes += k - start;
            else
                conflicts.push_back({address, k - start});
        }
        std::vector<uint8_t>().swap(group.state);
        kept.push_back(std::move(group.merged));
    }
    segments_ = std::move(kept);
}

std::vector<Segment> SegmentList::release(std::vector<SegmentConflict> &conflicts) {
    coalesce(conflicts);
    resumes_ = {};
    hot_continues_ = false;
    by_end_.clear();
    nodes_.release();
    hot_ = -1;
    expected_ = 0;
    // A run that reserved room for more than it got gives the excess back.
    for (Segment &segment : segments_)
        if (segment.data.capacity() > 2 * segment.data.size() + LONG_RUN) segment.data.shrink_to_fit();
    return std::move(segments_);
}

ptrdiff_t SegmentList::find_owner(uint32_t address) const {
    const uint64_t lowest_end = address >= 15 ? address - 15 : 0;
    size_t best = SIZE_MAX;
    // Files mostly run through their addresses in one direction, so the window usually lies
    // past every indexed end or before them all; the set's first and last entries tell at once.
    if (!by_end_.empty() && by_end_.rbegin()->first >= lowest_end && by_end_.begin()->first <= address) {
        // At most 16 distinct ends lie in the window; the first entry of each is its earliest
        // segment.
        for (auto it = by_end_.lower_bound({lowest_end, 0}); it != by_end_.end() && it->first <= address;
             it = by_end_.lower_bound({it->first + 1, 0}))
            best = std::min(best, it->second);
    }
    if (hot_ >= 0) {
        const uint64_t hot_end = end_of(segments_[hot_]);
        if (hot_end >= lowest_end && hot_end <= address) best = std::min(best, size_t(hot_));
    }
    return best == SIZE_MAX ? -1 : ptrdiff_t(best);
}

void SegmentList::index(size_t position) {
    const std::pair<uint64_t, size_t> entry{end_of(segments_[position]), position};
    // Ascending and descending files add at one edge of the set, where a hint makes it cheap.
    if (by_end_.empty() || *by_end_.rbegin() < entry) {
        by_end_.emplace_hint(by_end_.end(), entry);
    } else if (entry < *by_end_.begin()) {
        by_end_.emplace_hint(by_end_.begin(), entry);
    } else {
        by_end_.insert(entry);
    }
}

void SegmentList::make_hot(ptrdiff_t position, bool indexed) {
    if (position == hot_) return;
    if (hot_ >= 0) index(size_t(hot_));
    if (indexed) by_end_.erase({end_of(segments_[position]), size_t(position)});
    hot_ = position;
}

void SegmentList::make_room(std::vector<uint8_t> &data, size_t needed) const {
    if (needed <= data.capacity()) return;
    if (data.size() >= LONG_RUN) {
        // A long run reserves room for everything its input may still bring, so that it is not
        // copied again at every doubling; pages it never fills are never touched.
        reserve_image_bytes(data, std::max(needed + expected_, 2 * data.capacity()));
    } else if (data.capacity() < SHORT_RUN) {
        // A segment that grows past its first record is likely a short run of a few records:
        // one step to SHORT_RUN bytes instead of doubling from 16.
        data.reserve(std::max(needed, SHORT_RUN));
    }
}

void SegmentList::merge(uint32_t address, const uint8_t *bytes, size_t count) {
    const ptrdiff_t owner = find_owner(address);
    if (owner >= 0) {
        std::vector<uint8_t> &data = segments_[owner].data;
        const size_t gap = size_t(address - end_of(segments_[owner]));
        make_room(data, data.size() + gap + count);
        // Data that does not simply continue the latest run is recorded for coalescing.
        if (gap != 0 || owner != hot_ || !hot_continues_)
            resumes_.push_back({size_t(owner), segments_.size(), data.size(), uint8_t(gap)});
        make_hot(owner, owner != hot_);
        hot_continues_ = true;
        if (gap != 0) data.insert(data.end(), gap, SEGMENT_FILL);
        data.insert(data.end(), bytes, bytes + count);
        return;
    }
    segments_.push_back(Segment{address, std::vector<uint8_t>(bytes, bytes + count)});
    make_hot(ptrdiff_t(segments_.size() - 1), false);
    hot_continues_ = true;
}

void SegmentList::merge_run(uint32_t address, const uint8_t *bytes, std::span<const uint8_t> record_lengths) {
    size_t total = 0;
    for (const uint8_t length : record_lengths) total += length;
    merge(address, bytes, record_lengths[0]);
    const size_t rest = total - record_lengths[0];
    if (rest == 0) return;
    // The first record's segment is hot and ends where the second record begins. It takes every
    // later record unless a segment created before it ends in one of their windows, which lie
    // within [second - 15, end of the run]; the others in the index are the only candidates.
    const uint64_t second = uint64_t{address} + record_lengths[0];
    const auto nearby = by_end_.lower_bound({second >= 15 ? second - 15 : 0, 0});
    if (nearby == by_end_.end() || nearby->first > second + rest) {
        std::vector<uint8_t> &data = segments_[hot_].data;
        make_room(data, data.size() + rest);
        data.insert(data.end(), bytes + record_lengths[0], bytes + total);
        return;
    }
    size_t offset = record_lengths[0];
    for (size_t i = 1; i < record_lengths.size(); ++i) {
        merge(uint32_t(address + offset), bytes + offset, record_lengths[i]);
        offset += record_lengths[i];
    }
}

void sort_segments(std::vector<Segment> &segments) {
    const auto by_address = [](const Segment &a, const Segment &b) { return a.address < b.address; };
    // Most files list their data in ascending order, and sorting 100,000 segments that are
    // already in order still moves every one of them many times over.
    if (std::is_sorted(segments.begin(), segments.end(), by_address)) return;
    std::sort(segments.begin(), segments.end(), by_address);
}
