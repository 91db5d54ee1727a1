// Atomic output files: write everything to a temporary file beside the target, then rename it
// over the target only once every byte is written, flushed and closed. A failed or abandoned
// write removes the temporary file and leaves an existing target exactly as it was.
//
// Rules:
//  - The temporary file lives in the target's folder (same file system, so rename is atomic)
//    and is named ".<target name>.XXXXXX".
//  - When the target already exists, the temporary file is fsync'ed before the rename, so that
//    not even a crash can lose the old content without the new being on disk. A replaced
//    target keeps its permission bits; a new target gets 0666 less the umask, like fopen.
//  - An existing target that is not a regular file (/dev/null, /dev/stdout, a FIFO, a device)
//    is opened and written directly: there is nothing to replace atomically.
//  - A symbolic link to a regular file is followed: the file it points to is replaced, the
//    link stays.
//  - An existing regular target that the caller may not write is refused with EACCES (or the
//    error access(2) gives), as a failed fopen of it would be.
//
// Two interfaces over one implementation: the procedural `atomic_output` record with
// errno-valued results for the converters, and the `AtomicFile` class that throws
// `FileException` for the object-style programs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

struct atomic_output {
    FILE *stream;         // where to write; null while nothing is open
    std::string target;   // the file finally written (a followed link's destination)
    std::string temp;     // the temporary file; empty when writing the target directly
    bool sync_before_rename;  // the target existed: fsync before renaming over it
};

// Opens `path` for binary writing as described above. Returns 0, or the errno value of the
// failing step (ENOENT for a missing folder, EACCES for a read-only target or folder, ...);
// on failure nothing is left behind and `out->stream` is null.
int atomic_output_open(atomic_output *out, const char *path);

// Flushes, syncs when replacing, closes and renames the temporary file over the target.
// Returns 0, or the errno value of the first failing step (ENOSPC for a full disk, ...); on
// failure the temporary file is removed and an existing target is untouched. Writing a
// special file directly, a failed flush or close is reported the same way. Either way the
// record is closed afterwards.
int atomic_output_commit(atomic_output *out);

// Abandons the output: closes the stream and removes the temporary file. Does nothing on a
// record that is already closed (after commit, or a second discard).
void atomic_output_discard(atomic_output *out);

// Object-style wrapper for the programs that report errors as exceptions (part of the `common`
// target, which has FileException; the converters use only the record above). The destructor
// discards an output that was not committed, so an exception anywhere between open and
// commit leaves no partial file.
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
    size_t write(const void *buffer, size_t item_size, size_t item_count);
    // Commits the output. Returns 0 or an errno value (see atomic_output_commit); the caller
    // reports a failure with its own message.
    int commit();
    // Number of bytes written so far.
    long long size() const { return written_; }
    const std::string &path() const { return path_; }
    FILE *stream() const { return out_.stream; }

private:
    std::string path_;
    atomic_output out_{};
    long long written_ = 0;
};
