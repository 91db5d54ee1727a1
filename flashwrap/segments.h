// The memory image: the segments that the input sections load into, each a load address and a
// run of bytes.
//
// While sections load, the segments are kept in a `SegmentList`, in order of creation. Raw
// binary sections add whole segments (`SegmentList::append`); Intel HEX data records go through
// `add_segment_data`, which grows an existing segment or starts a new one by the merge rule
// below. Once every section has loaded, `SegmentList::release` hands the segments over and
// `sort_segments` puts them in address order for the image writer.
//
// While loading, segments may overlap or touch: nothing checks, merges or trims them beyond the
// merge rule. The list remembers in which order the inputs gave their bytes, so that `release`
// can then coalesce the segments whose 16-byte-aligned ranges overlap: the image writer pads
// every segment to 16 bytes, and the padding of one must not land on the bytes of another.
// Callers keep every segment inside the 32-bit address space (address plus size at most
// 2^32); the section loader refuses input that would not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <set>
#include <span>
#include <utility>
#include <vector>

// The byte that fills the gaps `add_segment_data` bridges and the alignment padding of the image.
inline constexpr uint8_t SEGMENT_FILL = 0xFF;

// One contiguous run of image bytes.
struct Segment {
    uint32_t address = 0;       // load address of data[0]
    std::vector<uint8_t> data;  // the bytes, in address order
};

// A stretch of addresses that the inputs give more than once with different values.
struct SegmentConflict {
    uint32_t address;  // the first address
    uint64_t bytes;    // the length of the stretch
    bool operator==(const SegmentConflict &) const = default;
};

// Reserves room for `capacity` bytes in `bytes` (as vector::reserve). A large buffer is also
// offered to the kernel for huge pages: filling image-sized buffers page by page is otherwise
// a large part of a run's time. Only a hint: where huge pages are off, nothing changes.
void reserve_image_bytes(std::vector<uint8_t> &bytes, size_t capacity);

// Sorts `segments` by address, ascending. Segments with equal addresses may end up in either
// order. Moves the byte vectors, never copies them.
void sort_segments(std::vector<Segment> &segments);

// The segments in creation order, with an index by end address for the merge rule. The index:
// the segment that took the latest data (the hot one) is held apart, as its end moves with each
// record; every other segment sits in a set ordered by end, then creation order.
class SegmentList {
public:
    // The segments in creation order.
    const std::vector<Segment> &segments() const { return segments_; }

    // Appends `segment` at the end, unmerged: two raw sections that abut stay two segments.
    // Later data may still be merged into it by add_segment_data. Precondition: address plus
    // size <= 2^32.
    void append(Segment segment);

    // Merges `count` bytes (count >= 1) that belong at `address` into the list. The segment that
    // takes them is the first one, in creation order, whose end e (address plus size, computed
    // without 32-bit wrap) satisfies e <= address < e + 16: it is extended by address - e bytes
    // of SEGMENT_FILL (0 to 15) and then the bytes. When no segment qualifies, a new segment with
    // a copy of the bytes is appended. So data that continues a run, or resumes it after a gap of
    // fewer than 16 bytes, grows that run; data that starts before a segment's end (an overlap or
    // a repeat) or 16 or more bytes after every end starts a new segment.
    //
    // The result is exactly that of a walk over the segments in creation order, but the index
    // finds the candidates instead: the cost per call stays constant for files that run through
    // their addresses in one direction, and grows at most with the logarithm of the number of
    // segments otherwise. Precondition: address + count <= 2^32. Raises nothing but
    // std::bad_alloc.
    void merge(uint32_t address, const uint8_t *bytes, size_t count);

    // Merges a run of records, each beginning where the one before ended: `record_lengths`
    // holds their byte counts (each at least 1) and `bytes` their bytes one after the other.
    // The result is exactly that of merge() for each record in turn; but once the first has
    // found its segment, the others join that segment in one step when no other segment ends
    // within 15 bytes before any of them, which is the case unless the inputs overlap.
    void merge_run(uint32_t address, const uint8_t *bytes, std::span<const uint8_t> record_lengths);

    // Tells the list that the current input brings at most `bytes` more data bytes (for an
    // Intel HEX file: half its unread text). A segment that grows past LONG_RUN bytes then
    // reserves room for all of it at once instead of doubling step by step; the pages that stay
    // unused are never touched, and release() trims a reservation that turned out too large.
    void expect_at_most(size_t bytes) { expected_ = bytes; }

    // Hands the segments over and leaves the list empty. Segments whose 16-byte-aligned ranges
    // overlap (start, rounded down, below the other's end, rounded up) are first coalesced into
    // one segment from the lowest address to the highest end: each byte that an input gave
    // holds the latest value given for it, in input order, and every other byte, which only
    // fill or padding covers, is SEGMENT_FILL. A byte given is never replaced by fill. Other
    // segments, those whose aligned ranges only touch or lie apart, are handed over unchanged,
    // in creation order, followed by the coalesced ones.
    //
    // `conflicts` receives, in address order, each maximal stretch of addresses given at least
    // twice with different values (equal values given again are no conflict).
    //
    // Costs a check of the address order and one pass over the segments when nothing overlaps;
    // coalescing copies the bytes of the segments concerned once, with a byte of state per
    // address.
    std::vector<Segment> release(std::vector<SegmentConflict> &conflicts);

    static constexpr size_t LONG_RUN = size_t{1} << 20;
    // The least room a segment takes once it grows beyond the data that started it.
    static constexpr size_t SHORT_RUN = 64;

private:
    // The growth policy: makes room for `needed` bytes in `data`, a segment about to grow.
    void make_room(std::vector<uint8_t> &data, size_t needed) const;

    static uint64_t end_of(const Segment &segment) {
        return uint64_t{segment.address} + segment.data.size();
    }
    // Position of the first segment (in creation order) whose end is in [address - 15,
    // address], or -1 if none.
    ptrdiff_t find_owner(uint32_t address) const;
    // Adds segment `position` to the index with its current end.
    void index(size_t position);
    // Makes segment `position` the hot one: takes it out of the index when `indexed` (a new
    // segment is not yet in it) and puts the previous hot segment back.
    void make_hot(ptrdiff_t position, bool indexed);

    // What the inputs gave, in input order, for coalescing. A segment's first run of data, from
    // its creation until anything else happens, needs no record: segments are created in input
    // order. A record is kept only where a segment takes data after something else happened
    // (another segment was created or took data), or after a bridged gap: then its data from
    // `offset` on came at that point of the input, when `segments` segments existed, and the
    // `gap` bytes before it are fill. A run ends where the segment's next record starts its
    // fill. A file whose records run through their addresses in one direction, without bridged
    // gaps, keeps no record at all.
    struct Resume {
        size_t position;
        size_t segments;
        uint64_t offset;
        uint8_t gap;
    };
    std::vector<Resume> resumes_;
    // The hot segment's latest data continues its run with nothing between (append() breaks it).
    bool hot_continues_ = false;
    // Coalesces the segments whose aligned ranges overlap (release).
    void coalesce(std::vector<SegmentConflict> &conflicts);

    std::vector<Segment> segments_;
    // The index: every segment but the hot one as (end, position), so that the first entry
    // with a given end is the earliest segment with that end. Its nodes come from a pool: a
    // node from the general heap costs several times as much. Released with the segments.
    std::pmr::unsynchronized_pool_resource nodes_;
    std::pmr::set<std::pair<uint64_t, size_t>> by_end_{&nodes_};
    // The segment that took the latest data; -1 for none. Kept out of the index because it
    // changes its end with nearly every data record, so a dense file touches the index only
    // when a new segment starts.
    ptrdiff_t hot_ = -1;
    size_t expected_ = 0;
};

// Intel HEX data records enter the list here: SegmentList::merge.
inline void add_segment_data(SegmentList &list, uint32_t address, const uint8_t *bytes, size_t count) {
    list.merge(address, bytes, count);
}
