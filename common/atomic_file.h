// Atomic output files for the programs that report errors as exceptions: an object-style
// wrapper over the `atomic_output` record (atomic_output.h, which states what an atomic output
// guarantees). Part of the `common` target, which has FileException. The destructor
// discards an output that was not committed, so an exception anywhere between open and
// commit leaves no partial file.
#pragma once

#include "atomic_output.h"

#include <cstddef>
#include <cstdio>
#include <string>

class AtomicFile {
public:
    // Stores the target name exactly as the user gave it (for messages); opens nothing.
    explicit AtomicFile(const std::string &path);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Opens the output; failure throws FileException(path, strerror(errno)).
    void open();
    // fwrite to the open output; returns the count of whole items written, like File::write.
    // A short count records the system's reason for error().
    size_t write(const void *buffer, size_t item_size, size_t item_count);
    // Flushes what is buffered to the file. Returns 0 or an errno value, recorded for error()
    // like a failed write: a write error found here leaves the output to be discarded.
    int flush();
    // Writes `size` bytes at byte `offset` of the output, over bytes written before (a header
    // completed last), after flushing what is buffered; write() goes on where it was, and size()
    // does not change. Only for an output that is not special(). Returns 0 or an errno value,
    // recorded for error() like a failed write.
    int write_at(const void *bytes, size_t size, long long offset);
    // Commits the output. Returns 0 or an errno value (see atomic_output_commit), which
    // error() also gives afterwards; the caller reports a failure with its own message.
    int commit();
    // The errno value of the first failed write or commit (EIO when the system gave none),
    // or 0: the reason a caller shows beside its own message.
    int error() const { return error_; }
    // Number of bytes written so far.
    long long size() const { return written_; }
    const std::string &path() const { return path_; }
    FILE *stream() const { return out_.stream; }
    // Whether the open output is a special file (a device, a FIFO) written directly: no file
    // is put in place, and nothing can lie beside it.
    bool special() const { return out_.kind == ATOMIC_OUTPUT_SPECIAL; }

private:
    std::string path_;
    atomic_output out_{};
    long long written_ = 0;
    int error_ = 0;
};
