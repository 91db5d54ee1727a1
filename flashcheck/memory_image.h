// The memory content an image loads: the bytes written at each address, kept as address-sorted,
// disjoint segments in which touching runs are merged. It is built from the chunks of a DFU
// image, and two of them can be compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "flashwrap/segments.h"

// A stretch of addresses from `start` up to, not including, `end` (at most 2^32).
struct AddressRange {
    uint64_t start;
    uint64_t end;
    bool operator==(const AddressRange &) const = default;
};

class MemoryImage {
public:
    // Writes `bytes` at `address`, as a loader writing the chunks in image order would: bytes
    // already present at those addresses are replaced. Returns the count of bytes replaced (0
    // unless the write overlaps earlier data). Precondition: address + size <= 2^32.
    // Writes in ascending address order cost only the copy of their bytes. With `differing`,
    // the stretches where the write replaces a byte by a different one are appended to it (a
    // stretch per run of such bytes within one earlier segment; merge_ranges joins them).
    uint64_t write(uint32_t address, std::span<const uint8_t> bytes,
                   std::vector<AddressRange> *differing = nullptr);

    // The segments: sorted, disjoint and not touching, none empty.
    const std::vector<Segment> &segments() const { return segments_; }
    // The count of bytes written, each address once.
    uint64_t size() const;

private:
    std::vector<Segment> segments_;
};

// The outcome of comparing an image's memory content with the expected content.
struct MemoryDifference {
    uint64_t differing = 0;       // addresses present in both with different bytes
    uint64_t only_in_image = 0;   // addresses the image writes and the expected content lacks
    uint64_t only_expected = 0;   // addresses the expected content has and the image lacks
    uint32_t first_address = 0;   // the lowest address counted in any of the three
    bool matches() const { return differing == 0 && only_in_image == 0 && only_expected == 0; }
};

MemoryDifference compare_memory(const MemoryImage &image, const MemoryImage &expected);

// The stretches that writes to `ranges` cover, without building the content: sorted, and merged
// where they touch or overlap, as the segments of a MemoryImage given those writes.
std::vector<AddressRange> merge_ranges(std::vector<AddressRange> ranges);
