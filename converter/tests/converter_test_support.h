// Helpers for the end-to-end tests of motoline and intline: runs in a scratch folder, the texts
// both programs print alike, and objcopy as the independent reader of their output.
#pragma once

#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace converter_test {

// The helpers every converter test uses, by their short names in this namespace, where the
// test files put their cases.
using testsupport::Bytes;
using testsupport::file_exists;
using testsupport::read_text;
using testsupport::ScratchDir;
using testsupport::write_file;
using testsupport::write_text;
using Args = std::vector<std::string>;

// Runs the built `program` with `args` in `dir` (so file names in `args` are relative to it).
testsupport::ProgramRun run_in(const testsupport::ScratchDir &dir, const std::string &program,
                               const std::vector<std::string> &args);

// A scratch folder that one program runs in; its input file is "in.bin". The tests' fixtures
// derive from it.
class ProgramFolder {
public:
    explicit ProgramFolder(std::string program) : program_(std::move(program)) {}

    ScratchDir dir;
    void input(const Bytes &bytes) const { write_file(dir.file("in.bin"), bytes); }
    testsupport::ProgramRun run(const Args &args) const { return run_in(dir, program_, args); }

private:
    std::string program_;
};

// The input most cases convert.
inline const Bytes kThree = {0x01, 0x02, 0x03};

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

// "\n\nRead <read> bytes from the input file\nGenerated <records> records / <data_bytes> bytes of
// data\n\n", as both programs end a successful run.
std::string run_summary(uint32_t read, uint32_t records, uint32_t data_bytes);

// "\nERROR: <message>\n\n", as both programs end a failed run.
std::string error_text(const std::string &message);
inline constexpr auto error = error_text;

// A command line that ends in a usage error with this message.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;
    std::string detail = {};  // the detail line before the error, without its indent; or none
};

// The usage errors the two converters share: every message of the argument scan except the
// --len range and the format names, which differ between the programs.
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
