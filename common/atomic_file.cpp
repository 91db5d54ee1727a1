/*
 * Wraps an atomic output record in an object that throws when opening fails and afterwards keeps
 * the first error met. open() has to succeed before write(), flush() or write_at(), which use the
 * stream unchecked.
 */
#include "atomic_file.h"

#include "file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

AtomicFile::AtomicFile(const std::string &path) : path_(path) {}

AtomicFile::~AtomicFile() { atomic_output_discard(&out_); }

void AtomicFile::open() {
    if (out_.stream != nullptr) return;
    int err = atomic_output_open(&out_, path_.c_str());
    if (err != 0) throw FileException(path_.c_str(), strerror(err));
    written_ = 0;
    error_ = 0;
}

size_t AtomicFile::write(const void *buffer, size_t item_size, size_t item_count) {
    errno = 0;
    size_t items = fwrite(buffer, item_size, item_count, out_.stream);
    written_ += static_cast<long long>(items * item_size);
    // A short fwrite may leave errno at the zero set above, so EIO stands in.
    if (items != item_count && error_ == 0) error_ = errno != 0 ? errno : EIO;
    return items;
}

int AtomicFile::flush() {
    errno = 0;
    if (fflush(out_.stream) != 0 || ferror(out_.stream)) {
        if (error_ == 0) error_ = errno != 0 ? errno : EIO;
        return error_;
    }
    return 0;
}

int AtomicFile::write_at(const void *bytes, size_t size, long long offset) {
    // Bytes still buffered would otherwise reach the file after this write and could cover it.
    // pwrite64 leaves the descriptor's offset alone, so the stream goes on where it was.
    if (const int err = flush()) return err;
    const uint8_t *at = static_cast<const uint8_t *>(bytes);
    while (size > 0) {
        const ssize_t done = pwrite64(fileno(out_.stream), at, size, offset);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (error_ == 0) error_ = done < 0 ? errno : EIO;
            return error_;
        }
        at += done;
        size -= size_t(done);
        offset += done;
    }
    return 0;
}

int AtomicFile::commit() {
    const int err = atomic_output_commit(&out_);
    if (error_ == 0) error_ = err;
    return err;
}
