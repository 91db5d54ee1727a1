// The check of a DFU image (dfu_reader.h) step by step, each step's findings noted in the report
// (check_report.h) as it passes: the header, the frame and image CRC; without a key, that is
// all. With a key (the one of several that opens the image, key_choice.h): the descriptor, the
// chunk table, the chunk CRCs, and whether the image is reproducible; then, when chunks overlap,
// the memory the device ends up with and where overlapping chunks disagree; then the
// comparison with the sections.
#pragma once

#include "byte_source.h"
#include "check_settings.h"
#include "content_output.h"
#include "key_choice.h"

// Checks the DFU image `file`. Throws CheckFailure at the first fault (noted in report.checks
// when a step of its own found it). With an output file, leaves the image's memory in
// content.memory.
void check_dfu(CheckSettings &settings, ByteSource &file, const Keys &keys, CheckReport &report,
               OpenedContent &content);
