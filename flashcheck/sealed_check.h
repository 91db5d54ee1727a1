// The check of a sealed file (sealed_reader.h), its findings noted in the report
// (check_report.h). Without a key: its IV and the range of sizes its length allows. With a key
// (the one of several that opens it, key_choice.h): the digest, size field and fill, the IV, the
// original size, and whether the file is reproducible.
#pragma once

#include "byte_source.h"
#include "check_settings.h"
#include "content_output.h"
#include "key_choice.h"

// Checks the sealed file `file`. Throws CheckFailure at the first fault, and raise_error
// "--compare works on DFU images and hex files only" before anything with --compare. The opened
// file is left in content.sealed, with its original bytes when there is an output file.
void check_sealed(const CheckSettings &settings, ByteSource &file, const Keys &keys,
                  CheckReport &report, OpenedContent &content);
