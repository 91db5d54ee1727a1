#include "atomic_output.h"

#include "standard_output.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace {

// ---- the named temporary file a fatal signal removes ----

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Two slots: an output and its signature file (signature.h) are open together until both are
// committed. Written only with the cleanup signals blocked, read only by the handler.
constexpr int PENDING_SLOTS = 2;
char pending_temp[PENDING_SLOTS][PATH_MAX];
volatile sig_atomic_t temp_pending[PENDING_SLOTS] = {};

extern "C" void remove_temp_and_die(int signal_number) {
    // Async-signal-safe: unlink and raise only. SA_RESETHAND has restored the default action
    // and SA_NODEFER lets the raised signal through at once.
    for (int slot = 0; slot < PENDING_SLOTS; ++slot)
        if (temp_pending[slot]) unlink(pending_temp[slot]);
    raise(signal_number);
}

void install_cleanup_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal_number : CLEANUP_SIGNALS) {
        struct sigaction current;
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;  // ignored or handled by the program: leave it as it is
        struct sigaction action{};
        action.sa_handler = remove_temp_and_die;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(signal_number, &action, nullptr);
    }
}

// Holds the cleanup signals back for its lifetime, so that a temporary file's creation and its
// registration (or its rename and its release) happen as one step for the handler.
class CleanupSignalsBlocked {
public:
    CleanupSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~CleanupSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked &) = delete;
    CleanupSignalsBlocked &operator=(const CleanupSignalsBlocked &) = delete;

private:
    sigset_t saved_;
};

// Call with the cleanup signals blocked. A third file open at once would go unregistered (no
// program opens one): it is then only left behind by a fatal signal, never written in place.
void register_temp(const std::string &temp) {
    install_cleanup_handlers();
    for (int slot = 0; slot < PENDING_SLOTS; ++slot) {
        if (temp_pending[slot]) continue;
        std::memcpy(pending_temp[slot], temp.c_str(), temp.size() + 1);
        temp_pending[slot] = 1;
        return;
    }
}

// Call with the cleanup signals blocked.
void release_temp(const std::string &temp) {
    for (int slot = 0; slot < PENDING_SLOTS; ++slot)
        if (temp_pending[slot] && temp == pending_temp[slot]) temp_pending[slot] = 0;
}

// ---- names ----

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

// Whether the kernel's protected-symlinks rule forbids following the link at `link` (whose
// lstat is `link_status`): in a sticky, world-writable folder such as /tmp, only a link owned
// by the follower or by the folder's owner is followed. Root is bound by it too. Otherwise any
// user could plant a link there that points a program's output at someone else's file (or at
// a name that does not exist yet, which the program would create).
bool link_planted_by_another_user(const std::string &link, const struct stat &link_status) {
    struct stat folder;
    if (stat(folder_of(link).c_str(), &folder) != 0) return false;
    const mode_t shared = S_ISVTX | S_IWOTH;
    return (folder.st_mode & shared) == shared && link_status.st_uid != geteuid() &&
           link_status.st_uid != folder.st_uid;
}

// Follows the chain of links that `path` ends in, as open(2) would, to the first name that is
// no link (or does not exist): `*end`. A link the protected-symlinks rule forbids is refused
// with EACCES, as the kernel refuses it where the rule is on, and whether it is on or not:
// this walk is done here, out of the kernel's sight. ELOOP for a cycle.
int follow_links(const std::string &path, std::string *end) {
    std::string current = path;
    for (int hops = 0; hops <= 40; hops++) {
        struct stat link_status;
        if (lstat(current.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) {
            *end = current;
            return 0;
        }
        if (link_planted_by_another_user(current, link_status)) return EACCES;
        char link[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), link, sizeof link - 1);
        if (length < 0) return errno;
        link[length] = '\0';
        current = link[0] == '/' ? std::string(link) : folder_of(current) + "/" + link;
    }
    return ELOOP;
}

// The file that writing `path` finally writes, following symbolic links as open(2) does: the
// destination of a link to an existing file, and for a dangling link the file it would create.
// Sets `*st` and `*exists` for that file.
int resolve_target(const std::string &path, std::string *target, struct stat *st, bool *exists) {
    *exists = stat(path.c_str(), st) == 0;
    if (!*exists && errno != ENOENT) return errno;
    std::string end;
    if (int err = follow_links(path, &end)) return err;
    if (end == path) {
        *target = path;
        return 0;
    }
    if (*exists) {
        // Write beside the file the link points to, so the link itself survives the rename.
        // (Not needed for special files, written directly, whose links may be /proc's.)
        if (!S_ISREG(st->st_mode)) {
            *target = path;
            return 0;
        }
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr) return errno;
        *target = resolved;
        return 0;
    }
    // A dangling link: the name at its end, which does not exist yet.
    *target = end;
    return 0;
}

// ".<name>." plus `suffix_length` more characters, the part of `name` shortened so that the
// whole stays within the folder's limit on name length.
std::string temp_name_prefix(const std::string &folder, const std::string &name,
                             size_t suffix_length) {
    long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    const size_t room = size_t(name_max) - 2 - suffix_length;
    return folder + "/." + name.substr(0, room) + ".";
}

// A name in the temporary file pattern that nothing has now, for linking an unnamed file.
std::string fresh_temp_name(const std::string &prefix, int attempt) {
    static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
        // No entropy yet (early boot): any spread will do, a taken name is only retried.
        for (size_t i = 0; i < sizeof random; i++)
            random[i] = uint8_t(getpid() * 31 + attempt * 7 + int(i));
    }
    std::string name = prefix;
    for (unsigned char byte : random) name += DIGITS[byte % (sizeof DIGITS - 1)];
    return name;
}

// ---- the decisions of open ----

// Whether renaming over `target` (owned by `owner`) would be refused: in a sticky folder only
// the owner of the file or of the folder (or a privileged user) may replace an entry.
bool rename_refused(const std::string &folder, uid_t owner) {
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return false;
    const uid_t me = geteuid();
    return me != 0 && me != owner && me != dir.st_uid;
}

bool unsupported_tmpfile(int err) {
    // EISDIR: a kernel that predates O_TMPFILE sees O_DIRECTORY; the others: a file system
    // without unnamed files.
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

bool permission_error(int err) { return err == EACCES || err == EPERM; }

void reset(atomic_output *out) {
    out->stream = nullptr;
    out->kind = ATOMIC_OUTPUT_CLOSED;
    out->target.clear();
    out->temp.clear();
    out->sync_before_rename = false;
}

// Opens the target itself: a special file as fopen would; an in-place target without
// truncating it yet (commit cuts it to what was written), so that a run failing before it
// writes a byte leaves it as it was, even when it is also the run's input.
int open_directly(atomic_output *out, const std::string &target, atomic_output_kind kind) {
    FILE *stream = nullptr;
    if (kind == ATOMIC_OUTPUT_SPECIAL) {
        stream = fopen64(target.c_str(), "wb");
    } else {
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_LARGEFILE);
        if (fd >= 0 && (stream = fdopen(fd, "wb")) == nullptr) close(fd);
    }
    if (stream == nullptr) return errno;
    out->stream = stream;
    out->kind = kind;
    out->target = target;
    return 0;
}

// An unnamed file in `folder`, or -1 with errno. It needs /proc to be given a name later.
int open_unnamed(const std::string &folder) {
    if (access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

// A named temporary file, registered for removal on a fatal signal; -1 with errno on failure.
int open_named(const std::string &folder, const std::string &name, std::string *temp) {
    std::string pattern = temp_name_prefix(folder, name, 6) + "XXXXXX";
    if (pattern.size() >= sizeof pending_temp[0]) {
        errno = ENAMETOOLONG;
        return -1;
    }
    CleanupSignalsBlocked blocked;
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        register_temp(pattern);
        *temp = pattern;
    }
    return fd;
}

void remove_named(atomic_output *out) {
    CleanupSignalsBlocked blocked;
    unlink(out->temp.c_str());
    release_temp(out->temp);
    out->temp.clear();
}

// Gives the unnamed file on `fd` a fresh temporary name beside the target and registers it.
// Call with the cleanup signals blocked.
int link_unnamed(atomic_output *out, int fd) {
    const std::string prefix = temp_name_prefix(folder_of(out->target), name_of(out->target), 6);
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string temp = fresh_temp_name(prefix, attempt);
        if (temp.size() >= sizeof pending_temp[0]) return ENAMETOOLONG;
        if (linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            register_temp(temp);
            out->temp = temp;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// ---- commit ----

// The write error that a flush of `stream` reports, or 0.
int flush_error(FILE *stream) {
    errno = 0;
    if (fflush(stream) != 0 || ferror(stream)) return errno ? errno : EIO;
    return 0;
}

// Empties the in-place target open on `fd` once anything reached it (its offset has moved):
// the new content is incomplete, and the old one is partly overwritten. Untouched, it keeps
// its old content.
void empty_if_written(int fd) {
    if (lseek64(fd, 0, SEEK_CUR) > 0 && ftruncate64(fd, 0) != 0) {
        // Nothing more to do: the run is failing already.
    }
}

// Commit of an in-place target: cut it to what was written, or empty it on any failure,
// the last flush and the close included.
int commit_in_place(atomic_output *out) {
    FILE *stream = out->stream;
    int err = flush_error(stream);
    if (err == 0) {
        const off64_t written = ftello64(stream);
        if (written < 0 || ftruncate64(fileno(stream), written) != 0) err = errno;
    }
    // Closing can still report a write error (a network file system writes back then); a
    // second descriptor keeps the file within reach to empty it afterwards.
    const int kept = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
    if (err != 0) __fpurge(stream);  // what failed to reach the file must not reach it later
    if (fclose(stream) != 0 && err == 0) err = errno;
    if (kept >= 0) {
        if (err != 0) empty_if_written(kept);
        close(kept);
    }
    reset(out);
    return err;
}

}  // namespace

int atomic_output_open(atomic_output *out, const char *path) {
    reset(out);
    std::string target;
    struct stat st;
    bool exists = false;
    if (int err = resolve_target(output_open_name(path), &target, &st, &exists)) return err;

    // Devices, FIFOs and the like cannot be replaced; write them as they are.
    if (exists && !S_ISREG(st.st_mode)) return open_directly(out, target, ATOMIC_OUTPUT_SPECIAL);

    const std::string folder = folder_of(target);
    mode_t mode = default_file_mode();
    if (exists) {
        if (access(target.c_str(), W_OK) != 0) return errno;
        if (rename_refused(folder, st.st_uid))
            return open_directly(out, target, ATOMIC_OUTPUT_IN_PLACE);
        mode = st.st_mode & 07777;
    }

    atomic_output_kind kind = ATOMIC_OUTPUT_UNNAMED;
    std::string temp;
    int fd = open_unnamed(folder);
    if (fd < 0 && unsupported_tmpfile(errno)) {
        kind = ATOMIC_OUTPUT_NAMED;
        fd = open_named(folder, name_of(target), &temp);
    }
    if (fd < 0) {
        // A folder that takes no new file may still let the target itself be written.
        if (exists && permission_error(errno))
            return open_directly(out, target, ATOMIC_OUTPUT_IN_PLACE);
        return errno;
    }

    out->kind = kind;
    out->temp = temp;
    FILE *stream = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        const int err = errno;
        close(fd);
        if (kind == ATOMIC_OUTPUT_NAMED) remove_named(out);
        reset(out);
        return err;
    }
    out->stream = stream;
    out->target = target;
    out->sync_before_rename = exists;
    return 0;
}

int atomic_output_commit(atomic_output *out) {
    if (out->stream == nullptr) return EBADF;
    if (out->kind == ATOMIC_OUTPUT_IN_PLACE) return commit_in_place(out);

    int err = flush_error(out->stream);
    const bool replacing = out->kind == ATOMIC_OUTPUT_UNNAMED || out->kind == ATOMIC_OUTPUT_NAMED;
    if (err == 0 && replacing && out->sync_before_rename && fsync(fileno(out->stream)) != 0)
        err = errno;

    CleanupSignalsBlocked blocked;
    if (err == 0 && out->kind == ATOMIC_OUTPUT_UNNAMED)
        err = link_unnamed(out, fileno(out->stream));
    if (fclose(out->stream) != 0 && err == 0) err = errno;
    out->stream = nullptr;

    if (!out->temp.empty()) {
        if (err == 0 && rename(out->temp.c_str(), out->target.c_str()) != 0) err = errno;
        if (err != 0) unlink(out->temp.c_str());
        release_temp(out->temp);
    }
    reset(out);
    return err;
}

void atomic_output_discard(atomic_output *out) {
    if (out->stream != nullptr) {
        if (out->kind == ATOMIC_OUTPUT_IN_PLACE) {
            // Nothing buffered may reach the file. Untouched, it keeps its old content; once
            // partly overwritten, it is emptied rather than left looking whole.
            __fpurge(out->stream);
            empty_if_written(fileno(out->stream));
        }
        fclose(out->stream);
        out->stream = nullptr;
    }
    if (!out->temp.empty()) remove_named(out);
    reset(out);
}
