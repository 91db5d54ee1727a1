// The input file of a converter run: checked against the settings, then the selected stretch
// read whole into memory.
#pragma once

#include <cstdint>
#include <cstdio>

struct converter_settings;
struct converter_output;

struct converter_input {
    FILE *stream;         // open from converter_open_input until converter_read_input
    uint64_t file_size;   // bytes in the file
    uint64_t data_size;   // bytes to convert: the size limit, or less where the file ends first
};

// Opens the input file for binary reading, measures it and seeks to the input address. Fatal
// errors, in this order: "cannot open input file: '%s'", "IO error on input file" (the file
// cannot be measured or sought, as a pipe), "input file is empty", "input address is higher
// than the size of the input file" (also when equal to the size). On return `data_size` is
// the smaller of the size limit and the bytes from the input address to the end of the file,
// counted in 64 bits, so at least 1 unless the size limit is 0. Without --size that may pass
// 4 GiB; the caller's range check (converter_select_format) then refuses it. One size passes
// that check yet cannot be written, exactly 4 GiB from output address 0, since the record
// writers take at most 4 GiB - 1 bytes: it is refused here with the range error "current format
// does not support the binary file address range", after a detail line that says why.
void converter_open_input(const converter_settings *settings, converter_input *input);

// Reads the `data_size` bytes from the input address into a new malloc'ed buffer, prints
// "\n\nRead %llu bytes from the input file" and closes the input. The caller frees the buffer.
// The output is already open; a failure discards it (converter_output_fail) with the fatal
// error "cannot allocate memory" or "cannot read the input file" (also for a data size of 0,
// where there is nothing to convert).
uint8_t *converter_read_input(converter_input *input, converter_output *output);
