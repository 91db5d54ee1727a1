/*
 * Ties a converter's output stream to the atomic output calls, with each failure reported through
 * the converter's fatal error.
 */
#include "converter_output.h"

#include "converter_program.h"

#include <cstdarg>

void converter_open_output(converter_output *output, const char *path) {
    if (atomic_output_open(&output->file, path) != 0)
        converter_fatal_error("cannot open output file: '%s'", path);
    // Must come before the first write; the buffer belongs to `output`, which therefore has to
    // outlive the stream.
    setvbuf(output->file.stream, output->buffer, _IOFBF, sizeof output->buffer);
}

void converter_output_fail(converter_output *output, const char *format, ...) {
    atomic_output_discard(&output->file);
    va_list args;
    va_start(args, format);
    converter_fatal_error_v(format, args);
}

void converter_commit_output(converter_output *output) {
    if (atomic_output_commit(&output->file) != 0)
        converter_fatal_error("cannot write to the output file");
}
