// The sealed form of an input, produced a block at a time: everything after the IV (the size
// field, the input, the fill and the digest, hashed and encrypted in one pass per block), so
// that sealing needs the same few MiB of memory whatever the input's size.
//
//     SealingStream sealed(input, input_size, &aes);   // aes: key and IV set
//     for (auto piece = sealed.next(); !piece.empty(); piece = sealed.next())
//         write piece;
//
// The input is read one block ahead of the block handed out, so the output may be written over
// the input file itself as it goes: every byte of the input is read before the sealed bytes
// reach its place (the sealed form starts 20 bytes further on and is never shorter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/file.h"
#include "submodules/aes256/src/aes256.h"
#include "submodules/sha256/src/sha256.h"

class SealingStream {
public:
    // Bytes of plaintext taken per block: a whole number of 64-byte hash blocks, small enough
    // to stay in the processor's cache between the read, the pass and the write.
    static constexpr size_t BLOCK_SIZE = size_t{1} << 20;

    // Seals `input_size` bytes (below 4 GiB) read from the open `input` with `aes`, whose key
    // and IV are set; both stay the caller's and must outlive this object. Reads the first
    // block at once. Throws std::runtime_error "cannot read the input file" when the input
    // yields fewer bytes than `input_size` (here or in next()), and FileException when closing
    // the input after its last byte fails.
    SealingStream(File &input, uint64_t input_size, aes256_context *aes);

    // The next piece of the sealed stream, encrypted, valid until the next call; the last piece
    // ends with the encrypted digest, and an empty span follows it.
    std::span<const uint8_t> next();

    // The plaintext length L: the input size plus 4, rounded up to a multiple of 16.
    uint64_t plaintext_size() const { return plaintext_size_; }

private:
    // Fills `ahead_` with the plaintext block at `read_offset_`: size field, input bytes, fill.
    void read_ahead();

    File &input_;
    uint64_t input_size_;
    uint64_t plaintext_size_;
    aes256_context *aes_;
    sha256_context sha_;
    // Two blocks, each with room for the digest after it: the one handed out and the next.
    std::unique_ptr<uint8_t[]> current_, ahead_;
    size_t ahead_size_ = 0;
    uint64_t read_offset_ = 0;  // plaintext offset of the next block to read
};
