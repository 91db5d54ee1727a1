// An Intel HEX text (a file read by offset, or text in memory), read on several threads at once
// with the exact outcome of reading it line by line with ihex_parse_line (ihex.h).
//
// The text is cut into pieces and read on several threads by the engine of text_pieces.h, each
// piece with a parser of its own; the calling thread takes the finished pieces in file order,
// settles what crosses a cut and hands the data to the caller's sink:
//   - an extended address record (02, 04) sets the base for the data lines after it, wherever
//     they fall: a piece reads the data before its first such record relative to a base of 0,
//     and the calling thread adds the base in force when the piece is taken;
//   - a start address record (03, 05) may stand anywhere; one in a piece taken after another
//     was found makes that piece be read again with the file's state, so that the fault is
//     the one line-by-line reading finds (a second start address, or something before it);
//   - the end-of-file record ends the data: what follows it is not handed over or reported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_pieces.h"
#include "submodules/hexrec/src/hexrec_parser.h"

// The text's source and the data's sink are the engine's (text_pieces.h).
using IhexTextSource = TextSource;
using IhexRunSink = HexRunSink;

// How the read ended.
enum class IhexTextEnd {
    end_record,          // the end-of-file record, line `line`
    no_end_record,       // the text ended without one; every line was accepted
    bad_line,            // ihex_parse_line refused line `line` with `error` and `fault`
    line_too_long,       // line `line` has IHEX_TEXT_LONGEST_LINE + 1 or more characters
    past_address_space,  // a data record would put bytes past address 0xFFFFFFFF
    read_failed,         // the source could not read a piece
};

inline constexpr size_t IHEX_TEXT_LONGEST_LINE = TEXT_LONGEST_LINE;

// What the read found. `records` counts the lines read up to the one that ended the read (that
// one included), as ihex_parser::records does; `data_bytes`, `start_found` and `start_address`
// are those of ihex_parser after the same lines. With past_address_space, the counts are
// meaningless, as with read_failed. `line` is 1-based; `error` and `fault` are meaningful only with bad_line.
struct IhexTextResult {
    IhexTextEnd end = IhexTextEnd::no_end_record;
    uint32_t line = 0;
    int error = 0;
    hexrec_fault fault{};
    uint32_t records = 0;
    uint32_t data_bytes = 0;
    bool start_found = false;
    uint32_t start_address = 0;
};

using IhexTextOptions = TextPieceOptions;

// Reads `text` (any bytes; lines end at LF, a CR before it is the reader's business, and a last
// line needs none) and hands every non-empty data record to `sink`, in file order, merged into
// runs. Stops at the first of: the end-of-file record, a refused line, a line too long, a
// record past the address space, a failed read, the end of the text. The sink's exceptions pass
// through; std::system_error when a thread cannot be started, std::bad_alloc.
IhexTextResult read_ihex_text(const IhexTextSource &text, IhexRunSink &sink, const IhexTextOptions &options);
