/*
 * Wraps one stdio stream so that failures surface as FileException with the path and the system's
 * error text. open or open_input sets stream_, the other operations use it, and a null stream_
 * means closed. Failing members go through fail, which reads errno, so nothing that could change
 * errno may come between the failure and that call.
 */
#include "file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "input_stream.h"
#include "run_files.h"

FileException::FileException(const char *file_name, const char *message)
    : message_(message), file_name_(file_name) {}

void check_input_file(const std::string &path) {
    if (const int err = input_check_openable(path.c_str()))
        throw FileException(path.c_str(), std::strerror(err));
}

void check_output_place(const std::string &path) {
    if (const int err = output_check_place(path.c_str()))
        throw FileException(path.c_str(), std::strerror(err));
}

File::~File() {
    if (stream_ != nullptr) std::fclose(stream_);
}

void File::fail() const {
    throw FileException(path_.c_str(), std::strerror(errno));
}

void File::open() {
    if (stream_ != nullptr) return;
    // "-" read is standard input, through a name of its own so that closing keeps descriptor 0.
    const bool standard_input = is_standard_stream_word(path_.c_str()) && mode_[0] == 'r';
    stream_ = fopen64(standard_input ? "/dev/stdin" : path_.c_str(), mode_.c_str());
    if (stream_ == nullptr) fail();
    struct stat64 status;
    if (fstat64(fileno(stream_), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(stream_);
        stream_ = nullptr;
        // Set after fclose, which may change errno, and right before fail reads it; the successful
        // fstat64 left no error to report.
        errno = EISDIR;
        fail();
    }
}

void File::open_input() {
    if (stream_ != nullptr) return;
    stream_ = input_stream_open(path_.c_str());
    if (stream_ == nullptr) fail();
}

void File::disable_buffering() {
    if (stream_ != nullptr) std::setvbuf(stream_, nullptr, _IONBF, 0);
}

void File::close() {
    if (stream_ == nullptr) return;
    const int result = std::fclose(stream_);
    // Cleared before fail can throw: fclose ends the stream even when it reports an error, and the
    // destructor would otherwise close it a second time.
    stream_ = nullptr;
    if (result < 0) fail();
}

int64_t File::size() {
    const off64_t position = ftello64(stream_);
    if (position < 0 || fseeko64(stream_, 0, SEEK_END) < 0) fail();
    // With the position at 10 in a 100-byte file, the seek above moves to 100, this reads 100 and
    // the next line goes back to 10.
    const off64_t end = ftello64(stream_);
    if (end < 0 || fseeko64(stream_, position, SEEK_SET) < 0) fail();
    return end;
}

bool File::is_seekable() {
    // errno counts only when ftello64 failed, since after a success it may still hold an old
    // ESPIPE.
    return ftello64(stream_) >= 0 || errno != ESPIPE;
}

int File::descriptor() const { return fileno(stream_); }

bool File::has_error() const {
    return std::ferror(stream_) != 0;
}

size_t File::read(void *buffer, size_t item_size, size_t item_count) {
    return std::fread(buffer, item_size, item_count, stream_);
}

size_t File::write(const void *buffer, size_t item_size, size_t item_count) {
    return std::fwrite(buffer, item_size, item_count, stream_);
}

void File::seek(int64_t offset) {
    if (fseeko64(stream_, offset, SEEK_SET) < 0) fail();
}

void File::rewind() {
    seek(0);
}

int File::seek_current() {
    if (fseeko64(stream_, 0, SEEK_CUR) < 0) fail();
    return 0;
}

char *File::read_line(char *buffer, int capacity) {
    char *line = std::fgets(buffer, capacity, stream_);
    // fgets gives null both at the end of the file and on a read error; the stream's error flag
    // tells them apart.
    if (line == nullptr && std::ferror(stream_)) fail();
    return line;
}

