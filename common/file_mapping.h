// FileMapping: the bytes of a file as a read-only memory mapping, for code that must read a file
// whole more than once (an Ed25519 signature hashes the message twice) without holding a copy
// of it: the kernel pages the bytes in and drops them again as it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FileMapping {
public:
    // Maps the first `length` bytes of the regular file open on `fd`, which may be open for
    // reading, writing or both: a descriptor that cannot be read (a write-only temporary
    // output) is opened again read-only through /proc/self/fd for the mapping. `fd` stays the
    // caller's and may be closed as soon as this returns. A length of 0 maps nothing and gives
    // an empty, valid range (mmap refuses empty mappings).
    //
    // `name` is the file's name for errors: FileException(name, strerror) when the descriptor
    // is not a regular file (EINVAL: a pipe or a device has no bytes to map), when `length`
    // runs past the end of the file (EINVAL), or when reopening or mapping fails.
    //
    // The mapping is private and read-only; if another process cuts the file short while it
    // is mapped, reading the lost pages raises SIGBUS, as with any mapped file.
    FileMapping(int fd, uint64_t length, const std::string &name);
    // Maps the whole regular file `path`; opening or measuring it failing throws FileException.
    explicit FileMapping(const std::string &path);
    ~FileMapping();
    FileMapping(const FileMapping &) = delete;
    FileMapping &operator=(const FileMapping &) = delete;

    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

private:
    void map(int fd, uint64_t length, const std::string &name);

    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    void *mapping_ = nullptr;  // what munmap releases; null for an empty range
};
