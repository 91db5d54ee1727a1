// The memory content that a list of sections gives, as a plain map from address to byte, and
// its comparison with the memory an image writes.
//
// This is the checker's own model, written apart from the packer: no merge rule, no segments,
// no alignment. Each write lands at its addresses and replaces what earlier writes left there.
// The 4 GiB address space is cut into pages of BYTE_MAP_PAGE bytes, each allocated on its first
// write with a mask of the addresses written; a page that is written in full drops its mask.
// Memory is about the pages touched plus an 8 MiB directory: for firmware, whose data comes in
// runs, that is close to the content itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "memory_image.h"

inline constexpr size_t BYTE_MAP_PAGE = 4096;

class ByteMap {
public:
    ByteMap();
    ~ByteMap();
    ByteMap(const ByteMap &) = delete;
    ByteMap &operator=(const ByteMap &) = delete;

    // Writes `bytes` at `address` and on; later writes replace earlier ones. Precondition:
    // address + size <= 2^32.
    void write(uint32_t address, std::span<const uint8_t> bytes);

    // The count of addresses written, each once.
    uint64_t size() const { return size_; }

    // Sets `byte` to the byte at `address` and returns true, or returns false when no write
    // covered `address`.
    bool find(uint32_t address, uint8_t &byte) const;

    // Calls visit(address, byte) for every address written, in ascending address order.
    template <typename Visit>
    void for_each(Visit visit) const;

private:
    struct Page;
    friend class MapComparison;

    static constexpr size_t PAGES = (uint64_t{1} << 32) / BYTE_MAP_PAGE;
    std::unique_ptr<std::unique_ptr<Page>[]> pages_;
    uint64_t size_ = 0;

    // The page `index`, or null when nothing was written in it.
    const Page *page(size_t index) const { return pages_[index].get(); }
    static bool written(const Page &page, size_t offset);
    static uint8_t byte_at(const Page &page, size_t offset);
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
// overlap, only the later chunk's bytes). Runs may come in any order.
class MapComparison {
public:
    // How many mismatches are kept, the lowest addresses first.
    static constexpr size_t KEPT = 8;

    explicit MapComparison(const ByteMap &map) : map_(map) {}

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
    void note(uint32_t address, int expected, int found);

    const ByteMap &map_;
    uint64_t matched_ = 0;  // map addresses the image wrote (with any byte)
    uint64_t differing_ = 0;
    std::vector<MapMismatch> first_;
};

// ---- inline definitions ----

struct ByteMap::Page {
    uint8_t bytes[BYTE_MAP_PAGE];
    // One bit per address written; null once every address of the page is written.
    std::unique_ptr<uint64_t[]> mask;
    uint32_t count = 0;  // addresses written
};

inline bool ByteMap::written(const Page &page, size_t offset) {
    return page.mask == nullptr || ((page.mask[offset / 64] >> (offset % 64)) & 1) != 0;
}

inline uint8_t ByteMap::byte_at(const Page &page, size_t offset) { return page.bytes[offset]; }

template <typename Visit>
void ByteMap::for_each(Visit visit) const {
    for (size_t index = 0; index < PAGES; ++index) {
        const Page *p = page(index);
        if (p == nullptr) continue;
        for (size_t offset = 0; offset < BYTE_MAP_PAGE; ++offset)
            if (written(*p, offset)) visit(uint32_t(index * BYTE_MAP_PAGE + offset), p->bytes[offset]);
    }
}
