#include "byte_map.h"

#include <algorithm>
#include <cstring>

bool ByteMap::find(uint32_t address, uint8_t &byte) const {
    const uint8_t *found = content_.find(address);
    if (found == nullptr) return false;
    byte = *found;
    return true;
}

void MapComparison::note(uint64_t address, int expected, int found) {
    ++differing_;
    // Kept sorted; runs may come in any order.
    if (first_.size() == KEPT && address > first_.back().address) return;
    const auto at = std::lower_bound(first_.begin(), first_.end(), address,
                                     [](const MapMismatch &m, uint64_t a) { return m.address < a; });
    first_.insert(at, MapMismatch{uint32_t(address), expected, found});
    if (first_.size() > KEPT) first_.pop_back();
}

void MapComparison::expect_blank(uint64_t address, const uint8_t *image, size_t count) {
    for (size_t k = 0; k < count; ++k)
        if (image[k] != 0xFF) note(address + k, -1, image[k]);
}

void MapComparison::add(uint32_t address, std::span<const uint8_t> bytes) {
    const uint64_t start = address;
    const uint64_t end = start + bytes.size();
    const uint8_t *image = bytes.data();
    // The first run of the map that ends after `start`; the runs from there on are met in order.
    auto run = std::upper_bound(expected_.begin(), expected_.end(), start,
                                [](uint64_t a, const MemoryRun &r) { return a < r.end(); });
    uint64_t at = start;
    while (at < end) {
        if (run == expected_.end() || run->address >= end) {
            expect_blank(at, image + (at - start), size_t(end - at));
            break;
        }
        if (run->address > at) {
            expect_blank(at, image + (at - start), size_t(run->address - at));
            at = run->address;
        }
        const uint64_t stop = std::min(end, run->end());
        const size_t count = size_t(stop - at);
        const uint8_t *found = image + (at - start);
        const uint8_t *wanted = run->bytes.data() + (at - run->address);
        if (std::memcmp(found, wanted, count) != 0)
            for (size_t k = 0; k < count; ++k)
                if (found[k] != wanted[k]) note(at + k, wanted[k], found[k]);
        matched_ += count;
        at = stop;
        ++run;
    }
}

void MapComparison::finish(std::span<const AddressRange> runs) {
    if (matched_ == map_.size()) return;
    // Some addresses of the map were never written by the image: walk the map's runs against
    // the image's (both sorted) for the stretches the image leaves out.
    auto covered = runs.begin();
    for (const MemoryRun &run : expected_) {
        uint64_t at = run.address;
        while (at < run.end()) {
            while (covered != runs.end() && covered->end <= at) ++covered;
            const uint64_t gap_end = covered == runs.end() ? run.end() : std::min(run.end(), covered->start);
            if (gap_end > at) {
                // Only the lowest KEPT of a stretch can be kept; the rest are counted.
                const uint64_t count = gap_end - at;
                const uint64_t named = std::min<uint64_t>(count, KEPT);
                for (uint64_t k = 0; k < named; ++k) note(at + k, run.bytes[size_t(at + k - run.address)], -1);
                differing_ += count - named;
                at = gap_end;
            }
            if (covered == runs.end()) break;
            at = std::max(at, std::min(run.end(), covered->end));
        }
    }
}
