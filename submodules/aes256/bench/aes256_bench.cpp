// MB/s of CBC encryption and decryption over 16 MiB: each implementation, the public entries,
// and libcrypto's EVP AES-256-CBC as a yardstick. "bytes_per_second" is the figure.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "aes256_internal.h"

namespace {

// 16,777,216 bytes, a multiple of both 16 and 64, so either piece size used below tiles the buffer
// exactly, and the total still fits the int length that EVP_CipherUpdate takes.
constexpr size_t buffer_size = 16 << 20;

using CbcFn = void (*)(aes256_context *, uint8_t *, uint64_t);

// `piece` bytes per call, to show the per-call cost (64: one SHA-256 block at a time).
void run_cbc(benchmark::State &state, CbcFn cbc, size_t piece) {
    // Allocated and filled outside the timed loop; each iteration then transforms the previous
    // one's output in place.
    std::vector<uint8_t> buffer(buffer_size, 0x5A);
    const uint8_t key[32] = {1, 2, 3};
    aes256_context ctx;
    aes256_set_key(&ctx, key);
    aes256_set_iv(&ctx, nullptr);
    for (auto _ : state) {
        // `piece` must be a nonzero multiple of 16 that divides the buffer size, or the last call
        // would run past the end. The chain carries on through `ctx.iv` across calls and
        // iterations.
        for (size_t at = 0; at < buffer.size(); at += piece) cbc(&ctx, buffer.data() + at, piece);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer_size));
}

void run_openssl(benchmark::State &state, int encrypt) {
    std::vector<uint8_t> buffer(buffer_size, 0x5A);
    const uint8_t key[32] = {1, 2, 3}, iv[16] = {};
    EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(evp, EVP_aes_256_cbc(), nullptr, key, iv, encrypt);
    // Without padding, decryption holds back no final block, so every update writes exactly as
    // many bytes as it reads and can work in place.
    EVP_CIPHER_CTX_set_padding(evp, 0);
    for (auto _ : state) {
        int n = 0;
        // The key schedule was set up before the loop, whereas the functions timed by run_cbc
        // derive round keys again within each call.
        EVP_CipherUpdate(evp, buffer.data(), &n, buffer.data(), static_cast<int>(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    EVP_CIPHER_CTX_free(evp);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer_size));
}

void encrypt_portable(benchmark::State &s) { run_cbc(s, aes256_portable_encrypt_cbc, buffer_size); }
void decrypt_portable(benchmark::State &s) { run_cbc(s, aes256_portable_decrypt_cbc, buffer_size); }
void encrypt_ni(benchmark::State &s) { run_cbc(s, aes256_ni_encrypt_cbc, buffer_size); }
void decrypt_ni(benchmark::State &s) { run_cbc(s, aes256_ni_decrypt_cbc, buffer_size); }
void encrypt_public(benchmark::State &s) { run_cbc(s, aes256_encrypt_cbc, buffer_size); }
void decrypt_public(benchmark::State &s) { run_cbc(s, aes256_decrypt_cbc, buffer_size); }
// Four blocks per call make 262,144 calls per iteration, each repeating the size check, the
// dispatch and the key expansion.
void encrypt_public_64_byte_calls(benchmark::State &s) { run_cbc(s, aes256_encrypt_cbc, 64); }
void encrypt_openssl(benchmark::State &s) { run_openssl(s, 1); }
void decrypt_openssl(benchmark::State &s) { run_openssl(s, 0); }

}  // namespace

BENCHMARK(encrypt_portable)->Unit(benchmark::kMillisecond);
BENCHMARK(decrypt_portable)->Unit(benchmark::kMillisecond);
BENCHMARK(encrypt_ni)->Unit(benchmark::kMillisecond);
BENCHMARK(decrypt_ni)->Unit(benchmark::kMillisecond);
BENCHMARK(encrypt_public)->Unit(benchmark::kMillisecond);
BENCHMARK(decrypt_public)->Unit(benchmark::kMillisecond);
BENCHMARK(encrypt_public_64_byte_calls)->Unit(benchmark::kMillisecond);
BENCHMARK(encrypt_openssl)->Unit(benchmark::kMillisecond);
BENCHMARK(decrypt_openssl)->Unit(benchmark::kMillisecond);
