// Helpers shared by the SHA-256, hash_encrypt and HMAC tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "submodules/sha256/src/sha256.h"

inline std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> out(n);
    for (auto &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Lower-case hex of `n` bytes, so that a failed comparison prints readably.
inline std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
inline std::string hex(const std::vector<uint8_t> &bytes) { return hex(bytes.data(), bytes.size()); }

// "00ff..." to bytes.
inline std::vector<uint8_t> hex_bytes(const std::string &text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Every field, `write_ptr` as its offset into `block`.
inline void expect_same_context(const sha256_context &a, const sha256_context &b, const std::string &where) {
    EXPECT_EQ(0, std::memcmp(a.block, b.block, 64)) << where;
    EXPECT_EQ(a.write_ptr - a.block, b.write_ptr - b.block) << where;
    EXPECT_EQ(a.block_used, b.block_used) << where;
    EXPECT_EQ(a.bit_count, b.bit_count) << where;
    EXPECT_EQ(0, std::memcmp(a.state, b.state, sizeof a.state)) << where;
}
