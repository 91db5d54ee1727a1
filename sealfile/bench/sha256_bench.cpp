// MB/s of sha256_update over 16 MiB: each implementation, the public entries and libcrypto's
// SHA-256 as a yardstick; and hashing plus AES-256-CBC encryption in one pass, 64 bytes per call
// (each block hashed just before it is encrypted in place), against two whole-buffer passes; and
// HMAC-SHA256 fed in 64 KiB pieces, as a file is read, which should cost what the hash alone does.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <vector>

#include "sealfile/hash_encrypt.h"
#include "sealfile/hmac_sha256.h"
#include "sha256_internal.h"
#include "submodules/aes256/src/aes256.h"

namespace {

// 16 << 20 is 16,777,216 bytes: 262,144 hash blocks of 64 bytes, or 256 pieces of 64 KiB. The
// piecewise loops below have no shorter last step, so a size that is not a multiple of 64 KiB
// would make them read past the end.
constexpr size_t buffer_size = 16 << 20;

// Runs after the timing loop, once the iteration count is final. It credits one whole buffer per
// iteration, so a loop body that covers less would report too high a rate; 10 iterations count as
// 167,772,160 bytes.
void finish(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer_size));
}

// A null `compress` selects the public sha256_update; otherwise the given function does the
// compression. Each iteration hashes a new message, so init and final are timed too.
void run_update(benchmark::State &state, sha256_compress_fn compress) {
    const std::vector<uint8_t> buffer(buffer_size, 0x5A);
    uint8_t digest[32];
    for (auto _ : state) {
        sha256_context ctx;
        sha256_init(&ctx);
        compress ? sha256_update_with(compress, &ctx, buffer.data(), buffer.size())
                 : sha256_update(&ctx, buffer.data(), buffer.size());
        sha256_final(&ctx, digest);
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
        // The one-shot call starts, feeds and finishes the hash, the same work as one iteration of
        // run_update.
        SHA256(buffer.data(), buffer.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    finish(state);
}

// Built before the timing loop, so allocation, fill and key setup are not timed. `sha` starts
// uninitialised: a loop that hashes must call sha256_init first. Encryption is in place, so later
// iterations work on the previous ciphertext.
struct Sealing {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(buffer_size, 0x5A);
    aes256_context aes;
    sha256_context sha;
    uint8_t digest[32];
    Sealing() {
        const uint8_t key[32] = {1, 2, 3};
        aes256_set_key(&aes, key);
        aes256_set_iv(&aes, nullptr);
    }
};

void hash_then_encrypt_two_passes(benchmark::State &state) {
    Sealing s;
    for (auto _ : state) {
        sha256_init(&s.sha);
        sha256_update(&s.sha, s.buffer.data(), s.buffer.size());
        sha256_final(&s.sha, s.digest);
        aes256_encrypt_cbc(&s.aes, s.buffer.data(), s.buffer.size());
        benchmark::DoNotOptimize(s.digest);
    }
    finish(state);
}

void hash_then_encrypt_one_pass_64(benchmark::State &state) {
    Sealing s;
    for (auto _ : state) {
        sha256_init(&s.sha);
        for (size_t at = 0; at < s.buffer.size(); at += 64) {
            // The hash must take these 64 bytes before the next call overwrites them with
            // ciphertext. Both contexts carry their state from block to block.
            sha256_update(&s.sha, s.buffer.data() + at, 64);
            aes256_encrypt_cbc(&s.aes, s.buffer.data() + at, 64);
        }
        sha256_final(&s.sha, s.digest);
        benchmark::DoNotOptimize(s.digest);
    }
    finish(state);
}

void hash_encrypt_one_call(benchmark::State &state) {
    Sealing s;
    for (auto _ : state) {
        sha256_init(&s.sha);
        // Without AES and SHA instructions this falls back to two whole-buffer passes, and the
        // figure then matches that benchmark instead.
        hash_encrypt_cbc(&s.sha, &s.aes, s.buffer.data(), s.buffer.size());
        sha256_final(&s.sha, s.digest);
        benchmark::DoNotOptimize(s.digest);
    }
    finish(state);
}

// The baseline: what the combined runs take beyond this is the cost of hashing.
void encrypt_only(benchmark::State &state) {
    Sealing s;
    for (auto _ : state) {
        aes256_encrypt_cbc(&s.aes, s.buffer.data(), s.buffer.size());
        benchmark::DoNotOptimize(s.buffer.data());
    }
    finish(state);
}

void hmac_64k_pieces(benchmark::State &state) {
    const std::vector<uint8_t> buffer(buffer_size, 0x5A);
    const uint8_t key[32] = {1, 2, 3};
    uint8_t mac[32];
    for (auto _ : state) {
        hmac_sha256_context ctx;
        // Keying is repeated for each message and timed, but adds only a few blocks to the
        // buffer's 262,144.
        hmac_sha256_init(&ctx, key, sizeof key);
        for (size_t at = 0; at < buffer.size(); at += 64 << 10) hmac_sha256_update(&ctx, buffer.data() + at, 64 << 10);
        hmac_sha256_final(&ctx, mac);
        benchmark::DoNotOptimize(mac);
    }
    finish(state);
}

}  // namespace

// The unit affects only the printed times; the throughput comes from finish.
BENCHMARK(update_portable)->Unit(benchmark::kMillisecond);
BENCHMARK(update_shani)->Unit(benchmark::kMillisecond);
BENCHMARK(update_public)->Unit(benchmark::kMillisecond);
BENCHMARK(update_openssl)->Unit(benchmark::kMillisecond);
BENCHMARK(hash_then_encrypt_two_passes)->Unit(benchmark::kMillisecond);
BENCHMARK(hash_then_encrypt_one_pass_64)->Unit(benchmark::kMillisecond);
BENCHMARK(hash_encrypt_one_call)->Unit(benchmark::kMillisecond);
BENCHMARK(encrypt_only)->Unit(benchmark::kMillisecond);
BENCHMARK(hmac_64k_pieces)->Unit(benchmark::kMillisecond);
