// The memory content that a list of sections gives, as a map from address to byte, and its
// comparison with the memory an image writes.
//
// This is the checker's own model, written apart from the packer: no merge rule, no segments,
// no alignment. Each write lands at its addresses and replaces what earlier writes left there.
// The bytes are held as address-sorted runs (a MemoryImage, memory_image.h): memory is the bytes
// held plus a fixed cost per run (about a hundred bytes), and a write costs its copy and a
// look-up among the runs, in whatever order the writes come. A sparse file of short records far
// apart costs its records, not a page each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "memory_image.h"

class ByteMap {
public:
    // Writes `bytes` at `address` and on; later writes replace earlier ones. Precondition:
    // address + size <= 2^32.
    void write(uint32_t address, std::span<const uint8_t> bytes) { content_.write(address, bytes); }

    // The count of addresses written, each once.
    uint64_t size() const { return content_.size(); }

    // Sets `byte` to the byte at `address` and returns true, or returns false when no write
    // covered `address`.
    bool find(uint32_t address, uint8_t &byte) const;

    // The bytes written, as runs sorted by address, disjoint and not touching: valid until the
    // next write.
    std::vector<MemoryRun> runs() const { return content_.runs(); }

    // Calls visit(address, byte) for every address written, in ascending address order.
    template <typename Visit>
    void for_each(Visit visit) const;

private:
    MemoryImage content_;
};

// One address where the image and the sections disagree.
struct MapMismatch {
    uint32_t address;
    int expected;  // the sections' byte, or -1 when no section gives the address (0xFF wanted)
    int found;     // the image's byte, or -1 when the image does not write the address
    bool operator==(const MapMismatch &) const = default;
};

// Compares the memory an image writes with a ByteMap of the sections. The image matches when
// every address the map holds is written by the image with the map's byte, and every other
// byte the image writes is 0xFF (alignment padding, bridged gaps).
//
//     MapComparison comparison(map);
//     for (each run of the image's memory) comparison.add(address, bytes);
//     comparison.finish(runs);
//
// Each address the image writes must be added once (the image's final memory: where chunks
// overlap, only the later chunk's bytes). Runs may come in any order: each is walked against
// the map's runs that it meets (found by a binary search), the bytes where both write compared
// as blocks and the stretches between the map's runs checked for 0xFF. The map must not be
// written while the comparison lasts.
class MapComparison {
public:
    // How many mismatches are kept, the lowest addresses first.
    static constexpr size_t KEPT = 8;

    explicit MapComparison(const ByteMap &map) : map_(map), expected_(map.runs()) {}

    // Compares the image's `bytes` at `address` with the map. Precondition: address + size
    // <= 2^32.
    void add(uint32_t address, std::span<const uint8_t> bytes);

    // Ends the comparison: finds the addresses the map holds that no added run wrote. `runs`
    // are the stretches the image writes, sorted and disjoint (merge_ranges).
    void finish(std::span<const AddressRange> runs);

    // The count of addresses in disagreement, and the KEPT lowest of them in address order.
    uint64_t differing() const { return differing_; }
    const std::vector<MapMismatch> &first() const { return first_; }

private:
    // Checks that the image's `count` bytes at `address` are 0xFF: no section gives them.
    void expect_blank(uint64_t address, const uint8_t *image, size_t count);
    // Counts one address in disagreement and keeps it when it is among the KEPT lowest.
    void note(uint64_t address, int expected, int found);

    const ByteMap &map_;
    const std::vector<MemoryRun> expected_;  // the map's runs
    uint64_t matched_ = 0;  // map addresses the image wrote (with any byte)
    uint64_t differing_ = 0;
    std::vector<MapMismatch> first_;
};

// ---- inline definitions ----

template <typename Visit>
void ByteMap::for_each(Visit visit) const {
    for (const MemoryRun &run : content_.runs())
        for (size_t k = 0; k < run.bytes.size(); ++k) visit(uint32_t(run.address + k), run.bytes[k]);
}
