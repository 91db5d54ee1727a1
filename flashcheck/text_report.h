// flashcheck's report as text, from the record the checks filled (check_report.h): the lines a
// user reads, in the order the checks ran. A run prints its findings once the checks end (or
// fail), then writes its output file, then prints the ending: the output line and the last line
// (the pass, the end without a key, or the error). So the report comes before the content when
// both land in one file.
#pragma once

#include <string>
#include <string_view>

#include "check_report.h"
#include "common/command_line.h"

// Prints the findings on standard output: key warnings, the input, what each check found, the
// comparison.
void print_findings(const CheckReport &report);

// Prints the output line and the last line; a command-line error shows the usage screen of
// `command_line` (common/error_frame.h).
void print_ending(const CheckReport &report, const CommandLine &command_line);
