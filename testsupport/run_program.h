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
// standard input from /dev/null. Optionally runs it as another user (uid/gid >= 0, needs root);
// that user must be able to reach the program, which a build tree may not allow: tests use
// ProgramAsNobody for that. A child that cannot switch user ends with 126, one that cannot start
// the program with 127.
ProgramRun run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd = "", int uid = -1, int gid = -1);

// In a child process about to run something as another user: drops every supplementary group
// (root's groups would otherwise still count) and takes `gid`, then `uid`. False when the system
// refuses (not root, or a user namespace without that user).
bool become_user(int uid, int gid);

}  // namespace testsupport
