// The memory content that the sections given to --compare describe, read by flashcheck itself.
//
// The reading shares nothing with the packer's loader: each section is applied to a ByteMap in
// command-line order, a raw binary section (one with an address) as its bytes from that
// address, an Intel HEX section (no address) record by record in file order, each data record
// at its address. Later bytes replace earlier ones. The only shared piece is the Intel HEX line
// reader (ihex.h), which is checked against other readers on its own.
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
// Lines end in LF, with or without CR; the last line needs none.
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
// Opening or measuring a file can throw FileException.
void read_section_content(const std::list<InputSection> &sections, ByteMap &map,
                          std::vector<std::string> &without_end);
