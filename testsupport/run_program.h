// Runs a built program of the suite as a child process and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
    int status = -1;  // exit status, or 128 + signal number when killed by a signal
};

// Full path of a program built into the tree's bin folder ("flashwrap", "intline", ...).
std::string program_path(const std::string &name);

// Runs `program` with `args` (argv[1..]) in working directory `cwd` (empty: the current one),
// standard input from /dev/null. Optionally runs it as another user (uid/gid >= 0), for tests
// that need permission bits to count while the suite runs as root.
ProgramRun run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd = "", int uid = -1, int gid = -1);

}  // namespace testsupport
