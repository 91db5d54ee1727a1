/*
 * Examines paths with stat calls and gives the result as a bool or an errno value, where 0 means
 * nothing speaks against the path. The functions share no state and leave no descriptor open, so
 * they may be called in any order. Their answer holds only for the moment of the call.
 */
#include "run_files.h"

#include "input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// stat of an input word: standard input's file for "-".
int input_status(const std::string &input, struct stat64 *status) {
    return is_standard_stream_word(input.c_str()) ? fstat64(STDIN_FILENO, status)
                                                  : stat64(input.c_str(), status);
}

// "fw.bin" gives ".", "/fw.bin" gives "/" and "out/fw.bin" gives "out".
std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const char *output_file_path(const char *word) {
    return is_standard_stream_word(word) ? "/dev/stdout" : word;
}

bool output_is_input(const std::string &output, const std::string &input) {
    struct stat64 out, in;
    return stat64(output_file_path(output.c_str()), &out) == 0 && input_status(input, &in) == 0 &&
           S_ISREG(out.st_mode) && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

int output_check_place(const char *path) {
    struct stat64 status;
    if (stat64(path, &status) == 0) return S_ISDIR(status.st_mode) ? EISDIR : 0;
    // Only ENOENT goes on: the name may be free to create, or a link whose target is absent.
    if (errno != ENOENT) return errno;
    if (lstat64(path, &status) == 0) return 0;  // a dangling link: opening creates its target
    if (stat64(folder_of(path).c_str(), &status) != 0) return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

int input_check_openable(const char *path) {
    if (is_standard_stream_word(path)) return 0;
    struct stat64 status;
    if (stat64(path, &status) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    // Reached by FIFOs and devices, which must not be opened here.
    if (!S_ISREG(status.st_mode)) return access(path, R_OK) == 0 ? 0 : errno;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}
