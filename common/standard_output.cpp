#include "standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string moved_path;   // the output path whose file descriptor 1 held; empty: none
int kept_descriptor = -1;  // that file, kept for the output

}  // namespace

bool is_standard_output(const char *path) {
    struct stat named, standard;
    return stat(path, &named) == 0 && fstat(STDOUT_FILENO, &standard) == 0 &&
           named.st_dev == standard.st_dev && named.st_ino == standard.st_ino;
}

bool move_report_off_output(const char *path) {
    if (kept_descriptor >= 0 || !is_standard_output(path)) return false;
    // Not inherited: a child must not hold the pipe open after the run ends.
    const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (kept < 0) return false;
    // stdout is not flushed first: what it still buffers goes to standard error with the rest.
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(kept);
        return false;
    }
    kept_descriptor = kept;
    moved_path = path;
    return true;
}

std::string output_open_name(const char *path) {
    if (kept_descriptor < 0 || moved_path != path) return path;
    return "/proc/self/fd/" + std::to_string(kept_descriptor);
}
