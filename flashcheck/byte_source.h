// Where the readers take the bytes of the file they check: a buffer in memory (the tests, the
// fuzz targets) or the input file itself, read a block at a time, so that checking a file needs
// a few MiB of memory whatever its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/file.h"

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The file's size in bytes.
    uint64_t size() const { return size_; }
    // Copies the `count` bytes at `offset` to `out`; offset + count must not pass size().
    // Reading on from where the last read ended is the fast path. A file that yields fewer
    // bytes than asked (it shrank, or a read failed) throws std::runtime_error
    // "cannot read the input file ('%s')".
    virtual void read(uint64_t offset, uint8_t *out, size_t count) = 0;

protected:
    explicit ByteSource(uint64_t size) : size_(size) {}

private:
    uint64_t size_;
};

// A buffer that the caller owns and keeps alive while the source is used.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : ByteSource(bytes.size()), bytes_(bytes) {}
    void read(uint64_t offset, uint8_t *out, size_t count) override;

private:
    std::span<const uint8_t> bytes_;
};

// An open file of `size` bytes (measured by the caller), which the caller keeps open.
class FileSource final : public ByteSource {
public:
    FileSource(File &file, uint64_t size) : ByteSource(size), file_(file) {}
    void read(uint64_t offset, uint8_t *out, size_t count) override;

private:
    File &file_;
    uint64_t position_ = 0;  // where the stream stands
};
