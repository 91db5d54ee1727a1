// The output file of a converter run, written through an atomic output (atomic_output.h): the
// lines go to a temporary file beside the target, which replaces the target only once the last
// line is written and the file is flushed and closed without error. Any failure on the way
// removes the temporary file and leaves an existing target as it was; an existing target that
// is not a regular file (/dev/stdout, /dev/null, a FIFO) is written directly.
#pragma once

#include "common/atomic_output.h"

#include <cstdio>

// Lines are short and many; a large stdio buffer keeps the write calls few.
enum { CONVERTER_OUTPUT_BUFFER_SIZE = 256 * 1024 };

struct converter_output {
    atomic_output file;
    char buffer[CONVERTER_OUTPUT_BUFFER_SIZE];  // the stream's stdio buffer, owned here
};

// Opens the output named `path`. Failure is the fatal error "cannot open output file: '%s'"
// (a missing folder, a directory, a target or folder without write permission), after the
// system's reason on a detail line "\n  <reason>", as for every failure of the output below.
void converter_open_output(converter_output *output, const char *path);

// Discards the output, then ends the run with the printf-style fatal error.
[[noreturn]] void converter_output_fail(converter_output *output, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The failure of a line write: discards the output, the fatal error below. Out of line, so
// that converter_write_line, called once per line, stays small.
[[noreturn]] void converter_output_write_failed(converter_output *output);

// Writes one NUL-terminated line with one fputs; a failure discards the output and is the fatal
// error "cannot write to the output file".
inline void converter_write_line(converter_output *output, const char *line) {
    if (fputs(line, output->file.stream) == EOF) converter_output_write_failed(output);
}

// Flushes, closes and puts the output in place. Failure (a full disk shows up here at the
// latest) is the fatal error "cannot write to the output file", with the temporary file removed.
void converter_commit_output(converter_output *output);
