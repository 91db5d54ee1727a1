// Fill skipping shared by the Intel HEX and S-record writers (internal).
#pragma once

namespace hexrec_internal {

// When `optimize` is set, steps `writer` over the run of optimize_value bytes at `data`, where a
// record would begin; never past the last remaining byte. Works on ihex_writer and srec_writer,
// which name these fields alike.
template <typename Writer>
void skip_fill(Writer *writer) {
    if (!writer->optimize) return;
    while (writer->remaining > 0 && *writer->data == writer->optimize_value) {
        ++writer->data;
        ++writer->address;
        --writer->remaining;
    }
}

}  // namespace hexrec_internal
