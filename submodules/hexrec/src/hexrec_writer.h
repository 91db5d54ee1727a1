// What the Intel HEX writer (ihex.h) and the S-record writer (srec.h) share: the bytes to write and
// where they go, how long a data record may be, which fill bytes to skip, the start address, and
// the counts of what was written. ihex_writer and srec_writer are this record plus their format
// and what their own records need, so a caller that sets these fields serves both.
#pragma once

#include <cstdint>

// hexrec_writer_init, and each format's own init, give every field the value in brackets.
struct hexrec_writer {
    uint8_t record_length;    // [32] most data bytes in one data record; MUST be at least 1 and at
                              // most the format's limit (ihex.h, srec.h)
    bool start_pending;       // [false] a start address record is still to be written
    uint32_t start_address;   // [0] the start address for that record
    bool optimize;            // [true] skip runs of optimize_value where a data record would begin
    uint8_t optimize_value;   // [0xFF] the fill byte that is skipped
    const uint8_t *data;      // [null] next input byte to write; the caller owns the bytes
    uint32_t address;         // [0] output address of the byte at `data`
    uint32_t remaining;       // [0] input bytes left to write from `data` on
    uint32_t records;         // [0] lines written so far, every type
    uint32_t data_bytes;      // [0] bytes written in data records (skipped fill not counted)
};

// Gives every field of `writer` its initial value (in brackets above). Note that optimize starts
// on: a caller that wants every byte written clears it.
void hexrec_writer_init(hexrec_writer *writer);
