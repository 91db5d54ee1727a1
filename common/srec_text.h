// An S-record text (a file read by offset, or text in memory), read on several threads at once
// with the exact outcome of read_s_record_section (srec_section.h), which reads it line by line:
// the same records in the same order, the same counts, and on a fault the one that reader meets
// first, at the same line. srec_section.h states the rules between lines; this returns what it
// found as a plain record, and read_s_record_text_section there turns it into the same errors.
//
// The text is cut into pieces and read on several threads by the engine of text_pieces.h, each
// piece with parsers of its own; the calling thread takes the finished pieces in file order and
// settles what crosses a cut:
//   - the record count record (S5, S6) must give the number of data records before it in the
//     file: a piece counts its own, and the calling thread adds those of the pieces before;
//   - a termination record (S7, S8, S9) ends the data, and a blank line after a record is
//     refused once a record follows it: a piece is read as if neither had come before it (and
//     a record had); where one had, or where a count record does not match, the calling thread
//     reads the piece again with the file's state, so that the fault is the one line-by-line
//     reading meets first;
//   - the byte-order mark of the lead-in is looked for at the start of the text alone.
#pragma once

#include <cstdint>

#include "common/text_pieces.h"
#include "submodules/hexrec/src/hexrec_parser.h"

// How the read ended.
enum class SrecTextEnd {
    complete,            // the text ended, every line accepted, at least one record read
    no_records,          // the text holds blank lines alone, or nothing
    bad_line,            // srec_parse_line refused line `line` with `error` and `fault`; for a
                         // header record (checked as an S1) fault.type is 0, naming the S0
    line_too_long,       // line `line` has TEXT_LONGEST_LINE + 1 or more characters
    nul_character,       // line `line` holds a NUL character
    empty_line,          // line `line` is blank, after a record, and a record follows it
    count_mismatch,      // line `line`, a record count record, gives `record_count`, while
                         // `data_records` data records come before it
    after_termination,   // line `line` is a record after the termination record
    past_address_space,  // the data record of line `line` has bytes past address FFFFFFFFh
    read_failed,         // the source could not read a piece
};

// What the read found. With complete, the counts of the whole text: `records` the lines read
// as records (header records included), `data_records` and `data_bytes` those of the data
// records, `terminated` whether a termination record came, `start_address` its address (0
// without one). Otherwise the counts are meaningless but for `data_records` with
// count_mismatch. `line` is 1-based, blank lines counted; `error` and `fault` are meaningful
// only with bad_line.
struct SrecTextResult {
    SrecTextEnd end = SrecTextEnd::complete;
    uint32_t line = 0;
    int error = 0;
    hexrec_fault fault{};
    uint32_t record_count = 0;
    uint32_t records = 0;
    uint32_t data_records = 0;
    uint32_t data_bytes = 0;
    bool terminated = false;
    uint32_t start_address = 0;
};

// Reads `text` (any bytes; lines end at LF, with or without CR before it, and a last line needs
// none) and hands every non-empty data record to `sink`, in file order, merged into runs. Stops
// at the first fault (the data of the lines before it may have been handed over), a failed
// read, or the end of the text. The sink's exceptions pass through; std::system_error when a
// thread cannot be started, std::bad_alloc.
SrecTextResult read_srec_text(const TextSource &text, HexRunSink &sink, const TextPieceOptions &options);
