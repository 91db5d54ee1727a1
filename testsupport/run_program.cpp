/*
 * Forks a child with its output on two pipes, reads both until they close, then collects the exit
 * status. The order matters: a child that fills a pipe would block forever if its parent waited
 * for it before reading.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

std::string program_path(const std::string &name) {
    return std::string(FWTOOLS_BIN_DIR) + "/" + name;
}

static void drain(int out_fd, int err_fd, std::string &out, std::string &err) {
    // Both pipes are polled together, since reading one to its end first could leave the child
    // stuck on the other.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; i++) {
            // Any event counts, not just POLLIN: a hang-up must reach read, whose 0 ends that
            // stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so this slot goes quiet while the other is
                // still read.
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

bool become_user(int uid, int gid) {
    // setuid comes last because the right to change groups goes with root.
    return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(gid)) == 0 &&
           setuid(static_cast<uid_t>(uid)) == 0;
}

ProgramRun run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, int uid, int gid) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec drops the child's original pipe ends at execv; the copies that dup2 makes on 1
    // and 2 stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
            dup2(err_pipe[1], 2) < 0)
            _exit(126);
        // The folder is entered before the switch of user, so with the caller's rights.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (uid >= 0 && !become_user(uid, gid)) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent's write ends must go, or drain would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProgramRun run;
    drain(out_pipe[0], err_pipe[0], run.out, run.err);

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    // A child killed by signal 9 gives 137.
    if (WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        run.status = 128 + WTERMSIG(wstatus);
    return run;
}

}  // namespace testsupport
