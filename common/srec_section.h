// Reading an S-record file as an input section: its data records' bytes at their addresses,
// handed to a SectionSink, with the checks a firmware packer needs. The lines are read with the
// S-record reader of the hex record library (submodules/hexrec/src/srec.h); this adds the walk
// over the file and the rules between lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "file.h"
#include "section_sink.h"
#include "text_pieces.h"

// The buffer a file is cut into lines in: a line must fit with its terminating NUL, so it has at
// most 4095 characters (a valid S-record has at most 518 with CR LF), as in the reader in pieces
// (text_pieces.h).
inline constexpr size_t SREC_LINE_BUFFER = TEXT_LONGEST_LINE + 1;

// What a file held, for the report lines.
struct SRecordSection {
    uint32_t records = 0;        // lines read as records, header records (S0) included
    uint32_t data_bytes = 0;     // bytes of the data records (S1, S2, S3)
    bool terminated = false;     // a termination record (S7, S8, S9) ended the data
    uint32_t start_address = 0;  // the address it carries; 0 when none came
};

// Reads the S-record file open as `file` (the caller opened it, in mode "rb", and keeps it open)
// from its start, in pieces of at most SREC_LINE_BUFFER bytes, and hands every data record's
// bytes to `sink` in file order (records of length 0 hand nothing). Prints nothing.
//
// The file:
//   - may begin with a UTF-8 byte-order mark and blank lines (input_kind.h, text_lead_in), and
//     end with blank lines; a blank line between records is refused as an empty line;
//   - has lines ended by LF, with or without CR before it; the last line needs none;
//   - S0 header records are checked (as a data record at a 16-bit address) and their content is
//     not used; S1, S2 and S3 data records go to the sink at the address they carry;
//   - an S5 or S6 record count record must give the number of data records before it;
//   - an S7, S8 or S9 termination record ends the data: after it only blank lines may follow.
//     A file without one is complete too (the suite's converters write one only when asked);
//     SRecordSection::terminated tells which.
//
// Errors, thrown as ErrorWithReason (raise_error.h): what() is the fixed text, reason() the
// detail "Line %u: %s" with the line's number in the file (from 1, blank lines counted) and the
// fault in words (hex_line_fault.h, or the words below), which the error frame prints on a line
// of its own right before the error:
//   "cannot read input HEX file ('%s')" with the file name, for a line the record reader refuses,
//       a line longer than SREC_LINE_BUFFER allows (HEX_LINE_TOO_LONG), a NUL character in a
//       line ("NUL character in the line"), a record count that does not match ("record count
//       %u, but %u data records come before it"), a record after the termination record
//       ("record after the termination record"), and a file of blank lines alone (detail "the
//       file holds no records", without a line number)
//   "input section does not fit in the address space ('%s')" with the file name, for a data
//       record whose bytes run past address FFFFFFFFh ("data past address FFFFFFFFh")
// A failed read (fewer bytes than File::size measured) throws std::runtime_error "cannot read
// input HEX file ('%s')" without a detail. File::size, rewind and reads can throw FileException;
// the sink's exceptions pass through. After an error the sink may already hold the data of the
// lines before the faulty one.
SRecordSection read_s_record_section(File &file, SectionSink &sink);

// The same read of the S-record file `path` (named in messages as read_s_record_section names
// it), its bytes given as `text` (text_pieces.h: a FileText on the open file, for one), on
// the threads and in the pieces of `options` (srec_text.h): the same data in the same order, as
// runs of records for `sink` (HexRunSink::reached comes before each piece's runs), the same
// counts, and the same errors with the same texts and details. The sink's exceptions pass
// through; std::system_error when a thread cannot be started.
SRecordSection read_s_record_text_section(const TextSource &text, const std::string &path, HexRunSink &sink,
                                          const TextPieceOptions &options);
