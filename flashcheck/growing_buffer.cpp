#include "growing_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

GrowingBuffer::~GrowingBuffer() {
    if (data_ != nullptr) munmap(data_, capacity_);
}

uint8_t *GrowingBuffer::room(size_t more) {
    if (capacity_ - size_ >= more) return data_ + size_;
    // Doubling keeps the count of moves small; only the address space doubles, not the memory.
    const size_t wanted = std::max({size_ + more, 2 * capacity_, size_t{1} << 20});
    void *grown = data_ == nullptr
                      ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t *>(grown);
    capacity_ = wanted;
    return data_ + size_;
}
