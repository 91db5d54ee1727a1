// Helpers shared by the fuzz targets: exact-size heap copies (so that AddressSanitizer sees a
// read one byte past what a parser was given), a check that stays on in every build, and a
// capture of standard output for targets whose code under test prints its messages.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {

// Aborts with the failed condition, whatever NDEBUG says: a failed check is a finding.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// A NUL-terminated copy of `size` bytes in a heap block of exactly size + 1 bytes.
inline std::unique_ptr<char[]> exact_string(const uint8_t *data, size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size > 0) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

// Hands each run of bytes between NUL bytes to `read` as an exact-size NUL-terminated heap
// copy, in order, until `read` returns false. An input that ends with a NUL ends with an empty
// line.
template <typename Read>
void for_each_line(const uint8_t *data, size_t size, Read read) {
    const uint8_t *at = data;
    const uint8_t *const end = data + size;
    while (at <= end) {
        const uint8_t *stop = static_cast<const uint8_t *>(std::memchr(at, '\0', size_t(end - at)));
        if (stop == nullptr) stop = end;
        const std::unique_ptr<char[]> line = exact_string(at, size_t(stop - at));
        at = stop + 1;
        if (!read(line.get())) return;
    }
}

// Splits `size` bytes at every `separator` into pieces (the separator dropped).
inline std::vector<std::string> split(const uint8_t *data, size_t size, char separator) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<char>(data[i]) == separator)
            pieces.emplace_back();
        else
            pieces.back().push_back(static_cast<char>(data[i]));
    }
    return pieces;
}

// Sends standard output into an in-memory file for the whole process; take() returns what was
// printed since the last call and empties it. libFuzzer reports on standard error, which stays.
class StdoutCapture {
public:
    StdoutCapture() {
        fd_ = memfd_create("fuzz-stdout", 0);
        if (fd_ < 0 || std::fflush(stdout) != 0 || dup2(fd_, STDOUT_FILENO) < 0) std::abort();
    }
    std::string take() {
        std::fflush(stdout);
        std::string text;
        char buffer[4096];
        ssize_t got;
        off_t at = 0;
        while ((got = pread(fd_, buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
            at += got;
        }
        if (ftruncate(fd_, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) std::abort();
        return text;
    }

private:
    int fd_ = -1;
};

inline bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}
inline bool ends_with(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace fuzz
