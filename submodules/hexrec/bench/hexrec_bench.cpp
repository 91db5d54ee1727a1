// Throughput of the hot paths of converting and loading images: ihex_write_line, srec_write_line
// and ihex_parse_line over 4 MiB of random bytes, per record length. "bytes_per_second" counts
// binary image bytes; "text" counts the hex text written or read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"

namespace {

// Times the two line writers and the Intel HEX reader on one shared pseudo-random image. A writer
// benchmark formats the whole image into a reused line buffer until the call stops returning
// HEXREC_OK; the reader benchmark prepares its text before the timed loop and then only parses.
// The record length arrives through state.range(0) from the registrations at the end, and report
// turns the totals into rates.
constexpr uint32_t image_size = 4 << 20;

// Built on the first call and then shared; the fixed seed gives the same bytes in each run, so
// results stay comparable.
const std::vector<uint8_t> &image() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(image_size);
        std::mt19937 random(1);
        for (uint8_t &byte : b) byte = static_cast<uint8_t>(random());
        return b;
    }();
    return bytes;
}

// Takes the text size of one iteration, which is why the callers reset their count at the start of
// each pass.
void report(benchmark::State &state, size_t text_bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * image_size);
    state.counters["text"] = benchmark::Counter(static_cast<double>(text_bytes) *
                                                    static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate,
                                                benchmark::Counter::kIs1024);
}

void BM_ihex_write_line(benchmark::State &state) {
    char line[ihex_line_size(255)];
    size_t text_bytes = 0;
    for (auto _ : state) {
        // A writer is used up by one pass over the image, so each iteration sets up a new one.
        ihex_writer writer;
        ihex_writer_init(&writer);
        writer.format = IHEX32;
        writer.record_length = static_cast<uint8_t>(state.range(0));
        writer.optimize = false;
        writer.data = image().data();
        writer.address = 0x08000000;
        writer.remaining = image_size;
        text_bytes = 0;
        while (ihex_write_line(&writer, line, true) == HEXREC_OK) {
            benchmark::DoNotOptimize(line);
            // The 13 are the mark, count, address, type, checksum and line end (1 + 2 + 4 + 2 + 2
            // + 2); 16 data bytes give 45 characters.
            text_bytes += 2 * writer.record_length + 13;  // close enough: most lines are full
        }
    }
    report(state, text_bytes);
}

void BM_srec_write_line(benchmark::State &state) {
    char line[srec_line_size(250)];
    size_t text_bytes = 0;
    for (auto _ : state) {
        srec_writer writer;
        srec_writer_init(&writer);
        writer.format = S37;
        writer.record_length = static_cast<uint8_t>(state.range(0));
        writer.optimize = false;
        writer.data = image().data();
        writer.address = 0x08000000;
        writer.remaining = image_size;
        text_bytes = 0;
        while (srec_write_line(&writer, line, true) == HEXREC_OK) {
            benchmark::DoNotOptimize(line);
            // An S3 line has 16 characters besides its data: type 2, count 2, address 8, checksum
            // 2, line end 2.
            text_bytes += 2 * writer.record_length + 16;
        }
    }
    report(state, text_bytes);
}

void BM_ihex_parse_line(benchmark::State &state) {
    // The image written once as IHEX32, kept as NUL-terminated lines with their CR LF.
    std::string text;
    // Offsets rather than pointers, because text may move as it grows.
    std::vector<size_t> starts;
    {
        ihex_writer writer;
        ihex_writer_init(&writer);
        writer.record_length = static_cast<uint8_t>(state.range(0));
        writer.optimize = false;
        writer.data = image().data();
        writer.address = 0x08000000;
        writer.remaining = image_size;
        char line[ihex_line_size(255)];
        int result;
        // The line is stored before the result is tested, so the one from the last call is kept
        // too.
        do {
            result = ihex_write_line(&writer, line, true);
            starts.push_back(text.size());
            text += line;
            // Appending a C string leaves out its NUL, but the parser needs one after each line.
            text += '\0';
        } while (result == HEXREC_OK);
    }
    uint8_t data[255];
    for (auto _ : state) {
        ihex_parser parser;
        ihex_parser_init(&parser);
        uint32_t address, length;
        for (size_t start : starts) {
            const int result =
                ihex_parse_line(&parser, text.data() + start, &address, &length, data);
            if (result != HEXREC_OK && result != HEXREC_END) state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(data);
        benchmark::DoNotOptimize(parser.data_bytes);
    }
    // Takes off the one NUL stored per line, which is not hex text.
    report(state, text.size() - starts.size());
}

}  // namespace

BENCHMARK(BM_ihex_write_line)->Arg(16)->Arg(32)->Arg(255)->Unit(benchmark::kMillisecond);
// Stops at 250 because the S-record count byte also covers 4 address bytes and the checksum: 250 +
// 5 = 255.
BENCHMARK(BM_srec_write_line)->Arg(16)->Arg(32)->Arg(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ihex_parse_line)->Arg(16)->Arg(32)->Arg(255)->Unit(benchmark::kMillisecond);
