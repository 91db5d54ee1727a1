// The inspection of an Intel HEX or S-record file (hex_input.h), its findings noted in the
// report (check_report.h): the records by type, the start address, the ranges the data loads,
// the file's warnings and where records disagree; then the comparison with the sections.
#pragma once

#include "byte_source.h"
#include "check_settings.h"
#include "content_output.h"

// Reads `file` (whole: a hex file is text, read whole by its reader) as `kind` (InputType::ihex or InputType::srec). Throws CheckFailure for a record
// that cannot be read and for content that differs from the sections. Leaves the memory the file
// loads, and its start address, in `content`.
void inspect_hex(CheckSettings &settings, ByteSource &file, InputType kind,
                 CheckReport &report, OpenedContent &content);
