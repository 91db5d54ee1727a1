// The checker's byte map against a std::map on random writes, and the comparison's verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "flashcheck/byte_map.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The stretch of addresses the cases spread their writes over, in thirds.
constexpr size_t SPAN = 4096;

// Each write goes to the map and to a std::map, which iterates in ascending order, so the walk has
// to give the same addresses in that order as well as the same bytes.
TEST(ByteMap, HoldsTheLatestByteOfEveryAddressWritten) {
    std::mt19937 random(7);
    ByteMap map;
    std::map<uint32_t, uint8_t> model;
    // Three windows of 3 * SPAN bytes: from address 0, up to 0x07FFFFFF, and up to 0xFFFFFFFE.
    const uint32_t bases[] = {0, 0x08000000 - 3 * SPAN, 0xFFFFFFFF - 3 * SPAN};
    for (int i = 0; i < 3000; ++i) {
        const uint32_t base = bases[i % 3];
        // Mostly short records, some writes of whole pages and more, across page edges.
        const size_t length = i % 50 == 0 ? 1 + random() % (3 * SPAN) : 1 + random() % 40;
        // Keeps the write inside its window: a length of 3 * SPAN leaves an offset of 0 as the
        // only choice, a length of 1 leaves 3 * SPAN of them.
        const uint32_t address = base + uint32_t(random() % (3 * SPAN + 1 - length));
        Bytes bytes(length);
        for (uint8_t &b : bytes) b = uint8_t(random());
        map.write(address, bytes);
        for (size_t k = 0; k < length; ++k) model[uint32_t(address + k)] = bytes[k];
    }
    // An address written several times counts once.
    EXPECT_EQ(map.size(), model.size());
    std::vector<std::pair<uint32_t, uint8_t>> walked;
    map.for_each([&](uint32_t address, uint8_t byte) { walked.emplace_back(address, byte); });
    EXPECT_EQ(walked, (std::vector<std::pair<uint32_t, uint8_t>>(model.begin(), model.end())));
    uint8_t byte = 0;
    // 0x08100000 is outside all three windows, so it was not written.
    EXPECT_FALSE(map.find(0x08000000 + 0x100000, byte));
    EXPECT_TRUE(map.find(model.rbegin()->first, byte));
    EXPECT_EQ(byte, model.rbegin()->second);
}

// Records of a hex file in each order the file may hold them: the runs are the model's
// stretches of consecutive addresses, with the latest bytes.
TEST(ByteMap, RunsAreTheModelsStretchesWhateverTheRecordOrder) {
    std::mt19937 random(5);
    // 16-byte records at 0x08000000 on, every seventh left out, every fifth written twice.
    std::vector<std::pair<uint32_t, Bytes>> records;
    for (uint32_t i = 0; i < 3000; ++i) {
        // Leaves a hole of 16 bytes, the first at 0x08000030, so that there is more than one run
        // to find.
        if (i % 7 == 3) continue;
        for (int copy = 0; copy < (i % 5 == 0 ? 2 : 1); ++copy) {
            Bytes bytes(16);
            for (uint8_t &b : bytes) b = uint8_t(random());
            // The second copy lies 8 bytes lower, over the end of the record before it and the
            // start of its own. After a left-out record it fills half the hole: record 25 starts
            // at 0x08000190, its copy at 0x08000188. The copy of record 0 puts the lowest address
            // at 0x07FFFFF8.
            records.emplace_back(0x08000000 + 16 * i - (copy == 0 ? 0 : 8), bytes);
        }
    }
    auto ascending = records;
    auto descending = records;
    std::reverse(descending.begin(), descending.end());
    auto shuffled = records;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (const auto *order : {&ascending, &descending, &shuffled}) {
        ByteMap map;
        // Built anew for each order, because the order decides which of two overlapping records is
        // the latest.
        std::map<uint32_t, uint8_t> model;
        for (const auto &[address, bytes] : *order) {
            map.write(address, bytes);
            for (size_t k = 0; k < bytes.size(); ++k) model[uint32_t(address + k)] = bytes[k];
        }
        std::vector<std::pair<uint32_t, Bytes>> stretches;
        for (const auto &[address, byte] : model) {
            // The model is walked upwards, so an address that is not the end of the last stretch
            // opens a new one.
            if (stretches.empty() || stretches.back().first + stretches.back().second.size() != address)
                stretches.emplace_back(address, Bytes{});
            stretches.back().second.push_back(byte);
        }
        std::vector<std::pair<uint32_t, Bytes>> runs;
        for (const MemoryRun &run : map.runs()) runs.emplace_back(run.address, Bytes(run.bytes.begin(), run.bytes.end()));
        // Equality also requires the runs to be ascending and as long as possible: two runs that
        // touch would differ from the single stretch.
        EXPECT_EQ(runs, stretches);
        EXPECT_EQ(map.size(), model.size());
    }
}

TEST(MapComparison, NamesEveryKindOfDifferenceLowestFirst) {
    ByteMap map;
    map.write(0x1000, Bytes{1, 2, 3, 4});
    map.write(0x2000, Bytes(SPAN, 0x55));
    // A mismatch holds the address, the sections' byte and the image's byte, with -1 where there
    // is none. In the second case the image writes 0x00 at 0x0FFF, where no section gives a byte,
    // and 9 at 0x1002 instead of 3. In the first, extra bytes of 0xFF count as no difference.
    const struct {
        const char *name;
        std::vector<std::pair<uint32_t, Bytes>> image;  // runs, in image order
        uint64_t differing;
        std::vector<MapMismatch> first;
    } cases[] = {
        {"the same content, 0xFF padding around it",
         {{0x2000, Bytes(SPAN, 0x55)}, {0x0FFC, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0xFF}}},
         0,
         {}},
        {"a changed byte and a byte nothing gives",
         {{0x0FFF, Bytes{0x00, 1, 2, 9, 4}}, {0x2000, Bytes(SPAN, 0x55)}},
         2,
         {{0x0FFF, -1, 0x00}, {0x1002, 3, 9}}},
        {"bytes the image does not write",
         {{0x1000, Bytes{1, 2}}, {0x2000, Bytes(SPAN - 1, 0x55)}},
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
        // add() sees just the bytes that the image has; those it leaves out, such as 0x1002 in the
        // third case, can be told once the ranges of all runs are known.
        comparison.finish(merge_ranges(runs));
        EXPECT_EQ(comparison.differing(), c.differing);
        EXPECT_EQ(comparison.first(), c.first);
    }

    // Only the lowest KEPT addresses are named, whatever order the runs come in.
    MapComparison comparison(map);
    comparison.add(0x2000 + 100, Bytes(20, 0x00));
    // The lower run comes second, so its addresses have to displace those kept from the first. All
    // 100 + 20 bytes differ from 0x55 and are counted, though KEPT of them are named. Without
    // finish(), the rest of the map is not counted as left out.
    comparison.add(0x2000, Bytes(100, 0x00));
    EXPECT_EQ(comparison.differing(), 120u);
    ASSERT_EQ(comparison.first().size(), MapComparison::KEPT);
    EXPECT_EQ(comparison.first().front().address, 0x2000u);
    EXPECT_EQ(comparison.first().back().address, 0x2000u + MapComparison::KEPT - 1);
}

// The comparison against a plain model: the sections and the image as std::maps, compared
// address by address. The sections are written in random order with overlaps; the image's
// disjoint runs, mostly the sections' bytes, some 0xFF, some changed and some left out, are
// added in random order.
TEST(MapComparison, AgreesWithAPlainModelOnRunsInAnyOrder) {
    using Model = std::map<uint32_t, uint8_t>;
    std::mt19937 random(11);
    // The last window starts at 0xFFFFE000 and includes the top address, 0xFFFFFFFF.
    for (const uint32_t base : {0x00000000u, 0x08000000u, 0xFFFFFFFFu - 2 * uint32_t(SPAN) + 1}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << std::hex << base << " round " << std::dec << round);
            ByteMap map;
            Model sections;
            for (int i = 0; i < 60; ++i) {
                const size_t length = i % 10 == 0 ? 1 + random() % SPAN : 1 + random() % 48;
                const uint32_t address = base + uint32_t(random() % (2 * SPAN - length + 1));
                Bytes bytes(length);
                // About a quarter of the bytes are made 0xFF, so that sections also hold the value
                // that passes as padding. Where a section gives 0xFF, an image that leaves the
                // address out still differs.
                for (uint8_t &b : bytes) b = uint8_t(random() % 4 == 0 ? 0xFF : random());
                map.write(address, bytes);
                for (size_t k = 0; k < length; ++k) sections[uint32_t(address + k)] = bytes[k];
            }

            // The image: the window cut into stretches, each written or left out.
            std::vector<std::pair<uint32_t, Bytes>> image;
            Model written;
            // Counts in 64 bits, since the last window ends at 0x100000000, which a uint32_t
            // cannot hold.
            for (uint64_t at = base; at < uint64_t{base} + 2 * SPAN;) {
                const uint64_t length = std::min<uint64_t>(1 + random() % 300, uint64_t{base} + 2 * SPAN - at);
                if (random() % 4 != 0) {
                    Bytes bytes(length);
                    for (size_t k = 0; k < length; ++k) {
                        const auto known = sections.find(uint32_t(at + k));
                        bytes[k] = known != sections.end() ? known->second : 0xFF;
                        // The random byte may equal the one it replaces, so the differences are
                        // counted below and not here.
                        if (random() % 200 == 0) bytes[k] = uint8_t(random());
                        written[uint32_t(at + k)] = bytes[k];
                    }
                    image.emplace_back(uint32_t(at), bytes);
                }
                at += length;
            }
            // The runs are disjoint, so their order cannot change what the image holds, nor may it
            // change the verdict.
            std::shuffle(image.begin(), image.end(), random);

            uint64_t differing = 0;
            std::vector<MapMismatch> first;
            for (uint64_t a = base; a < uint64_t{base} + 2 * SPAN; ++a) {
                const auto wanted = sections.find(uint32_t(a));
                const auto found = written.find(uint32_t(a));
                const int expected = wanted == sections.end() ? -1 : wanted->second;
                const int got = found == written.end() ? -1 : found->second;
                // An address the image leaves out agrees only if no section gives it; a written
                // one has to match the section's byte, or 0xFF where there is none. So expected -1
                // with got 0xFF agrees, and expected 0xFF with got -1 does not.
                if (got == -1 ? expected == -1 : got == (expected == -1 ? 0xFF : expected)) continue;
                ++differing;
                // Addresses ascend here, so the first KEPT found are the lowest.
                if (first.size() < MapComparison::KEPT) first.push_back({uint32_t(a), expected, got});
            }

            MapComparison comparison(map);
            std::vector<AddressRange> runs;
            for (const auto &[address, bytes] : image) {
                comparison.add(address, bytes);
                // The end is exclusive and 64-bit: a run through 0xFFFFFFFF ends at 0x100000000,
                // not at 0.
                runs.push_back({address, address + uint64_t{bytes.size()}});
            }
            comparison.finish(merge_ranges(runs));
            EXPECT_EQ(comparison.differing(), differing);
            EXPECT_EQ(comparison.first(), first);
        }
    }
}

}  // namespace
