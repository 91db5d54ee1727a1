// An output file that is the process's own standard output: the records go there alone.
//
// `intline fw.bin /dev/stdout | objcopy ...` names standard output as the output file. The
// report lines (banner, progress, warnings, errors) would land among the records and break the
// reader, so every program that writes an output file moves its report to standard error as
// soon as it knows the output file is its standard output, and writes the records alone there.
#pragma once

#include <string>

// True when `path` names the file open on descriptor 1: the same device and inode, whether it
// is reached as /dev/stdout, /dev/fd/1 or the name of the pipe, FIFO, device or regular file
// that standard output is redirected to. False when either cannot be examined (a file that does
// not exist, descriptor 1 closed, an empty path).
bool is_standard_output(const char *path);

// Called once, as soon as the output file `path` is known and before anything is written to it.
// When `path` is standard output (above), keeps that file on a new descriptor for the output and
// points descriptor 1 at standard error's file: from then on every report line goes to standard
// error, including those still waiting in stdout's buffer. (A terminal's line-buffered report
// has already shown its finished lines there.) Returns true when it moved the report; false,
// with nothing changed, when `path` is not standard output or no descriptor is free.
bool move_report_off_output(const char *path);

// The name under which to open the output `path`: after move_report_off_output moved the report
// off this same `path`, a name of the kept descriptor ("/proc/self/fd/<n>"), since /dev/stdout
// now leads to standard error; `path` itself in every other case. atomic_output_open opens
// every output through it.
std::string output_open_name(const char *path);
