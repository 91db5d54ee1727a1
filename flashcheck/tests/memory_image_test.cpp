// The memory image: merging, overlap, writes in any order against a plain map, and comparison;
// the range merger against a plain bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "flashcheck/memory_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::pair<uint32_t, Bytes>> dump(const MemoryImage &image) {
    std::vector<std::pair<uint32_t, Bytes>> out;
    for (const MemoryRun &run : image.runs()) out.emplace_back(run.address, Bytes(run.bytes.begin(), run.bytes.end()));
    return out;
}

}  // namespace

TEST(MemoryImage, MergesTouchingWritesInAnyOrder) {
    MemoryImage image;
    EXPECT_EQ(image.write(0x100, Bytes{1, 2}), 0u);
    EXPECT_EQ(image.write(0x102, Bytes{3}), 0u);       // appends
    EXPECT_EQ(image.write(0x200, Bytes{9}), 0u);       // new segment
    EXPECT_EQ(image.write(0x0FE, Bytes{7, 8}), 0u);    // touches the first from below
    EXPECT_EQ(image.write(0x010, Bytes{5}), 0u);       // before everything
    EXPECT_EQ(image.write(0x103, Bytes(0xFD, 4)), 0u); // bridges to the segment at 0x200
    const std::vector<std::pair<uint32_t, Bytes>> expected = {
        {0x010, {5}}, {0x0FE, [] {
             Bytes b{7, 8, 1, 2, 3};
             b.insert(b.end(), 0xFD, 4);
             b.push_back(9);
             return b;
         }()}};
    EXPECT_EQ(dump(image), expected);
    EXPECT_EQ(image.size(), 1u + 0x103u);
}

TEST(MemoryImage, LaterWritesReplaceEarlierBytes) {
    MemoryImage image;
    image.write(0x10, Bytes{1, 1, 1, 1});
    image.write(0x20, Bytes{2, 2});
    EXPECT_EQ(image.write(0x12, Bytes(15, 3)), 2u + 1u);  // 0x12..0x20: two old bytes and one
    EXPECT_EQ(dump(image), (std::vector<std::pair<uint32_t, Bytes>>{
                               {0x10, {1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2}}}));
    EXPECT_EQ(image.write(0xFFFFFFFE, Bytes{4, 4}), 0u);  // ends exactly at 2^32
    EXPECT_EQ(image.runs().back().address, 0xFFFFFFFEu);
}

TEST(MemoryImage, ComparisonCountsAndLocatesDifferences) {
    MemoryImage a, b;
    a.write(0x1000, Bytes(64, 0xAA));
    b.write(0x1000, Bytes(64, 0xAA));
    EXPECT_TRUE(compare_memory(a, b).matches());

    MemoryImage c;
    c.write(0x1000, Bytes(64, 0xAA));
    c.write(0x1021, Bytes{0xAB, 0xAA, 0xAC});  // two bytes differ, the first at 0x1021
    MemoryDifference d = compare_memory(c, a);
    EXPECT_FALSE(d.matches());
    EXPECT_EQ(d.first_address, 0x1021u);
    EXPECT_EQ(d.differing, 2u);
    EXPECT_EQ(d.only_in_image + d.only_expected, 0u);

    MemoryImage e;
    e.write(0x0FF0, Bytes(16 + 32, 0xAA));  // 16 extra below, 32 missing at the top
    d = compare_memory(e, a);
    EXPECT_EQ(d.first_address, 0x0FF0u);
    EXPECT_EQ(d.only_in_image, 16u);
    EXPECT_EQ(d.only_expected, 32u);
    EXPECT_EQ(d.differing, 0u);

    MemoryImage empty;
    d = compare_memory(empty, a);
    EXPECT_EQ(d.first_address, 0x1000u);
    EXPECT_EQ(d.only_expected, 64u);
}

TEST(MemoryImage, MergedRangesAreTheRunsWithoutTheBytes) {
    const std::vector<AddressRange> merged =
        merge_ranges({{0x300, 0x310}, {0x100, 0x110}, {0x110, 0x120}, {0x105, 0x108},
                      {0x200, 0x200}, {0xFFFFFFF0, 0x100000000}});
    EXPECT_EQ(merged, (std::vector<AddressRange>{
                          {0x100, 0x120}, {0x300, 0x310}, {0xFFFFFFF0, 0x100000000}}));
}

// Random writes in a small window, ascending, descending and scattered, against a plain map of
// address to byte: the runs, the size, the bytes replaced and the differing stretches.
TEST(MemoryImage, AgreesWithAPlainMapOnRandomWrites) {
    std::mt19937 random(23);
    for (int round = 0; round < 200; ++round) {
        MemoryImage image;
        std::map<uint32_t, uint8_t> truth;
        const int order = round % 3;  // ascending, descending, scattered
        for (int w = 0; w < 40; ++w) {
            const uint32_t length = 1 + random() % 24;
            const uint32_t address = order == 0   ? 0x1000 + w * 20 + random() % 8
                                     : order == 1 ? 0x2000 - w * 20 - random() % 8
                                                  : 0x1000 + random() % 600;
            Bytes bytes(length);
            for (uint8_t &b : bytes) b = uint8_t(random() % 3);  // equal bytes are common
            uint64_t replaced = 0;
            std::vector<AddressRange> expected_differing, differing;
            for (uint32_t k = 0; k < length; ++k) {
                const auto found = truth.find(address + k);
                if (found != truth.end()) {
                    ++replaced;
                    if (found->second != bytes[k]) expected_differing.push_back({address + k, address + k + 1});
                }
                truth[address + k] = bytes[k];
            }
            EXPECT_EQ(image.write(address, bytes, &differing), replaced);
            EXPECT_EQ(merge_ranges(differing), merge_ranges(expected_differing));
        }
        std::vector<std::pair<uint32_t, Bytes>> expected;
        for (const auto &[address, byte] : truth) {
            if (expected.empty() || expected.back().first + expected.back().second.size() != address)
                expected.push_back({address, {}});
            expected.back().second.push_back(byte);
        }
        ASSERT_EQ(dump(image), expected) << "round " << round;
        EXPECT_EQ(image.size(), truth.size());
    }
}

// Ranges added one at a time, in each order a chunk table may hold them, against the stretches
// of a plain bitmap of the addresses covered. Enough come out of order to be merged in between.
TEST(RangeMerger, GivesTheCoveredStretchesWhateverTheOrder) {
    std::mt19937 random(31);
    constexpr uint32_t WINDOW = 1 << 16;
    for (const char *order : {"ascending", "descending", "scattered", "ascending with strays"}) {
        SCOPED_TRACE(order);
        std::vector<AddressRange> ranges;
        for (uint32_t at = 0; at < WINDOW - 64;) {
            const uint32_t length = random() % 5 == 0 ? 0 : 1 + random() % 24;
            ranges.push_back({at, at + length});
            at += random() % 3 == 0 ? length : length + 1 + random() % 16;  // touching, or a gap
        }
        for (int i = 0; i < 200; ++i) {  // overlapping ones
            const uint32_t start = random() % (WINDOW - 200);
            ranges.push_back({start, start + 1 + random() % 150});
        }
        const std::string name = order;
        if (name == "ascending") std::stable_sort(ranges.begin(), ranges.end(), [](auto &a, auto &b) { return a.start < b.start; });
        if (name == "descending") std::stable_sort(ranges.begin(), ranges.end(), [](auto &a, auto &b) { return a.start > b.start; });
        if (name == "scattered") std::shuffle(ranges.begin(), ranges.end(), random);
        if (name == "ascending with strays") {
            std::stable_sort(ranges.begin(), ranges.end(), [](auto &a, auto &b) { return a.start < b.start; });
            for (size_t i = 0; i + 40 < ranges.size(); i += 37) std::swap(ranges[i], ranges[i + 40]);
        }

        std::vector<bool> covered(WINDOW + 1024);
        RangeMerger merger;
        for (const AddressRange &range : ranges) {
            merger.add(range);
            for (uint64_t a = range.start; a < range.end; ++a) covered[a] = true;
        }
        std::vector<AddressRange> stretches;
        for (uint32_t a = 0; a < covered.size(); ++a) {
            if (!covered[a]) continue;
            if (!stretches.empty() && stretches.back().end == a)
                ++stretches.back().end;
            else
                stretches.push_back({a, a + 1});
        }
        EXPECT_EQ(merger.take(), stretches);
        EXPECT_TRUE(merger.take().empty());
    }
}
