// What can be known about a run's files before the work starts, so that a run that cannot end
// well fails at once, with nothing read, parsed or written yet:
//  - "-" as the output names standard output (input_stream.h has "-" as an input);
//  - the output must not be any input of the run: the same file, by device and inode, through
//    any link or path spelling, "-" included;
//  - the output's folder must exist and be a folder, and the output must not be a folder;
//  - every input must be openable.
// The checks give the same errno values as the late failure they stand in for, so that each
// program reports them with the message it gives that failure.
//
// Procedural, with errno-valued results; the object-style programs use the throwing forms in
// file.h.
#pragma once

#include <string>

// The path under which to open the output word `word`: "/dev/stdout" for "-", `word` itself
// otherwise. Call it where the option is read, so that everything after (the report moved to
// standard error, the output written) sees standard output.
const char *output_file_path(const char *word);

// Whether writing the output `output` would overwrite the input `input` ("-": standard input):
// `output` names an existing regular file that is `input`'s file. False whenever either cannot
// be examined, and for special files (/dev/null), which writing does not replace.
bool output_is_input(const std::string &output, const std::string &input);

// Whether the output `path` can be created or replaced, as far as opening it will need: 0, or
// ENOENT / ENOTDIR when its folder is missing or is not a folder, EISDIR when `path` is a
// folder, or the error of examining them (EACCES). Standard output, an existing file and a
// dangling link give 0: opening them decides.
int output_check_place(const char *path);

// Whether the input `path` can be opened for reading: 0, or the error open(2) would give
// (ENOENT, EACCES, ...), or EISDIR for a folder. A regular file is opened and closed again; a
// FIFO or a device is only examined, as opening one can consume or block (a FIFO's writer
// would see its reader come and go). "-" gives 0.
int input_check_openable(const char *path);
