// flashcheck's report as one JSON object, for scripts (--json), from the record the checks
// filled (check_report.h): the same facts as the text report, in fields.
//
// The fields, each present once its step has run: "input"; "signature" (public keys given or a
// signature file beside the input: "status" good, bad, missing or unchecked, "key_id" and
// "key_file" of a good one, else null, and "file"); "type", "type_recognised"; a DFU
// image's "header", a sealed file's "sealed" or a hex file's "records", "start_address",
// "data_bytes"; "checks" (each step with its result); "keys_tried" (several keys) and "key";
// "descriptor", "reproducible", "chunks"; "ranges" and "total_bytes"; "comparison"; "output";
// then "warnings" (every warning line of the text report, without its mark), "error" and
// "error_detail" (the error line and the detail line before it), "verdict" and "status" (the
// exit status). The verdict is the text's last line without a key, else "passed" for status 0,
// "failed" for 1 and "not checked" for any other.
#pragma once

#include <cstdint>
#include <string>

#include "check_report.h"

// Prints `report`, the run having ended with `status`, on standard output.
void print_json_report(const CheckReport &report, int status);

// The value as 6 or 8 upper-case hex digits ("E568F6", "0800004Bh" without the h).
std::string hex_text(uint32_t value, int digits = 8);
