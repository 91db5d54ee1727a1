/*
 * Runs callables that return or throw inside run_in_error_frame and checks the text on standard
 * output and the status that comes back. Each row of the table goes through run_frame twice, first
 * with the default statuses and then with remapped ones. The text must be the same both times;
 * only the status may differ.
 */
#include "common/error_frame.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "common/file.h"
#include "common/raise_error.h"

namespace {

// Expected ahead of the message for command-line errors alone. It lists the one option run_frame
// registers, so the two must change together.
const char USAGE[] =
    "\n\nUSAGE: prog [options]\n"
    "where [options] can be any of the following:\n\n"
    "\n --help                            -  Print this help screen\n";

struct FrameRun {
    std::string out;
    int status;
};

FrameRun run_frame(const std::function<int()> &run, const ErrorFrameStatus &status = {}) {
    const char *argv[] = {"prog"};
    CommandLine command_line("prog", 1, argv);
    command_line.add_option("--help", "Print this help screen");
    testing::internal::CaptureStdout();
    // Stored first, because the captured text is complete only once the frame has returned.
    const int result = run_in_error_frame(command_line, run, status);
    return {testing::internal::GetCapturedStdout(), result};
}

struct FrameCase {
    const char *name;
    std::function<int()> run;
    std::string out;
    int status;          // with the default statuses
    int remapped_status;  // with {help 0, command_line 2, file 3, runtime 4, check_failed 5}
};

TEST(ErrorFrame, ReportsEachKindOnce) {
    // A status returned by run passes through unmapped: 7 stays 7. bad_alloc has no status of its
    // own and takes the runtime one, 1 by default and 4 remapped.
    const std::vector<FrameCase> cases = {
        {"success", [] { std::printf("done"); return 0; }, "done", 0, 0},
        {"run's own status", [] { return 7; }, "", 7, 7},
        {"help signal", []() -> int { throw 0u; }, "\n\n", 0, 0},
        {"option error", []() -> int { throw CommandLineException("--key", "missing value"); },
         std::string(USAGE) + "\n\nERROR: '--key' missing value\n\n", 1, 2},
        {"leftover word",
         []() -> int { throw CommandLineException(nullptr, "invalid argument c"); },
         std::string(USAGE) + "\n\nERROR: invalid argument c\n\n", 1, 2},
        {"file error",
         []() -> int { throw FileException("nokey.bin", "No such file or directory"); },
         "\n\nERROR: 'nokey.bin' No such file or directory\n\n", 1, 3},
        {"run-time error", []() -> int { raise_error("the AES key file size must be %u", 32u); },
         "\n\nERROR: the AES key file size must be 32\n\n", 1, 4},
        {"failed check", []() -> int { raise_check_failure("chunk %zu: CRC mismatch", size_t{3}); },
         "\n\nERROR: chunk 3: CRC mismatch\n\n", 1, 5},
        {"other standard exception", []() -> int { throw std::bad_alloc(); },
         "\n\nERROR: std::bad_alloc\n\n", 1, 4},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        const FrameRun plain = run_frame(c.run);
        EXPECT_EQ(plain.out, c.out);
        EXPECT_EQ(plain.status, c.status);
        // The four error statuses differ from one another, so a mix-up that the shared default of
        // 1 hides shows here.
        const FrameRun remapped = run_frame(
            c.run, {.help = 0, .command_line = 2, .file = 3, .runtime = 4, .check_failed = 5});
        EXPECT_EQ(remapped.out, c.out);
        EXPECT_EQ(remapped.status, c.remapped_status);
    }
}

}  // namespace
