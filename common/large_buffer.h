// Large buffers that fill quickly, and large buffers that empty as they are read.
//
// Memory first touched page by page costs a fault per 4 KiB page, which for an image-sized
// buffer takes longer than the work done on it. Huge pages take one fault per 2 MiB. The first
// two functions only hint: where huge pages are off, a run is slower, not different.
//
// A buffer read once from front to back (a payload being compressed) need not stay resident
// behind the reader: release_read_pages hands those pages back, so that the buffer and what is
// made from it are not both whole in memory at once.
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

// Gives the whole 4 KiB pages inside [`bytes`, `bytes` + `size`) back to the system
// (MADV_DONTNEED): the memory stays allocated, to be released with free() as before, but holds
// no pages until touched again, and then reads as zero bytes. Only for bytes the caller will
// never read again. Returns how many bytes from `bytes` on lie before the first byte not given
// back (0 when no whole page fits): the caller's next call may start there. A failing madvise
// gives nothing back and changes nothing else.
size_t release_read_pages(void *bytes, size_t size);
