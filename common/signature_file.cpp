/*
 * Names, reads and removes the signature file that lies beside an output. A missing file is an
 * ordinary result here, none or false; other failures throw FileException with the errno text.
 */
#include "signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file.h"

namespace {

[[noreturn]] void fail(const std::string &path, int error_number) {
    throw FileException(path.c_str(), std::strerror(error_number));
}

}  // namespace

std::string signature_path(const std::string &file) { return file + ".sig"; }

std::optional<std::vector<uint8_t>> read_signature_file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(path, errno);
    }
    // 65 bytes: a longer file fills them all and so can't pass for a 64-byte signature, while a
    // shorter one ends the loop at end of file.
    std::vector<uint8_t> bytes(SIGNATURE_SIZE + 1);
    size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t count = read(fd, bytes.data() + size, bytes.size() - size);
        if (count == 0) break;
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // Saved first, since close may change errno.
            const int error_number = errno;
            close(fd);
            fail(path, error_number);
        }
        size += size_t(count);
    }
    close(fd);
    bytes.resize(size);
    return bytes;
}

bool remove_stale_signature(const std::string &output) {
    const std::string path = signature_path(output);
    if (unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    fail(path, errno);
}
