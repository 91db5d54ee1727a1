/*
 * Maps the start of a regular file read-only and holds it until the destructor unmaps it. Both
 * constructors end in map, which checks the file, reopens it when its descriptor cannot be read,
 * and sets the members. Descriptors opened here close on leaving their scope, also when fail
 * throws; the mapping outlives them.
 */
#include "file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file.h"

namespace {

// Closes a descriptor this file opened itself.
class OwnDescriptor {
public:
    explicit OwnDescriptor(int fd) : fd_(fd) {}
    ~OwnDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    OwnDescriptor(const OwnDescriptor &) = delete;
    OwnDescriptor &operator=(const OwnDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string &name, int error_number) {
    throw FileException(name.c_str(), std::strerror(error_number));
}

// Gives data() a non-null address for a length of 0; size() stays 0, so this byte is not part of
// the range.
const uint8_t EMPTY_RANGE[1] = {0};

}  // namespace

FileMapping::FileMapping(int fd, uint64_t length, const std::string &name) {
    map(fd, length, name);
}

FileMapping::FileMapping(const std::string &path) {
    // O_NONBLOCK: a FIFO given as the file is refused below instead of waiting for a writer.
    const OwnDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) fail(path, errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) fail(path, errno);
    if (S_ISDIR(st.st_mode)) fail(path, EISDIR);
    map(fd.get(), uint64_t(st.st_size), path);
}

FileMapping::~FileMapping() {
    if (mapping_ != nullptr) munmap(mapping_, size_);
}

void FileMapping::map(int fd, uint64_t length, const std::string &name) {
    struct stat st;
    if (fstat(fd, &st) != 0) fail(name, errno);
    // For a file of 100 bytes, a length of 100 passes and 101 fails.
    if (!S_ISREG(st.st_mode) || length > uint64_t(st.st_size)) fail(name, EINVAL);
    data_ = EMPTY_RANGE;
    if (length == 0) return;

    // mmap needs a descriptor open for reading; an output being written may be write-only.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) fail(name, errno);
    const bool readable = (flags & O_ACCMODE) != O_WRONLY;
    // Holds -1 when fd is readable, which its destructor skips, so the caller's descriptor is not
    // closed here.
    const OwnDescriptor reopened(
        readable ? -1 : open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
    if (!readable && reopened.get() < 0) fail(name, errno);

    void *mapping = mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE,
                         readable ? fd : reopened.get(), 0);
    if (mapping == MAP_FAILED) fail(name, errno);
    // No step after this one can throw. That matters because a constructor that throws does not
    // run the destructor, and the mapping would stay.
    mapping_ = mapping;
    data_ = static_cast<const uint8_t *>(mapping);
    size_ = size_t(length);
}
