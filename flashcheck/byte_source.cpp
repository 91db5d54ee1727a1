/*
 * Copies requested stretches out of a memory buffer or an open file; the file source tracks the
 * stream position so that consecutive reads need no seek.
 */
#include "byte_source.h"

#undef NDEBUG
#include <cassert>
#include <cstring>

#include "common/printable_name.h"
#include "common/progress.h"
#include "common/raise_error.h"

void MemorySource::read(uint64_t offset, uint8_t *out, size_t count) {
    // Subtracting after the first test keeps a huge offset plus count from wrapping round and
    // passing.
    assert(offset <= size() && count <= size() - offset);
    if (count != 0) std::memcpy(out, bytes_.data() + offset, count);
}

void FileSource::read(uint64_t offset, uint8_t *out, size_t count) {
    assert(offset <= size() && count <= size() - offset);
    if (count == 0) return;
    if (offset != position_) {
        file_.seek(static_cast<int64_t>(offset));
        position_ = offset;
    }
    if (file_.read(out, count, 1) != 1)
        raise_error("cannot read the input file ('%s')", printable_name(file_.path()).c_str());
    position_ += count;
    progress_update(position_);  // the checks read the input in steps of at most a few MiB
}
