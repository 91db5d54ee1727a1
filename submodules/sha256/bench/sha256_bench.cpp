// MB/s of sha256_update over 16 MiB: each implementation, the public entries and libcrypto's
// SHA-256 as a yardstick. sealfile/bench measures the hash together with the cipher.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <vector>

#include "sha256_internal.h"

namespace {

constexpr size_t buffer_size = 16 << 20;

// Call after the timing loop, when the iteration count is final; the library turns the byte total
// into a rate.
void finish(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer_size));
}

// A null `compress` selects the public sha256_update. All variants finish with the public
// sha256_final, which hardly affects the result: 16 MiB is 262144 whole blocks, so padding adds a
// single block.
void run_update(benchmark::State &state, sha256_compress_fn compress) {
    const std::vector<uint8_t> buffer(buffer_size, 0x5A);
    uint8_t digest[32];
    for (auto _ : state) {
        sha256_context ctx;
        sha256_init(&ctx);
        compress ? sha256_update_with(compress, &ctx, buffer.data(), buffer.size())
                 : sha256_update(&ctx, buffer.data(), buffer.size());
        sha256_final(&ctx, digest);
        // Keeps the compiler from dropping the hash because nothing reads the digest.
        benchmark::DoNotOptimize(digest);
    }
    finish(state);
}

void update_portable(benchmark::State &s) { run_update(s, sha256_portable_compress); }
void update_shani(benchmark::State &s) { run_update(s, sha256_shani_compress); }
void update_public(benchmark::State &s) { run_update(s, nullptr); }

void update_openssl(benchmark::State &state) {
    const std::vector<uint8_t> buffer(buffer_size, 0x5A);
    uint8_t digest[32];
    for (auto _ : state) {
        // The one-shot call covers initialisation, update and final, the same steps as an
        // iteration of run_update.
        SHA256(buffer.data(), buffer.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    finish(state);
}

}  // namespace

BENCHMARK(update_portable)->Unit(benchmark::kMillisecond);
BENCHMARK(update_shani)->Unit(benchmark::kMillisecond);
BENCHMARK(update_public)->Unit(benchmark::kMillisecond);
BENCHMARK(update_openssl)->Unit(benchmark::kMillisecond);
