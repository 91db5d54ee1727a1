// The merge rule's cost per data record: a dense run against 100,000 separate segments, and
// records that each search among many candidates of the same end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "flashwrap/segments.h"

namespace {

constexpr size_t RECORD = 16;
constexpr size_t RECORDS = 400000;

// One run of 400,000 consecutive 16-byte records.
void dense(benchmark::State &state) {
    const uint8_t bytes[RECORD] = {};
    for (auto _ : state) {
        SegmentList list;
        list.expect_at_most(RECORDS * RECORD);  // as the Intel HEX loader tells it
        for (uint32_t i = 0; i < RECORDS; ++i) add_segment_data(list, i * RECORD, bytes, RECORD);
        benchmark::DoNotOptimize(list.segments().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * RECORDS * RECORD));
}
BENCHMARK(dense)->Unit(benchmark::kMillisecond);

// 100,000 segments of four records each, 48 bytes apart, as a sparse Intel HEX file gives them.
void sparse(benchmark::State &state) {
    const uint8_t bytes[RECORD] = {};
    for (auto _ : state) {
        SegmentList list;
        list.expect_at_most(RECORDS * RECORD);  // as the Intel HEX loader tells it
        for (uint32_t i = 0; i < RECORDS; ++i) {
            const uint32_t segment = i / 4, record = i % 4;
            add_segment_data(list, segment * 112 + record * RECORD, bytes, RECORD);
        }
        benchmark::DoNotOptimize(list.segments().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * RECORDS * RECORD));
}
BENCHMARK(sparse)->Unit(benchmark::kMillisecond);

// The same record repeated: every repeat starts a segment with the same end as all before it.
void repeated(benchmark::State &state) {
    const uint8_t bytes[RECORD] = {};
    for (auto _ : state) {
        SegmentList list;
        list.expect_at_most(RECORDS * RECORD);  // as the Intel HEX loader tells it
        for (uint32_t i = 0; i < RECORDS / 4; ++i) add_segment_data(list, 0x1000, bytes, RECORD);
        benchmark::DoNotOptimize(list.segments().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * RECORDS / 4 * RECORD));
}
BENCHMARK(repeated)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
