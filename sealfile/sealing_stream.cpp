#include "sealing_stream.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/raise_error.h"
#include "common/sealed_format.h"
#include "hash_encrypt.h"

namespace {

constexpr size_t SIZE_FIELD = SEALED_SIZE_FIELD_SIZE;
constexpr size_t DIGEST_SIZE = SEALED_DIGEST_SIZE;

}  // namespace

SealingStream::SealingStream(File &input, uint64_t input_size, aes256_context *aes)
    : input_(input),
      input_size_(input_size),
      plaintext_size_(sealed_plain_size(input_size)),
      aes_(aes),
      current_(new uint8_t[BLOCK_SIZE + DIGEST_SIZE]),
      ahead_(new uint8_t[BLOCK_SIZE + DIGEST_SIZE]) {
    sha256_init(&sha_);
    read_ahead();
}

void SealingStream::read_ahead() {
    const uint64_t start = read_offset_;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(BLOCK_SIZE, plaintext_size_ - start));
    uint8_t *const block = ahead_.get();
    // The stretch of this block that holds input bytes, in plaintext offsets; the rest is the
    // size field (first block) or fill (last block).
    const uint64_t data_start = std::max<uint64_t>(start, SIZE_FIELD);
    const uint64_t data_end = std::min<uint64_t>(start + size, SIZE_FIELD + input_size_);
    if (start == 0) store_le32(block, static_cast<uint32_t>(input_size_));
    if (data_end > data_start) {
        if (input_.read(block + (data_start - start), data_end - data_start, 1) != 1)
            raise_error("cannot read the input file");
    }
    if (data_end == SIZE_FIELD + input_size_ && input_.is_open()) input_.close();
    const uint64_t fill_start = std::max(start, data_end);
    std::memset(block + (fill_start - start), SEALED_FILL, start + size - fill_start);
    ahead_size_ = size;
    read_offset_ = start + size;
}

std::span<const uint8_t> SealingStream::next() {
    if (ahead_size_ == 0) return {};
    std::swap(current_, ahead_);
    size_t size = ahead_size_;
    ahead_size_ = 0;
    // Read on before the current block is handed out, so that its bytes never overwrite input
    // still unread when both are the same file.
    if (read_offset_ < plaintext_size_) read_ahead();
    uint8_t *const block = current_.get();
    hash_encrypt_cbc(&sha_, aes_, block, size);
    if (read_offset_ == plaintext_size_ && ahead_size_ == 0) {
        sha256_final(&sha_, block + size);
        aes256_encrypt_cbc(aes_, block + size, DIGEST_SIZE);
        size += DIGEST_SIZE;
    }
    return {block, size};
}
