// The input files of a run, opened so that every reader can measure and seek them, whatever
// they are: a regular file, standard input ("-"), a pipe, a FIFO or a terminal.
//
// The readers of this suite measure an input before they read it (to size buffers, refuse an
// input too large, find a trailer) and some read it twice. A pipe allows neither, so an input
// that cannot be sized or sought is first read to its end into an unnamed file, then handled
// like a regular file:
//  - up to INPUT_MEMORY_LIMIT bytes stay in memory (a memfd);
//  - a longer input moves to an unnamed temporary file (O_TMPFILE) in the temporary folder
//    ($TMPDIR when it names an absolute path, else /tmp), so that the memory a run needs stays
//    bounded. The file has no name at any time: nothing can be left behind, not even by
//    SIGKILL. A temporary folder that cannot hold an unnamed file fails the open.
// A regular file or a block device is opened as it is; a directory is refused (EISDIR).
//
// Procedural, with errno-valued results; the object-style programs reach it through File
// (file.h), which throws FileException.
#pragma once

#include <cstddef>
#include <cstdio>

// The word that names standard input where an input file is expected, and standard output
// where an output file is (run_files.h).
inline constexpr char STANDARD_STREAM_WORD[] = "-";

// Bytes of an input that cannot be sought that are held in memory; more go to the disk.
inline constexpr size_t INPUT_MEMORY_LIMIT = size_t{64} << 20;

// Whether `path` is the word "-", standard input as an input.
bool is_standard_stream_word(const char *path);

// Opens the input `path` ("-": standard input) for binary reading, at its start, as described
// above, with 64-bit offsets. Returns the stream, which the caller closes with fclose; or null
// with errno set: the error of opening (ENOENT, EACCES, ...), EISDIR for a directory, or the
// error of reading a pipe or of writing its copy (EIO, ENOSPC, EOPNOTSUPP for a temporary
// folder without unnamed files). Reading standard input takes a descriptor of its own, so
// descriptor 0 stays open. A pipe is read to its end before this returns.
FILE *input_stream_open(const char *path);
