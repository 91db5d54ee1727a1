// MB/s of the whole check of a 16 MiB DFU image (frame, decryption, descriptor, inflate, chunk
// walk and chunk CRCs), stored and compressed, and of building its memory content. The images
// are packed once by flashwrap's own code into a temporary file. Also the memory of hex records
// that come in descending address order.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "flashcheck/dfu_reader.h"
#include "flashcheck/memory_image.h"
#include "flashwrap/dfu_image.h"
#include "common/input_section.h"
#include "flashwrap/segments.h"

namespace {

constexpr size_t FIRMWARE_SIZE = 16 << 20;
constexpr uint32_t CHUNK_SIZE = 0x1000;

// Firmware-like content: runs of code-like bytes between stretches of erased flash, so that
// compression has something to do without making it trivial.
std::vector<uint8_t> firmware() {
    std::vector<uint8_t> bytes(FIRMWARE_SIZE);
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (size_t i = 0; i < bytes.size(); ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        bytes[i] = (i / 4096) % 4 == 3 ? 0xFF : static_cast<uint8_t>(x % 23);
    }
    return bytes;
}

std::vector<uint8_t> packed_image(bool compress) {
    PackerSettings settings;
    settings.output_file = "/tmp/flashcheck_bench_" + std::to_string(getpid()) + ".dfu";
    settings.magic = "BENCHMRK";
    settings.version = 0x0100;
    settings.chunk_size = CHUNK_SIZE;
    settings.compress = compress;
    settings.key.fill(0x42);
    std::vector<Segment> segments{Segment{0x08000000, firmware()}};
    std::vector<uint8_t> payload = build_payload(segments, CHUNK_SIZE);
    if (compress) compress_payload(payload);
    write_image(settings, payload, nullptr);

    FILE *file = std::fopen(settings.output_file.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    std::vector<uint8_t> image(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    if (std::fread(image.data(), image.size(), 1, file) != 1) std::abort();
    std::fclose(file);
    std::remove(settings.output_file.c_str());
    return image;
}

void check_image(benchmark::State &state, bool compress) {
    const std::vector<uint8_t> image = packed_image(compress);
    const std::vector<uint8_t> key(32, 0x42);
    std::vector<uint8_t> work;
    for (auto _ : state) {
        state.PauseTiming();
        work = image;  // decryption works in place
        state.ResumeTiming();
        check_dfu_image(work, key.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FIRMWARE_SIZE);
}

void check_stored(benchmark::State &s) { check_image(s, false); }
void check_compressed(benchmark::State &s) { check_image(s, true); }

void memory_content(benchmark::State &state) {
    std::vector<uint8_t> image = packed_image(false);
    const std::vector<uint8_t> key(32, 0x42);
    DfuImage reader(image);
    reader.check_frame();
    reader.decrypt(key.data());
    reader.read_chunks();
    for (auto _ : state) {
        MemoryImage content;
        reader.for_each_chunk([&](const ChunkTable::Row &chunk, std::span<const uint8_t> data) {
            content.write(chunk.address, data);
        });
        benchmark::DoNotOptimize(content.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FIRMWARE_SIZE);
}

// The memory of a hex file whose 40,000 records of 16 bytes come in descending address order:
// each record grows the one run downwards.
void memory_descending_records(benchmark::State &state) {
    constexpr uint32_t RECORDS = 40000;
    const std::vector<uint8_t> record(16, 0x5A);
    for (auto _ : state) {
        MemoryImage content;
        for (uint32_t i = RECORDS; i-- > 0;) content.write(0x08000000 + 16 * i, record);
        benchmark::DoNotOptimize(content.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * RECORDS * 16);
}

}  // namespace

BENCHMARK(check_stored)->Unit(benchmark::kMillisecond);
BENCHMARK(check_compressed)->Unit(benchmark::kMillisecond);
BENCHMARK(memory_content)->Unit(benchmark::kMillisecond);
BENCHMARK(memory_descending_records)->Unit(benchmark::kMillisecond);
