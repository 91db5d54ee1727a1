/*
 * Puts a shared writer record into its starting state: no data, zero counts, and 0xFF fill
 * skipping on.
 */
#include "hexrec_writer.h"

void hexrec_writer_init(hexrec_writer *writer) {
    writer->record_length = 32;
    writer->start_pending = false;
    writer->start_address = 0;
    writer->optimize = true;
    writer->optimize_value = 0xFF;
    writer->data = nullptr;
    writer->address = 0;
    writer->remaining = 0;
    writer->records = 0;
    writer->data_bytes = 0;
}
