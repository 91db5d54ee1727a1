#include "input_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t COPY_PIECE = size_t{1} << 16;

const char *temp_folder() {
    const char *folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] == '/' ? folder : "/tmp";
}

// Reads up to `count` bytes, retrying after a signal. -1 with errno on failure.
ssize_t read_some(int fd, uint8_t *buffer, size_t count) {
    ssize_t got;
    do got = read(fd, buffer, count);
    while (got < 0 && errno == EINTR);
    return got;
}

// Writes all `count` bytes. False with errno on failure.
bool write_all(int fd, const uint8_t *buffer, size_t count) {
    while (count > 0) {
        const ssize_t put = write(fd, buffer, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        buffer += put;
        count -= size_t(put);
    }
    return true;
}

// Copies from `from` to `to` until `from` ends or `limit` bytes are copied. Returns the bytes
// copied, or -1 with errno.
int64_t copy(int from, int to, uint64_t limit) {
    static uint8_t piece[COPY_PIECE];
    uint64_t copied = 0;
    while (copied < limit) {
        const size_t wanted = limit - copied < COPY_PIECE ? size_t(limit - copied) : COPY_PIECE;
        const ssize_t got = read_some(from, piece, wanted);
        if (got < 0) return -1;
        if (got == 0) break;
        if (!write_all(to, piece, size_t(got))) return -1;
        copied += uint64_t(got);
    }
    return int64_t(copied);
}

// Closes `fd` keeping errno; returns -1 for the caller's error path.
int close_failed(int fd) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
}

// Reads `source` to its end into an unnamed file: memory first, the temporary folder past
// INPUT_MEMORY_LIMIT. Returns that file's descriptor at offset 0, or -1 with errno.
int spool(int source) {
    const int memory = memfd_create("fwtools-input", MFD_CLOEXEC);
    if (memory < 0) return -1;
    if (copy(source, memory, INPUT_MEMORY_LIMIT) < 0) return close_failed(memory);
    uint8_t probe;
    const ssize_t more = read_some(source, &probe, 1);
    if (more < 0) return close_failed(memory);
    if (more == 0) return lseek(memory, 0, SEEK_SET) == 0 ? memory : close_failed(memory);

    // Longer than memory may hold: everything moves to the disk, the memory copy is dropped.
    const int disk = open(temp_folder(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (disk < 0) return close_failed(memory);
    const bool moved = lseek(memory, 0, SEEK_SET) == 0 &&
                       copy(memory, disk, INPUT_MEMORY_LIMIT) == int64_t(INPUT_MEMORY_LIMIT);
    if (!moved) {
        if (errno == 0) errno = EIO;
        close_failed(memory);
        return close_failed(disk);
    }
    close(memory);
    if (!write_all(disk, &probe, 1) || copy(source, disk, UINT64_MAX) < 0 ||
        lseek(disk, 0, SEEK_SET) != 0)
        return close_failed(disk);
    return disk;
}

// A descriptor of the input `path`, ready to be read from its start: the file itself, or its
// spooled copy. -1 with errno.
int open_measurable(const char *path) {
    const int fd = is_standard_stream_word(path) ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)
                                                 : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat64 status;
    if (fstat64(fd, &status) != 0) return close_failed(fd);
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return close_failed(fd);
    }
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return fd;
    errno = 0;
    const int copy_fd = spool(fd);
    if (copy_fd < 0) {
        if (errno == 0) errno = EIO;
        return close_failed(fd);
    }
    close(fd);
    return copy_fd;
}

}  // namespace

bool is_standard_stream_word(const char *path) {
    return std::strcmp(path, STANDARD_STREAM_WORD) == 0;
}

FILE *input_stream_open(const char *path) {
    const int fd = open_measurable(path);
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr) close_failed(fd);
    return stream;
}
