// The Intel HEX and S-record paths of the section loader for a section that is a regular file:
// the file is read in pieces and parsed on several threads (common/ihex_text.h,
// common/srec_text.h), never held whole, with exactly the segments, reports and errors of
// reading it line by line (section_loader.h says what those are).
#pragma once

#include <cstdint>
#include <string>

#include "segments.h"

// Loads the Intel HEX file `file_name` (not empty) into `segments` on
// `threads` threads (worker_thread_count() in a run), then prints the warning and count lines
// of section_loader.h. Errors as there, through raise_error; FileException when the file cannot
// be opened or measured.
void load_mapped_intel_hex(const std::string &file_name, SegmentList &segments, unsigned threads);

// Loads the S-record file `file_name` (not empty) into `segments` on `threads` threads, then
// prints the count lines of section_loader.h. Errors as read_s_record_section's
// (common/srec_section.h); FileException when the file cannot be opened or measured.
void load_mapped_s_records(const std::string &file_name, SegmentList &segments, unsigned threads);

// Ends the load with "cannot read input HEX file ('%s')" after the detail line
// "\n  Line %u: %s" naming the refused line and its fault in words. `name` is printable.
[[noreturn]] void fail_hex_line(const char *name, uint32_t line_number, const std::string &fault);
