// The data records of a converter run, written block by block: the input stretch is read one
// block at a time (converter_input.h) and handed to the record writer, which takes a buffer and
// carries its counts and address state from one buffer to the next.
//
// The lines are exactly those of one writer call sequence over the whole stretch at once. A
// writer given a block cuts a record short at the block's end, and skips fill only up to it; so
// while more input follows, a record is started only when a whole record's bytes stand after
// the fill run the writer would skip first. Otherwise the writer skips that run, the bytes after
// it (fewer than a record) move to the start of the next block, and the next block is read
// after them.
#pragma once

#include <cstdint>

#include "common/progress.h"
#include "converter_input.h"
#include "converter_output.h"

// The bytes at the writer's next input byte that its next call skips first: the run of
// optimize_value bytes there when `optimize` is set (up to the end of the data), else none.
template <typename Writer>
uint32_t converter_fill_run(const Writer *writer) {
    uint32_t run = 0;
    if (writer->optimize)
        while (run < writer->remaining && writer->data[run] == writer->optimize_value) ++run;
    return run;
}

// Reads the whole stretch of `input` and writes, through `write_line` (srec_write_line or
// ihex_write_line) and `line` (a buffer of the writer's line size), every line that comes before
// the last block's: on return the last block is read, `writer` points at its bytes still to be
// written, and the caller goes on with `finish` true as over a whole buffer. The writer is
// configured (converter_configure_writer) with no data: it gets its data here. Reading and
// writing failures end the run as converter_read_block and converter_write_line say.
template <typename Writer>
void converter_stream_records(converter_input *input, converter_output *output, Writer *writer,
                              int (*write_line)(Writer *, char *, bool), char *line) {
    const ProgressStep progress("Converting", input->data_size);
    for (;;) {
        progress_update(input->data_size - input->unread);
        writer->remaining = converter_read_block(input, output, writer->data, writer->remaining);
        writer->data = input->block;
        if (input->unread == 0) return;
        uint32_t fill;
        while (writer->remaining - (fill = converter_fill_run(writer)) >= writer->record_length) {
            write_line(writer, line, false);  // a line, since data remains
            converter_write_line(output, line);
        }
        // Given the fill run alone, the writer skips it and, with no data left and `finish`
        // false, writes nothing; the bytes after the run are kept for the next block.
        const uint32_t rest = writer->remaining - fill;
        writer->remaining = fill;
        write_line(writer, line, false);
        writer->remaining = rest;
    }
}
