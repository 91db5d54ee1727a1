// The memory content an input loads: the bytes written at each address, as address-sorted,
// disjoint runs in which touching writes are joined. It is built from the chunks of a DFU image
// or the data records of a hex file, and two of them can be compared.
//
// flashcheck's own model, written apart from the packer's segment list: no merge rule, no
// bridged gaps, no alignment; a write lands at its addresses and replaces what was there.
// Memory follows the data held, not the address span: each run keeps its bytes in one buffer
// (with room to grow at both ends, at most about as much again as its bytes) plus a fixed cost
// per run. A write costs the copy of its bytes and a look-up among the runs, in whatever order
// writes come: a run that grows downwards, record by record, grows into room kept below it;
// where a write joins runs, the smaller ones are copied into the largest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

// A stretch of addresses from `start` up to, not including, `end` (at most 2^32).
struct AddressRange {
    uint64_t start;
    uint64_t end;
    bool operator==(const AddressRange &) const = default;
};

// One run of written memory, as MemoryImage::runs shows it: valid until the next write.
struct MemoryRun {
    uint32_t address;                // of bytes[0]
    std::span<const uint8_t> bytes;  // never empty
    uint64_t end() const { return uint64_t{address} + bytes.size(); }
};

class MemoryImage {
public:
    // Writes `bytes` at `address`, as a loader writing the chunks in image order would: bytes
    // already present at those addresses are replaced. Returns the count of bytes replaced (0
    // unless the write overlaps earlier data). Precondition: address + size <= 2^32. With
    // `differing`, the stretches where the write replaces a byte by a different one are appended
    // to it (a stretch per run of such bytes within one earlier run; merge_ranges joins them).
    uint64_t write(uint32_t address, std::span<const uint8_t> bytes,
                   std::vector<AddressRange> *differing = nullptr);

    // The runs: sorted, disjoint and not touching, none empty.
    std::vector<MemoryRun> runs() const;
    // The count of bytes written, each address once.
    uint64_t size() const { return size_; }
    // The byte at `address`, or null when no write covered it: valid until the next write.
    const uint8_t *find(uint32_t address) const;

private:
    // A run's bytes: storage[front, storage.size()). The bytes before `front` are room for the
    // run to grow downwards.
    struct Block {
        std::vector<uint8_t> storage;
        size_t front = 0;

        size_t size() const { return storage.size() - front; }
        uint8_t *data() { return storage.data() + front; }
        const uint8_t *data() const { return storage.data() + front; }
        // Makes the run `below` bytes longer at its start and `above` bytes longer at its end;
        // the new bytes hold no meaning until written.
        void grow(size_t below, size_t above);
    };
    using Blocks = std::map<uint32_t, Block>;  // by the run's first address

    static uint64_t end_of(const Blocks::value_type &run) {
        return uint64_t{run.first} + run.second.size();
    }

    Blocks runs_;
    uint64_t size_ = 0;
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
// where they touch or overlap, as the runs of a MemoryImage given those writes.
std::vector<AddressRange> merge_ranges(std::vector<AddressRange> ranges);

// What merge_ranges gives, built one range at a time without holding every range: ranges that
// come in ascending order of start are merged as they come; one that starts lower is held apart
// until the held ones outnumber the merged list, and then all are sorted and merged again. Time
// n log n whatever the order; memory the merged list plus at most as many held ranges.
class RangeMerger {
public:
    void add(AddressRange range);
    // The stretches the ranges added cover: sorted, merged where they touch or overlap.
    std::vector<AddressRange> take();

private:
    void merge_all();

    std::vector<AddressRange> ranges_;
    size_t merged_ = 0;  // ranges_[0, merged_) are sorted and merged; the rest are held
};
