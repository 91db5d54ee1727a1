#include "program_as_nobody.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace testsupport {

ProgramAsNobody::ProgramAsNobody(const std::string &name) {
    if (geteuid() != 0) {
        why_not_ = "running a program as another user needs root";
        return;
    }
    path_ = folder_.file(name);
    std::error_code error;
    std::filesystem::copy_file(program_path(name), path_, error);
    if (error) {
        why_not_ = "cannot copy " + program_path(name) + ": " + error.message();
        return;
    }
    chmod(folder_.path().c_str(), 0755);
    chmod(path_.c_str(), 0755);

    // Whether nobody can reach the copy: every folder above it must let nobody through.
    const pid_t pid = fork();
    if (pid < 0) {
        why_not_ = std::string("fork failed: ") + strerror(errno);
        return;
    }
    if (pid == 0) {
        if (!become_user(NOBODY, NOBODY)) _exit(2);
        _exit(access(path_.c_str(), X_OK) == 0 ? 0 : 3);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 2)
        why_not_ = "the system refuses to switch to user " + std::to_string(NOBODY);
    else if (code != 0)
        why_not_ = "user " + std::to_string(NOBODY) + " cannot reach " + folder_.path() +
                   " (set TMPDIR to a folder every user can enter)";
}

ProgramRun ProgramAsNobody::run(const std::vector<std::string> &args, const std::string &cwd) const {
    return run_program(path_, args, cwd, NOBODY, NOBODY);
}

}  // namespace testsupport
