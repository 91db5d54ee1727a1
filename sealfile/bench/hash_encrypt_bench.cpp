// MB/s of what sealfile does with each 16 MiB: hashing plus AES-256-CBC encryption in one pass,
// 64 bytes per call (each block hashed just before it is encrypted in place), against two
// whole-buffer passes and encryption alone; and HMAC-SHA256 fed in 64 KiB pieces, as a file is
// read for --reproducible, which should cost what the hash alone does (sha256_bench).
#include <benchmark/benchmark.h>

#include <vector>

#include "common/reproducible_iv.h"
#include "sealfile/hash_encrypt.h"
#include "submodules/aes256/src/aes256.h"
#include "submodules/sha256/src/sha256.h"

namespace {

constexpr size_t buffer_size = 16 << 20;

void finish(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer_size));
}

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
        hash_encrypt_cbc(&s.sha, &s.aes, s.buffer.data(), s.buffer.size());
        sha256_final(&s.sha, s.digest);
        benchmark::DoNotOptimize(s.digest);
    }
    finish(state);
}

void encrypt_only(benchmark::State &state) {
    Sealing s;
    for (auto _ : state) {
        aes256_encrypt_cbc(&s.aes, s.buffer.data(), s.buffer.size());
        benchmark::DoNotOptimize(s.buffer.data());
    }
    finish(state);
}

// The extra pass of sealfile --reproducible: libcrypto's HMAC-SHA256 in 64 KiB pieces.
void hmac_64k_pieces(benchmark::State &state) {
    const std::vector<uint8_t> buffer(buffer_size, 0x5A);
    const uint8_t key[32] = {1, 2, 3};
    uint8_t mac[32];
    for (auto _ : state) {
        reproducible_mac ctx;
        reproducible_sealed_start(&ctx, key, buffer.size());
        for (size_t at = 0; at < buffer.size(); at += 64 << 10) reproducible_mac_update(&ctx, buffer.data() + at, 64 << 10);
        reproducible_mac_final(&ctx, mac);
        benchmark::DoNotOptimize(mac);
    }
    finish(state);
}

}  // namespace

BENCHMARK(hash_then_encrypt_two_passes)->Unit(benchmark::kMillisecond);
BENCHMARK(hash_then_encrypt_one_pass_64)->Unit(benchmark::kMillisecond);
BENCHMARK(hash_encrypt_one_call)->Unit(benchmark::kMillisecond);
BENCHMARK(encrypt_only)->Unit(benchmark::kMillisecond);
BENCHMARK(hmac_64k_pieces)->Unit(benchmark::kMillisecond);
