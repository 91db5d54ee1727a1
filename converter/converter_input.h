// The input file of a converter run: checked against the settings, then the selected stretch
// read one block at a time, so that a run holds at most one block of it whatever the file's size
// (converter_stream.h hands the blocks to the record writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct converter_settings;
struct converter_output;

// Bytes of the stretch held at a time: the block a run reads into and writes its records from.
inline constexpr size_t CONVERTER_BLOCK_SIZE = size_t{1} << 20;
// The least block size that still makes progress: more than the longest record (255 bytes),
// since up to a record's bytes less one are carried from one block into the next.
inline constexpr size_t CONVERTER_MIN_BLOCK_SIZE = 256;

struct converter_input {
    FILE *stream;         // open from converter_open_input until the last block is read
    uint64_t file_size;   // bytes in the file
    uint64_t data_size;   // bytes to convert: the size limit, or less where the file ends first
    uint64_t unread;      // bytes of the stretch not read yet; data_size after opening
    size_t block_size;    // CONVERTER_BLOCK_SIZE after opening; a test may set a smaller one, not
                          // below CONVERTER_MIN_BLOCK_SIZE, before the first read
    uint8_t *block;       // the block, malloc'ed by the first read; null before it and after
                          // converter_release_input
};

// Checks the run's files before any work, then opens the input file for binary reading
// (input_stream.h: "-" is standard input; a pipe or FIFO is read to its end first), measures it
// and seeks to the input address. Fatal errors, in this order: "the output file must not be the
// input file: '%s'" (the same file by any name, run_files.h); "cannot open input file: '%s'"
// (missing, unreadable, a directory) and "cannot open output file: '%s'" (its folder missing or
// not a folder, or a directory), each after the system's reason on a detail line "\n  <reason>";
// "IO error on input file" (the file cannot be measured or sought); "input file is empty";
// "input address is higher than the size of the input file" (also when equal to the size). On
// return `data_size` is the smaller of the size limit and the bytes from the input address to
// the end of the file, counted in 64 bits, so at least 1 unless the size limit is 0. Without
// --size that may pass 4 GiB; the caller's range check (converter_select_format) then refuses
// it. One size passes that check yet cannot be written, exactly 4 GiB from output address 0, since the record
// writers take at most 4 GiB - 1 bytes: it is refused here with the range error "current format
// does not support the binary file address range", after a detail line that says why.
void converter_open_input(const converter_settings *settings, converter_input *input);

// Reads the next bytes of the stretch into the block: first moves the `kept` bytes at `keep`
// (bytes of the block not yet written, or null with 0) to the block's start, then reads after
// them as many as the block holds, or as are left. Returns the bytes now at the block's start,
// kept ones included. The caller must keep fewer than block_size bytes; at least one is read.
//
// The first call allocates the block (block_size bytes, or data_size when that is less) and
// flushes standard output: the report may share the output's file (/dev/stdout with 2>&1), and
// what it printed so far must come before the first output line. The call that reads the last byte prints "\n\nRead %llu bytes from the input
// file" (the data size), flushes standard output again and closes the input. The output is
// already open; a failure discards it (converter_output_fail) with the fatal error "cannot
// allocate memory" or "cannot read the input file" (also for a data size of 0, where there is
// nothing to convert, and for a file that ends early because it shrank while it was read).
uint32_t converter_read_block(converter_input *input, converter_output *output, const uint8_t *keep,
                              uint32_t kept);

// Frees the block. The input itself is closed by the last read.
void converter_release_input(converter_input *input);
