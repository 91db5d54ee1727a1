// Helpers for the end-to-end tests of motoline and intline: runs in a scratch folder, the texts
// both programs print alike, and objcopy as the independent reader of their output.
#pragma once

#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace converter_test {

using testsupport::Bytes;

// Runs the built `program` with `args` in `dir` (so file names in `args` are relative to it).
testsupport::ProgramRun run_in(const testsupport::ScratchDir &dir, const std::string &program,
                               const std::vector<std::string> &args);

// What the settings report shows. `kind` is "SREC" or "IHEX"; `optimize` < 0 means off.
struct Report {
    std::string input = "in.bin";
    uint32_t input_address = 0;
    std::string output;
    uint32_t output_address = 0;
    unsigned line_length = 32;
    int optimize = -1;
};
std::string report_text(const Report &report, const std::string &kind);

// The same with standard output redirected to `stdout_path` (relative to `dir`), as the shell's
// "> stdout_path" does; `out` of the result is then empty.
testsupport::ProgramRun run_redirected_in(const testsupport::ScratchDir &dir,
                                          const std::string &program,
                                          const std::vector<std::string> &args,
                                          const std::string &stdout_path);

// "\nERROR: <message>\n\n", as both programs end a failed run.
std::string error_text(const std::string &message);

// A command line that ends in a usage error with this message.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

// The usage errors the two converters share: every message of the argument scan except the
// --len range and the format names, which each program tests with its own limits.
std::vector<UsageCase> common_usage_cases();

// Command lines that ask for the usage screen: it is printed after the banner, with nothing
// else, and the run succeeds.
std::vector<std::vector<std::string>> help_command_lines();

// "00001234h": an address as the programs print it.
std::string hex8(uint32_t value);

// The bytes `objcopy -I <format> -O binary` reads back from `hex_path` ("ihex" or "srec"),
// gaps filled with `gap_fill`. The image begins at the lowest address written.
Bytes objcopy_binary(const std::string &format, const std::string &hex_path, uint8_t gap_fill);

// `bytes` without its leading and trailing runs of `fill`: what survives of an image once runs
// of fill bytes may have been left out at either end.
Bytes trim_fill(const Bytes &bytes, uint8_t fill);

}  // namespace converter_test
