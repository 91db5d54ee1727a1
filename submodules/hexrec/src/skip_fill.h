// Fill skipping shared by the Intel HEX and S-record writers (internal).
#pragma once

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

}  // namespace hexrec_internal
