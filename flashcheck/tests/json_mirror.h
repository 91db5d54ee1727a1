// Every end-to-end run of flashcheck in the tests is run a second time with --json: the JSON
// report must parse and agree with the text report it stands for.
#pragma once

#include <string>
#include <vector>

#include "testsupport/run_program.h"

// Runs flashcheck with `args` plus --json in `dir` and checks, as gtest expectations: the
// standard output is one JSON object and nothing else; its exit status is the text run's; its
// "status" is that status; its "error" is the text run's error line (when the text ends in one);
// its "verdict" is "passed" exactly when the status is 0 and the text ends in "Check passed".
// Runs that print no report (--help) or write their output on standard output are left alone.
void expect_json_mirrors(const testsupport::ProgramRun &text, const std::vector<std::string> &args,
                         const std::string &dir);

// flashcheck run with `args` in `dir`, and its JSON mirror checked.
testsupport::ProgramRun run_flashcheck(const std::vector<std::string> &args, const std::string &dir);
