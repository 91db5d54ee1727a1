#include "atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Permission bits that fopen would give a new file: 0666 less the process umask.
mode_t default_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void reset(atomic_output *out) {
    out->stream = nullptr;
    out->target.clear();
    out->temp.clear();
    out->sync_before_rename = false;
}

}  // namespace

int atomic_output_open(atomic_output *out, const char *path) {
    reset(out);
    std::string target = path;

    struct stat st;
    bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return errno;

    if (exists && !S_ISREG(st.st_mode)) {
        // Devices, FIFOs and the like cannot be replaced; write them as they are.
        FILE *stream = fopen64(target.c_str(), "wb");
        if (stream == nullptr) return errno;
        out->stream = stream;
        out->target = target;
        return 0;
    }

    mode_t mode = default_file_mode();
    if (exists) {
        // Write beside the file a link points to, so the link itself survives the rename.
        struct stat lst;
        if (lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            char resolved[PATH_MAX];
            if (realpath(target.c_str(), resolved) == nullptr) return errno;
            target = resolved;
        }
        if (access(target.c_str(), W_OK) != 0) return errno;
        mode = st.st_mode & 07777;
    }

    std::string temp = folder_of(target) + "/." + name_of(target) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    if (fchmod(fd, mode) != 0) {
        int err = errno;
        close(fd);
        unlink(temp.c_str());
        return err;
    }
    FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        int err = errno;
        close(fd);
        unlink(temp.c_str());
        return err;
    }
    out->stream = stream;
    out->target = target;
    out->temp = temp;
    out->sync_before_rename = exists;
    return 0;
}

int atomic_output_commit(atomic_output *out) {
    if (out->stream == nullptr) return EBADF;

    int err = 0;
    if (fflush(out->stream) != 0 || ferror(out->stream)) err = errno ? errno : EIO;
    if (err == 0 && out->sync_before_rename && fsync(fileno(out->stream)) != 0) err = errno;
    if (fclose(out->stream) != 0 && err == 0) err = errno;
    out->stream = nullptr;

    if (out->temp.empty()) return err;
    if (err == 0 && rename(out->temp.c_str(), out->target.c_str()) != 0) err = errno;
    if (err != 0) unlink(out->temp.c_str());
    out->temp.clear();
    return err;
}

void atomic_output_discard(atomic_output *out) {
    if (out->stream != nullptr) {
        fclose(out->stream);
        out->stream = nullptr;
    }
    if (!out->temp.empty()) {
        unlink(out->temp.c_str());
        out->temp.clear();
    }
}
