/*
 * Requests huge pages and returns pages already read with madvise, which works on whole pages, so
 * the caller's ranges are rounded inward first.
 */
#include "large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

void *allocate_large_buffer(size_t size) {
    if (size < HUGE_PAGE_SIZE) return std::malloc(size);
    // aligned_alloc is given a whole multiple of the alignment: 3 MiB becomes 4 MiB.
    const size_t rounded = (size + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
    void *bytes = std::aligned_alloc(HUGE_PAGE_SIZE, rounded);
    if (bytes != nullptr) madvise(bytes, rounded, MADV_HUGEPAGE);
    return bytes;
}

namespace {

constexpr uintptr_t PAGE = 4096;

}  // namespace

void advise_huge_pages(void *bytes, size_t size) {
    const uintptr_t first = (reinterpret_cast<uintptr_t>(bytes) + PAGE - 1) & ~(PAGE - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(PAGE - 1);
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

size_t release_read_pages(void *bytes, size_t size) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t first = (start + PAGE - 1) & ~(PAGE - 1);
    const uintptr_t last = (start + size) & ~(PAGE - 1);
    if (last <= first || madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED) != 0) return 0;
    // Counted from start, not first: start 4100 and size 10000 give first 8192, last 12288 and a
    // result of 8188.
    return size_t(last - start);
}
