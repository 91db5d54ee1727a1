// The memory content that the sections given to --compare describe, read by flashcheck itself.
//
// The reading shares nothing with the packer's loader: each section is applied to a ByteMap in
// command-line order, a raw binary section (one with an address) as its bytes from that
// address; a section without an address, by the kind its first bytes tell (common/input_kind.h),
// Intel HEX record by record in file order, each data record at its address, S-records the same
// way, an ELF file section by section at their load addresses. Later bytes replace earlier ones.
// The only shared pieces are the format readers (ihex.h, common/srec_section.h,
// common/elf_sections.h), which are checked against other readers on their own.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "byte_map.h"
#include "common/input_section.h"

// Reads `sections` into `map`, opening each section's file (named file_name) for its read alone,
// as an input (File::open_input: "-" is standard input, a pipe is read to its end first).
//
// An Intel HEX file ends at its end-of-file record; what follows is not read. A file without
// one loads what it has, and its name is appended to `without_end` (for the report's warning).
// Lines end in LF, with or without CR; the last line needs none. Intel HEX and S-record text may
// begin with a UTF-8 byte-order mark and blank lines (text_lead_in).
//
// Errors, raised through raise_error with the file name, as the packer reports them:
//   "input section is empty ('%s')"                           the file is empty
//   "cannot read input file ('%s')"                           a raw file did not read in full
//   "cannot read input HEX file ('%s')"                       a record the reader refuses, a
//                                                             line over 4095 characters, or a
//                                                             failed read; a refused line
//                                                             comes with the detail (the
//                                                             reason) "Line %u: %s", its
//                                                             number and the fault in words
//                                                             (hex_line_fault.h)
//   "input section does not fit in the address space ('%s')"  bytes past 0xFFFFFFFF
//   "cannot read input HEX file ('%s')" with the detail "Not Intel HEX, S-records or ELF; a raw
//       binary needs a load address" (ErrorWithReason), for a section without an address that
//       is none of the three kinds
// S-record and ELF files throw what their readers throw (srec_section.h, elf_sections.h).
// Opening or measuring a file can throw FileException.
void read_section_content(const std::list<InputSection> &sections, ByteMap &map,
                          std::vector<std::string> &without_end);
