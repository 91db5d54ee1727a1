// The inspection of a linked ELF file as flashcheck's input, its findings noted in the report
// (check_report.h): the loadable sections with their load addresses, the entry point, the ranges
// they load and where they disagree; then the comparison with the sections. The file is read by
// the shared ELF reader (common/elf_sections.h), a format fact like the hex record readers; the
// memory it loads is flashcheck's own model (memory_image.h).
#pragma once

#include "check_settings.h"
#include "common/file.h"
#include "content_output.h"

// Reads the ELF file open as `file`. Throws CheckFailure with the reader's message (and its
// detail) when the reader refuses the file, and for content that differs from the sections.
// Leaves the memory the file loads in `content`, with the entry point as its start address when
// it fits in 32 bits (as objcopy writes it into Intel HEX and S-records).
void inspect_elf(CheckSettings &settings, File &file, CheckReport &report, OpenedContent &content);
