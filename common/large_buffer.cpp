#include "large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

void *allocate_large_buffer(size_t size) {
    if (size < HUGE_PAGE_SIZE) return std::malloc(size);
    const size_t rounded = (size + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
    void *bytes = std::aligned_alloc(HUGE_PAGE_SIZE, rounded);
    if (bytes != nullptr) madvise(bytes, rounded, MADV_HUGEPAGE);
    return bytes;
}

void advise_huge_pages(void *bytes, size_t size) {
    constexpr uintptr_t PAGE = 4096;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(bytes) + PAGE - 1) & ~(PAGE - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(PAGE - 1);
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}
