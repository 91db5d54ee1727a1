// How the Intel HEX and S-record writers move through their data (internal): fill skipping, and
// the length and bookkeeping of a data record.
#pragma once

#include <cstdint>

#include "hexrec_result.h"
#include "hexrec_writer.h"

namespace hexrec_internal {

// When `optimize` is set, steps `writer` over the run of optimize_value bytes at `data`, where a
// record would begin; never past the last remaining byte.
inline void skip_fill(hexrec_writer *writer) {
    if (!writer->optimize) return;
    while (writer->remaining > 0 && *writer->data == writer->optimize_value) {
        ++writer->data;
        ++writer->address;
        --writer->remaining;
    }
}

// The data bytes of the next data record: what remains, at most record_length.
inline uint32_t data_record_length(const hexrec_writer *writer) {
    return writer->remaining < writer->record_length ? writer->remaining : writer->record_length;
}

// Counts a data record of `n` bytes just written and steps past its bytes. Returns HEXREC_OK.
inline int data_record_written(hexrec_writer *writer, uint32_t n) {
    writer->data_bytes += n;
    ++writer->records;
    writer->data += n;
    writer->address += n;
    writer->remaining -= n;
    return HEXREC_OK;
}

}  // namespace hexrec_internal
