// Helpers shared by the SHA-256 and hash_encrypt tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sha256.h"

inline std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> out(n);
    for (auto &b : out) b = static_cast<uint8_t>(rng());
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
