// The ordered pipeline over pieces: every stage sees every piece once, in order, with the bytes
// the stage before left, on any number of threads; a ring piece is not placed over one a stage
// still reads; a stage that stops or throws ends the run for all; more workers than the ring
// has room for all end when the pieces do.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "flashwrap/piece_pipeline.h"

namespace {

// Pieces of uneven sizes, each byte a function of its payload offset.
class PatternSource final : public PieceSource {
public:
    explicit PatternSource(size_t count) : offsets_{0} {
        for (size_t k = 0; k < count; ++k) offsets_.push_back(offsets_.back() + ROOM - (k % 3) * 100);
    }
    static constexpr size_t ROOM = size_t{1} << 19;  // the ring then holds few pieces
    static uint8_t byte_at(uint64_t offset) { return uint8_t(offset * 7 + (offset >> 8)); }

    size_t piece_count() const override { return offsets_.size() - 1; }
    uint64_t piece_offset(size_t k) const override { return offsets_[k]; }
    size_t piece_room() const override { return ROOM; }
    uint8_t *make_piece(size_t k, uint8_t *room) override {
        for (uint64_t at = offsets_[k]; at < offsets_[k + 1]; ++at) room[at - offsets_[k]] = byte_at(at);
        return room;
    }

private:
    std::vector<uint64_t> offsets_;
};

// What a later stage checks of what it sees: stage 0 inverts every byte.
bool inverted_pattern(const PatternSource &source, size_t k, const uint8_t *bytes, size_t size) {
    if (source.piece_offset(k + 1) - source.piece_offset(k) != size) return false;
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != uint8_t(~PatternSource::byte_at(source.piece_offset(k) + i))) return false;
    return true;
}

class PiecePipeline : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override { setenv("FWTOOLS_THREADS", GetParam(), 1); }
    void TearDown() override { unsetenv("FWTOOLS_THREADS"); }
};

TEST_P(PiecePipeline, EveryStageSeesEveryPieceInOrder) {
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "into a whole buffer" : "through the ring");
        PatternSource source(24);
        std::vector<uint8_t> buffer(source.piece_offset(source.piece_count()));
        std::vector<size_t> seen[3];
        bool contents_right = true;
        const std::vector<PieceStage> stages = {
            [&](size_t k, uint8_t *bytes, size_t size) {
                seen[0].push_back(k);
                for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(~bytes[i]);
                return true;
            },
            [&](size_t k, uint8_t *bytes, size_t size) {
                seen[1].push_back(k);
                // Slower than the others, so that the ring fills up behind this stage.
                std::this_thread::yield();
                contents_right = contents_right && inverted_pattern(source, k, bytes, size);
                return true;
            },
            [&](size_t k, uint8_t *bytes, size_t size) {
                seen[2].push_back(k);
                contents_right = contents_right && inverted_pattern(source, k, bytes, size);
                return true;
            },
        };
        EXPECT_TRUE(run_piece_stages(source, stages, whole ? buffer.data() : nullptr));
        std::vector<size_t> all(source.piece_count());
        for (size_t k = 0; k < all.size(); ++k) all[k] = k;
        for (const std::vector<size_t> &stage : seen) EXPECT_EQ(stage, all);
        EXPECT_TRUE(contents_right);
        if (whole) {
            for (size_t k = 0; k < source.piece_count(); ++k)
                ASSERT_TRUE(inverted_pattern(source, k, buffer.data() + source.piece_offset(k),
                                             size_t(source.piece_offset(k + 1) - source.piece_offset(k))))
                    << "piece " << k;
        }
    }
}

TEST_P(PiecePipeline, AStageThatStopsOrThrowsEndsTheRun) {
    PatternSource source(40);
    size_t last_seen_after = 0;
    const auto stopping = [](size_t k, uint8_t *, size_t) { return k != 5; };
    const auto throwing = [](size_t k, uint8_t *, size_t) {
        if (k == 5) throw std::runtime_error("stage failed");
        return true;
    };
    const auto after = [&](size_t k, uint8_t *, size_t) {
        last_seen_after = k;
        return true;
    };
    for (size_t failing = 0; failing < 2; ++failing) {
        SCOPED_TRACE("stage " + std::to_string(failing) + " stops");
        last_seen_after = 0;
        std::vector<PieceStage> stages = {after, after};
        stages[failing] = stopping;
        EXPECT_FALSE(run_piece_stages(source, stages, nullptr));
        if (failing == 0) {
            EXPECT_LT(last_seen_after, 5u);
        }

        stages[failing] = throwing;
        try {
            run_piece_stages(source, stages, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "stage failed");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, PiecePipeline, testing::Values("1", "2", "3", "8", "32"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string("threads_") + info.param;
                         });

}  // namespace
