// The packer's memory property on thousands of generated inputs (packed_memory.h): Intel HEX
// records out of order, repeated with equal and with different values, at unaligned addresses,
// mixed with raw sections, with and without chunks and compression.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "packed_memory.h"

namespace {

using packed_memory::Piece;

// An input of 1 to 12 pieces within a few hundred bytes of `base`, so that they meet often.
std::vector<Piece> generate(std::mt19937 &random, uint32_t base) {
    const auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    std::vector<Piece> pieces;
    const uint32_t count = 1 + below(12);
    for (uint32_t i = 0; i < count; ++i) {
        Piece piece;
        piece.raw = below(5) == 0;
        if (!pieces.empty() && below(4) == 0) {
            // A repeat of an earlier piece, as it was or with one byte changed.
            piece = pieces[below(uint32_t(pieces.size()))];
            if (below(2) == 0) piece.bytes[below(uint32_t(piece.bytes.size()))] ^= 0x5A;
        } else {
            piece.address = base + below(320);
            piece.bytes.resize(1 + below(piece.raw ? 60 : 40));
            // Few values, so that overlaps often agree.
            for (uint8_t &byte : piece.bytes) byte = below(3) == 0 ? uint8_t(random()) : uint8_t(0x11 * below(3));
        }
        pieces.push_back(piece);
    }
    return pieces;
}

TEST(PackedMemory, GeneratedInputsPackToTheirOwnContent) {
    std::mt19937 random(20261217);
    const uint32_t bases[] = {0x0, 0x08000000, 0xFFFFFE00 - 320};
    const uint32_t chunk_sizes[] = {0, 16, 48, 0x100};
    for (int run = 0; run < 4000; ++run) {
        const std::vector<Piece> pieces = generate(random, bases[run % 3]);
        const uint32_t chunk_size = chunk_sizes[(run / 3) % 4];
        const bool compress = (run / 12) % 2 == 1;
        const std::string fault = packed_memory::check(pieces, chunk_size, compress);
        if (!fault.empty()) {
            std::string input;
            for (const Piece &p : pieces)
                input += (p.raw ? " raw@" : " hex@") + std::to_string(p.address) + "+" + std::to_string(p.bytes.size());
            FAIL() << "run " << run << ": " << fault << "; input" << input << ", chunks " << chunk_size
                   << (compress ? ", compressed" : "");
        }
    }
}

}  // namespace
