#include "byte_map.h"

#include <algorithm>
#include <cstring>

namespace {

// Calls visit(page index, offset in the page, count, offset in the bytes) for each piece of the
// `size` bytes from `address` on that lies in one page, in address order.
template <typename Visit>
void for_each_page_piece(uint32_t address, size_t size, Visit visit) {
    uint64_t at = address;
    for (size_t done = 0; done < size;) {
        const size_t offset = size_t(at % BYTE_MAP_PAGE);
        const size_t count = std::min(size - done, BYTE_MAP_PAGE - offset);
        visit(size_t(at / BYTE_MAP_PAGE), offset, count, done);
        at += count;
        done += count;
    }
}

}  // namespace

ByteMap::ByteMap() : pages_(new std::unique_ptr<Page>[PAGES]) {}

ByteMap::~ByteMap() = default;

void ByteMap::write(uint32_t address, std::span<const uint8_t> bytes) {
    for_each_page_piece(address, bytes.size(), [&](size_t index, size_t offset, size_t count, size_t done) {
        const uint8_t *from = bytes.data() + done;
        std::unique_ptr<Page> &slot = pages_[index];
        if (slot == nullptr) {
            slot.reset(new Page);
            // A page written whole at once never needs a mask.
            if (count < BYTE_MAP_PAGE) slot->mask.reset(new uint64_t[BYTE_MAP_PAGE / 64]());
        }
        Page &page = *slot;
        std::memcpy(page.bytes + offset, from, count);
        if (page.mask == nullptr) {
            if (page.count == 0) {  // a new page written whole
                page.count = BYTE_MAP_PAGE;
                size_ += BYTE_MAP_PAGE;
            }
        } else {
            for (size_t k = offset; k < offset + count; ++k) {
                uint64_t &word = page.mask[k / 64];
                const uint64_t bit = uint64_t{1} << (k % 64);
                if ((word & bit) == 0) {
                    word |= bit;
                    ++page.count;
                    ++size_;
                }
            }
            if (page.count == BYTE_MAP_PAGE) page.mask.reset();
        }
    });
}

bool ByteMap::find(uint32_t address, uint8_t &byte) const {
    const Page *p = page(address / BYTE_MAP_PAGE);
    const size_t offset = address % BYTE_MAP_PAGE;
    if (p == nullptr || !written(*p, offset)) return false;
    byte = p->bytes[offset];
    return true;
}

void MapComparison::note(uint32_t address, int expected, int found) {
    ++differing_;
    // Kept sorted; runs may come in any order.
    if (first_.size() == KEPT && address > first_.back().address) return;
    const auto at = std::lower_bound(first_.begin(), first_.end(), address,
                                     [](const MapMismatch &m, uint32_t a) { return m.address < a; });
    first_.insert(at, MapMismatch{address, expected, found});
    if (first_.size() > KEPT) first_.pop_back();
}

void MapComparison::add(uint32_t address, std::span<const uint8_t> bytes) {
    for_each_page_piece(address, bytes.size(), [&](size_t index, size_t offset, size_t count, size_t done) {
        const uint8_t *image = bytes.data() + done;
        const uint64_t at = uint64_t{address} + done;
        const ByteMap::Page *page = map_.page(index);
        if (page == nullptr) {
            for (size_t k = 0; k < count; ++k)
                if (image[k] != 0xFF) note(uint32_t(at + k), -1, image[k]);
        } else if (page->mask == nullptr) {
            matched_ += count;
            if (std::memcmp(page->bytes + offset, image, count) != 0)
                for (size_t k = 0; k < count; ++k)
                    if (image[k] != page->bytes[offset + k]) note(uint32_t(at + k), page->bytes[offset + k], image[k]);
        } else {
            for (size_t k = 0; k < count; ++k) {
                const size_t o = offset + k;
                if (ByteMap::written(*page, o)) {
                    ++matched_;
                    if (image[k] != page->bytes[o]) note(uint32_t(at + k), page->bytes[o], image[k]);
                } else if (image[k] != 0xFF) {
                    note(uint32_t(at + k), -1, image[k]);
                }
            }
        }
    });
}

void MapComparison::finish(std::span<const AddressRange> runs) {
    if (matched_ == map_.size()) return;
    // Some addresses of the map were never written by the image: walk the map for them.
    map_.for_each([&](uint32_t address, uint8_t byte) {
        const auto after = std::upper_bound(runs.begin(), runs.end(), uint64_t{address},
                                            [](uint64_t a, const AddressRange &r) { return a < r.start; });
        const bool covered = after != runs.begin() && address < (after - 1)->end;
        if (!covered) note(address, byte, -1);
    });
}
