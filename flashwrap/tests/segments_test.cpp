// The memory image: the merge rule against a plain walk in creation order, and the sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "flashwrap/segments.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The merge rule as a plain walk over every segment in creation order: the truth that the
// indexed SegmentList must match exactly.
void reference_add(std::vector<Segment> &list, uint32_t address, const Bytes &bytes) {
    for (Segment &segment : list) {
        const uint64_t end = uint64_t{segment.address} + segment.data.size();
        if (end <= address && address < end + 16) {
            segment.data.insert(segment.data.end(), size_t(address - end), SEGMENT_FILL);
            segment.data.insert(segment.data.end(), bytes.begin(), bytes.end());
            return;
        }
    }
    list.push_back(Segment{address, bytes});
}

void expect_same(const std::vector<Segment> &expected, const std::vector<Segment> &actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].address, actual[i].address) << "segment " << i;
        EXPECT_EQ(expected[i].data, actual[i].data) << "segment " << i;
    }
}

Bytes bytes_of(size_t count, uint8_t first) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(first + i);
    return bytes;
}

TEST(AddSegmentData, MatchesTheWalkInCreationOrderOnRandomInput) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        // A few clusters of addresses, near 0 and near the top of the address space, so that
        // runs continue, resume after small gaps, overlap, repeat and go backwards.
        const uint32_t bases[] = {0, 0x1000, 0x08000000, 0xFFFFF000};
        std::vector<Segment> expected;
        SegmentList list;
        for (int step = 0; step < 600; ++step) {
            const uint32_t base = bases[random() % 4];
            const size_t count = 1 + random() % 40;
            uint32_t address;
            switch (random() % 4) {
            case 0:  // just after the end of some segment, with a gap of 0 to 20 bytes
                if (!expected.empty()) {
                    const Segment &s = expected[random() % expected.size()];
                    const uint64_t at = uint64_t{s.address} + s.data.size() + random() % 21;
                    if (at + count <= (uint64_t{1} << 32)) {
                        address = uint32_t(at);
                        break;
                    }
                }
                [[fallthrough]];
            default:
                address = base + uint32_t(random() % 0xF00);
            }
            const Bytes bytes = bytes_of(count, uint8_t(random()));
            if (random() % 10 == 0) {
                expected.push_back(Segment{address, bytes});
                list.append(Segment{address, bytes});
            } else {
                reference_add(expected, address, bytes);
                add_segment_data(list, address, bytes.data(), bytes.size());
            }
        }
        SCOPED_TRACE(seed);
        expect_same(expected, list.segments());
    }
}

// A file that mostly runs upwards, as the index's fast path expects, but also goes back to the
// end of an earlier segment and repeats earlier records: entries leave the index from the
// middle of its ordered tail, many segments share an end, and the tail is cut down.
TEST(AddSegmentData, MatchesTheWalkOnUpwardInputWithReturns) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::vector<Segment> expected;
        SegmentList list;
        uint32_t cursor = 0x08000000;
        for (int step = 0; step < 3000; ++step) {
            const size_t count = 1 + random() % 24;
            uint32_t address = cursor;
            const unsigned choice = random() % 10;
            if (choice < 5) {  // continue upwards, after a gap of 0 to 20 bytes
                address = cursor + random() % 21;
            } else if (choice < 7) {  // start a new segment further up
                address = cursor + 16 + random() % 64;
            } else if (!expected.empty()) {
                const Segment &s = expected[random() % expected.size()];
                if (choice < 9) {  // back to an earlier segment's end
                    address = uint32_t(s.address + s.data.size() + random() % 16);
                } else {  // repeat an earlier segment's first record
                    address = s.address;
                }
            }
            const Bytes bytes = bytes_of(count, uint8_t(random()));
            reference_add(expected, address, bytes);
            add_segment_data(list, address, bytes.data(), bytes.size());
            cursor = std::max(cursor, uint32_t(address + count));
        }
        SCOPED_TRACE(seed);
        expect_same(expected, list.segments());
    }
}

// Runs of records that continue each other, merged whole, against each record merged alone
// (and the walk): the same segments, and the same coalesced image and conflicts on release.
// Runs start near earlier ends and over earlier data, so the run's shortcut must step aside.
TEST(SegmentList, MergingARunEqualsMergingItsRecordsOneByOne) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        std::vector<Segment> expected;
        SegmentList by_record, by_run;
        uint32_t cursor = 0x08000000;
        for (int step = 0; step < 300; ++step) {
            uint32_t address = cursor + random() % 24;
            if (random() % 3 == 0 && !expected.empty()) {
                const Segment &s = expected[random() % expected.size()];
                address = uint32_t(s.address + random() % (s.data.size() + 20));
            }
            std::vector<uint8_t> lengths(1 + random() % 6);
            Bytes run;
            for (uint8_t &length : lengths) {
                length = uint8_t(1 + random() % 20);
                const Bytes bytes = bytes_of(length, uint8_t(random() % 4));
                reference_add(expected, uint32_t(address + run.size()), bytes);
                add_segment_data(by_record, uint32_t(address + run.size()), bytes.data(), bytes.size());
                run.insert(run.end(), bytes.begin(), bytes.end());
            }
            by_run.merge_run(address, run.data(), lengths);
            cursor = std::max(cursor, uint32_t(address + run.size()));
        }
        SCOPED_TRACE(seed);
        expect_same(expected, by_run.segments());
        std::vector<SegmentConflict> conflicts_by_record, conflicts_by_run;
        expect_same(by_record.release(conflicts_by_record), by_run.release(conflicts_by_run));
        EXPECT_EQ(conflicts_by_record, conflicts_by_run);
    }
}

TEST(AddSegmentData, BridgesGapsBelowSixteenBytesOnly) {
    SegmentList list;
    add_segment_data(list, 0x1000, bytes_of(16, 0).data(), 16);
    add_segment_data(list, 0x1018, bytes_of(8, 0x40).data(), 8);
    Bytes expected = bytes_of(16, 0);
    expected.insert(expected.end(), 8, 0xFF);
    const Bytes tail = bytes_of(8, 0x40);
    expected.insert(expected.end(), tail.begin(), tail.end());
    expect_same({Segment{0x1000, expected}}, list.segments());

    add_segment_data(list, 0x1030, bytes_of(4, 0).data(), 4);  // 16 bytes after the end
    EXPECT_EQ(list.segments().size(), 2u);
}

TEST(AddSegmentData, RepeatsAndOverlapsStartNewSegments) {
    SegmentList list;
    const Bytes record = bytes_of(16, 1);
    add_segment_data(list, 0x100, record.data(), 16);
    add_segment_data(list, 0x100, record.data(), 16);
    add_segment_data(list, 0x108, record.data(), 16);
    expect_same({Segment{0x100, record}, Segment{0x100, record}, Segment{0x108, record}}, list.segments());
}

TEST(AddSegmentData, EndsDoNotWrapAtTheTopOfTheAddressSpace) {
    SegmentList list;
    add_segment_data(list, 0xFFFFFFF0, bytes_of(16, 0).data(), 16);  // ends at 2^32
    add_segment_data(list, 0x00000000, bytes_of(16, 0).data(), 16);
    add_segment_data(list, 0x00000004, bytes_of(1, 0).data(), 1);  // before the second's end
    EXPECT_EQ(list.segments().size(), 3u);
}

TEST(AddSegmentData, TheEarliestQualifyingSegmentTakesTheData) {
    SegmentList list;
    list.append(Segment{0x2000, bytes_of(0x10, 0)});                // ends at 0x2010
    add_segment_data(list, 0x200C, bytes_of(4, 0).data(), 4);       // new: ends at 0x2010 too
    add_segment_data(list, 0x2014, bytes_of(4, 0xA0).data(), 4);    // both qualify: the raw one
    ASSERT_EQ(list.segments().size(), 2u);
    EXPECT_EQ(list.segments()[0].data.size(), 0x18u);
    EXPECT_EQ(list.segments()[1].data.size(), 4u);
}

TEST(SortSegments, SortsByUnsignedAddressAndMovesTheBytes) {
    std::vector<Segment> segments;
    segments.push_back(Segment{0x80000000, bytes_of(16, 0)});
    segments.push_back(Segment{0x10, bytes_of(16, 0)});
    segments.push_back(Segment{0xFFFFFFF0, bytes_of(16, 0)});
    segments.push_back(Segment{0, bytes_of(16, 0)});
    std::vector<const uint8_t *> storage;
    for (const Segment &s : segments) storage.push_back(s.data.data());
    sort_segments(segments);
    const uint32_t order[] = {0, 0x10, 0x80000000, 0xFFFFFFF0};
    const size_t from[] = {3, 1, 0, 2};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(segments[i].address, order[i]);
        EXPECT_EQ(segments[i].data.data(), storage[from[i]]) << "the bytes were copied";
    }
}

TEST(SegmentList, LongRunsReserveAheadAndReleaseTrimsWhatWentUnused) {
    SegmentList list;
    list.expect_at_most(size_t{32} << 20);
    const Bytes record = bytes_of(16, 5);
    const size_t records = SegmentList::LONG_RUN / 16 + 2;
    for (uint32_t i = 0; i < records; ++i) add_segment_data(list, 0x08000000 + 16 * i, record.data(), 16);
    ASSERT_EQ(list.segments().size(), 1u);
    const std::vector<uint8_t> &data = list.segments()[0].data;
    EXPECT_GE(data.capacity(), size_t{32} << 20);  // reserved once, not doubled step by step
    std::vector<SegmentConflict> conflicts;
    const std::vector<Segment> released = list.release(conflicts);
    ASSERT_EQ(released[0].data.size(), records * 16);
    EXPECT_LE(released[0].data.capacity(), 2 * records * 16 + SegmentList::LONG_RUN);
    for (size_t i = 0; i < records * 16; i += 16)
        ASSERT_TRUE(std::equal(record.begin(), record.end(), released[0].data.begin() + i)) << i;
}

TEST(SegmentList, ReleaseHandsOverInCreationOrder) {
    SegmentList list;
    add_segment_data(list, 0x300, bytes_of(16, 0).data(), 16);
    list.append(Segment{0x100, bytes_of(16, 0)});
    std::vector<SegmentConflict> conflicts;
    const std::vector<Segment> released = list.release(conflicts);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].address, 0x300u);
    EXPECT_TRUE(list.segments().empty());
}

// Two groups whose aligned ranges only touch stay apart, but a conflicting stretch that runs from
// the end of one into the start of the other is one stretch (one warning line).
TEST(SegmentList, AConflictAcrossTouchingGroupsIsOneStretch) {
    SegmentList list;
    const uint8_t a = 0x00, b = 0x13, c = 0x02;
    list.append(Segment{0x1F0, {a, 0x01, 0x00}});  // aligned 0x1F0..0x200
    add_segment_data(list, 0x1F0, &c, 1);           // 0x1F0 again, another value
    add_segment_data(list, 0x1EF, &a, 1);           // aligned 0x1E0..0x1F0: touches only
    add_segment_data(list, 0x1EF, &b, 1);           // 0x1EF again, another value
    std::vector<SegmentConflict> conflicts;
    const std::vector<Segment> released = list.release(conflicts);
    EXPECT_EQ(released.size(), 2u);
    EXPECT_EQ(conflicts, (std::vector<SegmentConflict>{{0x1EF, 2}}));
}

}  // namespace
