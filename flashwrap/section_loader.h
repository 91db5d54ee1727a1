// Loading the input sections of the packer into the memory image (segments.h).
//
// A section with an address is raw binary loaded at that address, whatever its name or content.
// A section without one carries its own addresses, and its first bytes tell its kind
// (common/input_kind.h): Intel HEX text, S-record text or an ELF file. The file name never
// takes part.
#pragma once

#include <cstddef>

#include "packer_settings.h"
#include "segments.h"

// The buffer an Intel HEX file is cut into lines in. A line must fit in it with its terminating
// NUL, so a line may have at most 4095 characters (a valid record has at most 521).
inline constexpr size_t IHEX_LINE_BUFFER = 4096;

// What the image will be made of, for sizing raw sections before they are read.
struct PayloadPlan {
    uint32_t chunk_size = 0;  // as PackerSettings::chunk_size
    bool compress = false;    // as PackerSettings::compress
};

// Opens the file section.file_name as an input (File::open_input: "-" is standard input, a pipe is
// read to its end first), loads it into `segments` and closes it again.
//
// The kind of a section without an address is read from its first bytes (recognise_input_kind).
//
// Raw binary: the whole file in one read becomes one new segment at section.address, appended
// unmerged (segments.h). When even that one section's chunks would not fit in an uncompressed
// image, the section is refused before it is read.
//
// Intel HEX: the file is read in pieces of at most IHEX_LINE_BUFFER bytes and cut into lines in
// place (line feeds; a carriage return before one is accepted, and a last line needs none).
// Each line goes to the Intel HEX reader (ihex.h) in file order until it reports the end-of-file
// record or an error; what follows an end-of-file record is not read. Each data record is
// merged by add_segment_data. Then it prints "\n  WARNING: End-of-file record not detected"
// when the file had no end-of-file record (the data loaded stays), "\n  Parsed %u IHEX records"
// (the lines handed to the reader) and "\n  Parsed %u IHEX bytes of data". Nothing is printed
// for a raw section but a warning: one whose bytes look like Intel HEX (or whose name ends in
// .hex, .ihex or .ihx), like S-records or like an ELF file is packed all the same, after
// "\n  WARNING: '%s' looks like <kind> but has an address, so it is packed as raw binary;
// without the address it would be read as <kind>" (Intel HEX, S-records, ELF).
//
// Intel HEX text may begin with a UTF-8 byte-order mark and blank lines (text_lead_in); they are
// not handed to the reader, and count only in the line numbers of errors.
//
// S-records: read by read_s_record_section (common/srec_section.h), whose errors pass through;
// each data record is merged by add_segment_data, in file order. A regular file is read in
// pieces on several threads by read_s_record_text_section there, with the same segments and
// errors (runs of records merged by SegmentList::merge_run). Then it prints
// "\n  Parsed %u S-records" (header records included) and "\n  Parsed %u S-record bytes of data".
//
// ELF: the pieces ElfSections finds (common/elf_sections.h: each allocated section with
// contents at its load address), whose errors pass through, merged by add_segment_data in
// section order; then, for each piece, "\n  Packed ELF section '%s' at %08Xh, %u bytes" (or
// "\n  Packed ELF segment %u at ..." for a file without a section table).
//
// Overlaps within one file or between files of any kind are left to the segment list's rules
// (SegmentList::release), which report bytes given twice with different values.
//
// Errors, raised through raise_error with the file name:
//   "input section is empty ('%s')"                         the file is empty (any kind)
//   "cannot read input file ('%s')"                         a raw file did not read in full
//   "cannot read input HEX file ('%s')"                     a file without an address that is
//                                                           none of the three kinds, after the
//                                                           detail line "\n  Not Intel HEX,
//                                                           S-records or ELF; a raw binary
//                                                           needs a load address"; or (Intel
//                                                           HEX) the reader reported an error, a line
//                                                           does not fit IHEX_LINE_BUFFER, or
//                                                           reading failed
//   "input section does not fit in the address space ('%s')"  bytes would lie past 0xFFFFFFFF
//   "the image does not fit in 4 GiB"                        (without compression) a raw
//                                                           section too large for any image
// When a line is refused (by the reader, or as longer than the buffer), the error comes after a
// detail line "\n  Line %u: %s" with the line's number in the file (from 1) and the fault in
// words (hex_line_fault.h). Opening or measuring the file can throw FileException. After an
// error, `segments` may hold part of the section's data; the run is over then and nothing of it
// is written.
void load_input_section(const InputSection &section, SegmentList &segments, const PayloadPlan &plan);
