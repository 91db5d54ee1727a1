// A byte buffer that grows at its end without copying what it holds, for data whose final size
// is known only once it is all there (an inflated chunk sequence).
//
// The bytes live in an anonymous mapping that the kernel moves when it has to grow (mremap), so
// growing never needs the old and the new buffer at once, and memory in use follows the bytes
// written rather than the room reserved: reserved pages that are never written cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class GrowingBuffer {
public:
    GrowingBuffer() = default;
    ~GrowingBuffer();
    GrowingBuffer(const GrowingBuffer &) = delete;
    GrowingBuffer &operator=(const GrowingBuffer &) = delete;

    // Makes room for at least `more` bytes after the bytes held and returns where they go; the
    // caller writes there and then calls append(). Throws std::bad_alloc when the system gives
    // no more room; the bytes held stay as they were.
    uint8_t *room(size_t more);
    // Counts `count` bytes written at room() as held; `count` is at most the room asked for.
    void append(size_t count) { size_ += count; }

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
