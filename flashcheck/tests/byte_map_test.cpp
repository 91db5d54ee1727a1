// The checker's byte map against a std::map on random writes, and the comparison's verdicts.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "flashcheck/byte_map.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ByteMap, HoldsTheLatestByteOfEveryAddressWritten) {
    std::mt19937 random(7);
    ByteMap map;
    std::map<uint32_t, uint8_t> model;
    const uint32_t bases[] = {0, 0x08000000 - 3 * BYTE_MAP_PAGE, 0xFFFFFFFF - 3 * BYTE_MAP_PAGE};
    for (int i = 0; i < 3000; ++i) {
        const uint32_t base = bases[i % 3];
        // Mostly short records, some writes of whole pages and more, across page edges.
        const size_t length = i % 50 == 0 ? 1 + random() % (3 * BYTE_MAP_PAGE) : 1 + random() % 40;
        const uint32_t address = base + uint32_t(random() % (3 * BYTE_MAP_PAGE + 1 - length));
        Bytes bytes(length);
        for (uint8_t &b : bytes) b = uint8_t(random());
        map.write(address, bytes);
        for (size_t k = 0; k < length; ++k) model[uint32_t(address + k)] = bytes[k];
    }
    EXPECT_EQ(map.size(), model.size());
    std::vector<std::pair<uint32_t, uint8_t>> walked;
    map.for_each([&](uint32_t address, uint8_t byte) { walked.emplace_back(address, byte); });
    EXPECT_EQ(walked, (std::vector<std::pair<uint32_t, uint8_t>>(model.begin(), model.end())));
    uint8_t byte = 0;
    EXPECT_FALSE(map.find(0x08000000 + 0x100000, byte));
    EXPECT_TRUE(map.find(model.rbegin()->first, byte));
    EXPECT_EQ(byte, model.rbegin()->second);
}

TEST(MapComparison, NamesEveryKindOfDifferenceLowestFirst) {
    ByteMap map;
    map.write(0x1000, Bytes{1, 2, 3, 4});
    map.write(0x2000, Bytes(BYTE_MAP_PAGE, 0x55));  // a whole page
    const struct {
        const char *name;
        std::vector<std::pair<uint32_t, Bytes>> image;  // runs, in image order
        uint64_t differing;
        std::vector<MapMismatch> first;
    } cases[] = {
        {"the same content, 0xFF padding around it",
         {{0x2000, Bytes(BYTE_MAP_PAGE, 0x55)}, {0x0FFC, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0xFF}}},
         0,
         {}},
        {"a changed byte and a byte nothing gives",
         {{0x0FFF, Bytes{0x00, 1, 2, 9, 4}}, {0x2000, Bytes(BYTE_MAP_PAGE, 0x55)}},
         2,
         {{0x0FFF, -1, 0x00}, {0x1002, 3, 9}}},
        {"bytes the image does not write",
         {{0x1000, Bytes{1, 2}}, {0x2000, Bytes(BYTE_MAP_PAGE - 1, 0x55)}},
         3,
         {{0x1002, 3, -1}, {0x1003, 4, -1}, {0x2FFF, 0x55, -1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MapComparison comparison(map);
        std::vector<AddressRange> runs;
        for (const auto &[address, bytes] : c.image) {
            comparison.add(address, bytes);
            runs.push_back({address, address + uint64_t{bytes.size()}});
        }
        comparison.finish(merge_ranges(runs));
        EXPECT_EQ(comparison.differing(), c.differing);
        EXPECT_EQ(comparison.first(), c.first);
    }

    // Only the lowest KEPT addresses are named, whatever order the runs come in.
    MapComparison comparison(map);
    comparison.add(0x2000 + 100, Bytes(20, 0x00));
    comparison.add(0x2000, Bytes(100, 0x00));
    EXPECT_EQ(comparison.differing(), 120u);
    ASSERT_EQ(comparison.first().size(), MapComparison::KEPT);
    EXPECT_EQ(comparison.first().front().address, 0x2000u);
    EXPECT_EQ(comparison.first().back().address, 0x2000u + MapComparison::KEPT - 1);
}

}  // namespace
