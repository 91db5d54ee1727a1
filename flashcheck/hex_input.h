// Reading an Intel HEX or S-record file as flashcheck's input: what records it holds, the memory
// it loads and where its records disagree. The lines are read with the hex record library's
// readers (ihex.h, srec.h); this adds the walk over the file and what a report needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/hex_line_fault.h"
#include "memory_image.h"

// True when `file` begins with a record of `format`: its record mark (':', or 'S' and a digit)
// followed by hex digits alone up to the first line end, at least as many as the shortest
// record has. A DFU image or sealed file starts so only by a chance too small to matter.
bool looks_like_hex_text(std::span<const uint8_t> file, HexTextFormat format);

// How many records of one type a file holds.
struct HexRecordCount {
    std::string type;  // "00" to "05" for Intel HEX, "S0" to "S9" for S-records
    std::string name;  // what the type is: "data", "end of file", "termination", ...
    uint64_t count;
};

struct HexFileContent {
    std::vector<HexRecordCount> records;   // the types present, in type order
    std::optional<uint32_t> start_address;  // of a start address or termination record
    uint64_t data_bytes = 0;                // bytes of every data record, overlaps counted again
    MemoryImage memory;                     // what the file loads, a later record winning
    std::vector<AddressRange> differing;    // stretches given twice with different values, merged
    std::vector<std::string> warnings;      // a missing end-of-file record, text after it, a
                                            // record count that does not match
};

// Reads `file`, Intel HEX or S-records as `format` says. Lines end in LF, with or without CR;
// the last needs none. An Intel HEX file ends at its end-of-file record. S-record header records
// (S0) are checked as the reader checks a data record and counted; their text is not used.
//
// Throws CheckFailure "line %zu: %s" for the first line the reader refuses, with hex_line_fault's
// words ("line 7: checksum mismatch"), also for a line longer than any record (HEX_LINE_TOO_LONG)
// and for data that runs past address FFFFFFFFh ("line %zu: data past address FFFFFFFFh"); and
// "the file holds no records" for a file without any line.
HexFileContent read_hex_file(std::span<const uint8_t> file, HexTextFormat format);
