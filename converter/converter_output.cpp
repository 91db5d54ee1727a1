/*
 * Ties the atomic output to the converters' fatal errors: a failed open, write or commit prints
 * the system's reason and ends the run, and a failure between open and commit discards the output
 * first.
 */
#include "converter_output.h"

#include "converter_program.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "common/printable_name.h"

namespace {

// The system's reason for a failure, on a detail line right before the error line.
void print_reason(int error_number) { printf("\n  %s", strerror(error_number)); }

}  // namespace

void converter_open_output(converter_output *output, const char *path) {
    if (int err = atomic_output_open(&output->file, path)) {
        print_reason(err);
        converter_fatal_error("cannot open output file: '%s'", printable_name(path).c_str());
    }
    // setvbuf must come before any other operation on the stream, and the buffer must stay in
    // place until the stream is closed.
    setvbuf(output->file.stream, output->buffer, _IOFBF, sizeof output->buffer);
}

void converter_output_write_failed(converter_output *output) {
    // The reason is printed before the discard, whose own calls could change errno.
    print_reason(errno != 0 ? errno : EIO);
    converter_output_fail(output, "cannot write to the output file");
}

void converter_output_fail(converter_output *output, const char *format, ...) {
    atomic_output_discard(&output->file);
    va_list args;
    va_start(args, format);
    converter_fatal_error_v(format, args);
}

void converter_commit_output(converter_output *output) {
    if (int err = atomic_output_commit(&output->file)) {
        print_reason(err);
        converter_fatal_error("cannot write to the output file");
    }
}
