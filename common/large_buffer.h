// Large buffers that fill quickly: memory first touched page by page costs a fault per 4 KiB
// page, which for an image-sized buffer takes longer than the work done on it. Huge pages take
// one fault per 2 MiB. Both functions only hint: where huge pages are off, a run is slower, not
// different.
#pragma once

#include <cstddef>

inline constexpr size_t HUGE_PAGE_SIZE = size_t{2} << 20;

// Returns a buffer of at least `size` bytes, to be released with free(), or null when the memory
// cannot be had. Below HUGE_PAGE_SIZE this is malloc(size); from there on the buffer starts on a
// huge-page boundary, its size is rounded up to whole huge pages, and it is offered for huge
// pages. The bytes are not initialised.
void *allocate_large_buffer(size_t size);

// Offers the whole 4 KiB pages inside [`bytes`, `bytes` + `size`) for huge pages: memory the
// caller has reserved but not yet touched (the unused capacity of a vector, say). Pages the
// range only partly covers are left alone.
void advise_huge_pages(void *bytes, size_t size);
