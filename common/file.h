// File: a stdio stream with its name and open mode, opened in an explicit step, closed by its
// destructor. Every failing open, close, size, seek and line read throws a FileException
// naming the file; reads and writes return item counts that the caller checks itself (a whole
// block is one item, and any count but 1 is the caller's own error, raised with raise_error).
// No operation retries, logs or buffers beyond stdio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "shared_text.h"

// A failed file operation: the file's name exactly as given, and the system error text
// (strerror of errno at the moment of the failure).
class FileException : public std::exception {
public:
    // Copies both texts.
    FileException(const char *file_name, const char *message);

    const char *file_name() const noexcept { return file_name_.get(); }
    // The system error text alone, such as "No such file or directory".
    const char *what() const noexcept override { return message_.get(); }

private:
    SharedText message_;
    SharedText file_name_;
};

// Checks before the work (run_files.h), thrown as the FileException the late failure would give:
// FileException(path, strerror) when the input `path` cannot be opened (a folder: "Is a
// directory"), and when the output `path` cannot be placed (its folder missing or not a folder,
// or `path` a folder).
void check_input_file(const std::string &path);
void check_output_place(const std::string &path);

class File {
public:
    // A closed file with empty name and mode.
    File() = default;
    // A closed file with this name and fopen mode ("rb", "wb"); opens nothing.
    File(const char *path, const char *mode) : path_(path), mode_(mode) {}
    // Closes a stream still open, ignoring the result.
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Name and mode may be changed at any time; they take effect at the next open().
    void set_path(const char *path) { path_ = path; }
    void set_mode(const char *mode) { mode_ = mode; }
    const std::string &path() const { return path_; }
    bool is_open() const { return stream_ != nullptr; }

    // Opens the file with 64-bit offsets ("-" for reading: standard input). Does nothing when already open (no reopen, the
    // position stays). Throws FileException on failure. A directory is refused with EISDIR
    // ("Is a directory") in every mode: stdio opens one for reading, but no read of it can
    // succeed and its size is meaningless (ext4 reports 2^63 - 1).
    void open();
    // Opens the file as an input of the run (input_stream.h): "-" is standard input, and a pipe,
    // FIFO or terminal is read to its end first, so that size() and seek() work on every input.
    // Does nothing when already open. Throws FileException on failure, a directory included.
    // Not for key files: their bytes must never reach a temporary file (key_file.h).
    void open_input();
    // Turns stdio's buffer off, so that no copy of the bytes read is left in it (a key file's).
    // Call right after open(), before any read or write; later it does nothing.
    void disable_buffering();
    // Closes the stream; the file is closed afterwards even when closing reports an error,
    // which throws FileException. Does nothing when already closed.
    void close();

    // The operations below need an open file.

    // The file's size in bytes; the position is left where it was. Throws FileException when
    // the stream cannot report or change its position (a pipe, for one).
    int64_t size();
    // Whether the stream has positions, so that size() can measure it: false for a pipe, a FIFO
    // or a socket (ESPIPE). Any other failure to tell the position gives true, leaving size()
    // to report it. Never throws.
    bool is_seekable();
    // The stream's file descriptor (fileno), for reads by offset (pread) that leave the stream's
    // position alone. The File still owns it: it is closed with the stream. Never throws.
    int descriptor() const;
    // ferror: whether a read or write on the stream has failed. Never throws.
    bool has_error() const;
    // fread / fwrite: the count of whole items transferred. Never throws.
    size_t read(void *buffer, size_t item_size, size_t item_count);
    size_t write(const void *buffer, size_t item_size, size_t item_count);
    // Moves to `offset` bytes from the start. Throws FileException on failure.
    void seek(int64_t offset);
    // seek(0).
    void rewind();
    // Seeks by zero bytes from the current position (the switch between reading and writing
    // that stdio requires) and returns 0. Throws FileException on failure.
    int seek_current();
    // fgets: at most capacity - 1 characters, up to and including a newline, NUL-terminated.
    // Returns `buffer`, or null at the end of the file. A read error throws FileException.
    char *read_line(char *buffer, int capacity);

private:
    [[noreturn]] void fail() const;

    std::string path_;
    std::string mode_;
    FILE *stream_ = nullptr;
};
