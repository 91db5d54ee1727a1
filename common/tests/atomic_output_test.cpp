#include "common/atomic_output.h"

#include "testsupport/file_bytes.h"
#include "testsupport/scratch_dir.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

using testsupport::entries_of;
using testsupport::file_exists;
using testsupport::read_text;
using testsupport::ScratchDir;
using testsupport::write_text;

namespace {

int write_all(const std::string &path, const std::string &text, bool commit) {
    atomic_output out;
    int err = atomic_output_open(&out, path.c_str());
    if (err != 0) return err;
    fputs(text.c_str(), out.stream);
    if (!commit) {
        atomic_output_discard(&out);
        return 0;
    }
    return atomic_output_commit(&out);
}

mode_t mode_of(const std::string &path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(AtomicOutput, CreatesNewFileWithDefaultModeAndNoTemporaryLeft) {
    ScratchDir dir;
    std::string target = dir.file("out.bin");
    mode_t mask = umask(022);
    ASSERT_EQ(write_all(target, "new content", true), 0);
    umask(mask);
    EXPECT_EQ(read_text(target), "new content");
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bin"});
}

TEST(AtomicOutput, ReplacesExistingFileKeepingItsPermissionBits) {
    ScratchDir dir;
    std::string target = dir.file("out.bin");
    write_text(target, "old content that is longer");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(write_all(target, "new", true), 0);
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bin"});
}

TEST(AtomicOutput, DiscardLeavesExistingTargetUntouched) {
    ScratchDir dir;
    std::string target = dir.file("out.bin");
    write_text(target, "precious");
    ASSERT_EQ(write_all(target, "half written", false), 0);
    EXPECT_EQ(read_text(target), "precious");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bin"});

    // Discarding twice, or after nothing was opened, is harmless.
    atomic_output out;
    ASSERT_EQ(atomic_output_open(&out, target.c_str()), 0);
    atomic_output_discard(&out);
    atomic_output_discard(&out);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bin"});
}

TEST(AtomicOutput, MissingFolderIsReportedAtOpen) {
    ScratchDir dir;
    atomic_output out;
    EXPECT_EQ(atomic_output_open(&out, dir.file("no/such/out.bin").c_str()), ENOENT);
    EXPECT_EQ(out.stream, nullptr);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(AtomicOutput, RelativeNameIsWrittenInTheCurrentFolder) {
    ScratchDir dir;
    std::string cwd(4096, '\0');
    ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    int err = write_all("plain.txt", "x", true);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(read_text(dir.file("plain.txt")), "x");
}

TEST(AtomicOutput, LinkToRegularFileReplacesTheFileAndKeepsTheLink) {
    ScratchDir dir;
    write_text(dir.file("real.bin"), "old");
    ASSERT_EQ(symlink("real.bin", dir.file("link.bin").c_str()), 0);
    ASSERT_EQ(write_all(dir.file("link.bin"), "new", true), 0);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_text(dir.file("real.bin")), "new");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.bin", "real.bin"}));
}

TEST(AtomicOutput, SpecialFilesAreWrittenDirectly) {
    EXPECT_EQ(write_all("/dev/null", "discarded", true), 0);
    // /dev/full accepts the open and fails the flush: the failure must reach the caller.
    EXPECT_EQ(write_all("/dev/full", "no room", true), ENOSPC);
}

TEST(AtomicOutput, ReadOnlyTargetIsRefusedForAnOrdinaryUser) {
    ScratchDir dir;
    std::string target = dir.file("locked.bin");
    write_text(target, "keep");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        atomic_output out;
        _exit(atomic_output_open(&out, target.c_str()) == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot switch to an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(target), "keep");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"locked.bin"});
}

TEST(AtomicOutput, CommitWithoutOpenIsAnError) {
    atomic_output out{};
    EXPECT_EQ(atomic_output_commit(&out), EBADF);
}

// ---- nothing left behind ----

namespace {

constexpr uid_t NOBODY = 65534;

// Runs `body` in a child process and returns its wait status; `body`'s result is the exit code.
template <typename Body>
int in_child(Body body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// Exit codes of a child that could not set up its case; the test skips with the reason.
constexpr int CHILD_NO_USER = 100;
constexpr int CHILD_NO_NAMESPACE = 101;

// In a child: hides /proc behind an empty tmpfs in a mount namespace of the child's own, so
// that unnamed temporary files cannot be given a name and the named fallback is used.
bool hide_proc() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") == 0;
}

bool become_nobody() { return setgid(NOBODY) == 0 && setuid(NOBODY) == 0; }

void skip_for(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == CHILD_NO_USER)
        GTEST_SKIP() << "cannot switch to an unprivileged user (needs root)";
    if (WIFEXITED(status) && WEXITSTATUS(status) == CHILD_NO_NAMESPACE)
        GTEST_SKIP() << "cannot hide /proc in a private mount namespace (needs root)";
}

}  // namespace

// While the output is written, nothing of it shows in the folder: a run killed at that moment,
// even by SIGKILL, leaves nothing.
TEST(AtomicOutput, TemporaryFileHasNoNameWhileWritten) {
    ScratchDir dir;
    const int status = in_child([&] {
        atomic_output out;
        if (atomic_output_open(&out, dir.file("out.bin").c_str()) != 0) return 1;
        if (out.kind != ATOMIC_OUTPUT_UNNAMED) return 2;
        fputs("partial", out.stream);
        fflush(out.stream);
        raise(SIGKILL);
        return 3;
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "this file system has no unnamed temporary files";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// Where temporary files need a name, the signals that end a run remove it, and the signal
// still ends the process (its status shows the signal).
TEST(AtomicOutput, NamedTemporaryFileIsRemovedByTheSignalsThatEndARun) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal_number));
        ScratchDir dir;
        write_text(dir.file("out.bin"), "old");
        const int status = in_child([&] {
            if (!hide_proc()) return CHILD_NO_NAMESPACE;
            atomic_output out;
            if (atomic_output_open(&out, dir.file("out.bin").c_str()) != 0) return 1;
            if (out.kind != ATOMIC_OUTPUT_NAMED || !file_exists(out.temp)) return 2;
            fputs("partial", out.stream);
            raise(signal_number);
            return 3;
        });
        skip_for(status);
        if (IsSkipped()) return;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(read_text(dir.file("out.bin")), "old");
    }
}

// The temporary name is kept within the 255 bytes a name may have, for both kinds of
// temporary file: target names of every length up to the limit are written.
TEST(AtomicOutput, NamesUpToTheLengthLimitAreWritten) {
    for (bool named : {false, true}) {
        for (size_t length : {200u, 248u, 250u, 254u, 255u}) {
            SCOPED_TRACE(std::to_string(length) + (named ? " named" : " unnamed"));
            ScratchDir dir;
            const std::string target = dir.file(std::string(length, 'n'));
            const int status = in_child([&] {
                if (named && !hide_proc()) return CHILD_NO_NAMESPACE;
                return write_all(target, "long", true);
            });
            skip_for(status);
            if (IsSkipped()) return;
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << strerror(WEXITSTATUS(status));
            EXPECT_EQ(read_text(target), "long");
            EXPECT_EQ(dir.entries().size(), 1u);
        }
    }
}

// As with fopen: a link to a file that does not exist creates that file and stays a link,
// also through a chain of links and a relative one.
TEST(AtomicOutput, DanglingLinkCreatesTheFileItPointsTo) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub/real.bin", dir.file("first").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("first").c_str(), dir.file("link.bin").c_str()), 0);
    ASSERT_EQ(write_all(dir.file("link.bin"), "new", true), 0);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_text(dir.file("sub/real.bin")), "new");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"first", "link.bin", "sub"}));
    EXPECT_EQ(read_text(dir.file("link.bin")), "new");

    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    atomic_output out;
    EXPECT_EQ(atomic_output_open(&out, dir.file("loop").c_str()), ELOOP);
}

// A writable target that cannot be replaced is written in place, as fopen would: in a folder
// the user may not write, and in a sticky folder where target and folder belong to others.
// It is cut to length only at commit; a discarded in-place output is left as it was when
// nothing reached it, and empty rather than half written when something did.
TEST(AtomicOutput, TargetThatCannotBeReplacedIsWrittenInPlace) {
    const struct {
        const char *name;
        mode_t folder_mode;
    } cases[] = {{"folder without write permission", 0755}, {"sticky shared folder", 01777}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string folder = dir.file("shared");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        const std::string target = folder + "/out.bin";
        write_text(target, "old content, longer");
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);

        const int status = in_child([&] {
            if (!become_nobody()) return CHILD_NO_USER;
            atomic_output out;
            if (atomic_output_open(&out, target.c_str()) != 0) return 1;
            if (out.kind != ATOMIC_OUTPUT_IN_PLACE) return 2;
            atomic_output_discard(&out);  // nothing written: the target is as it was
            if (read_text(target) != "old content, longer") return 6;
            if (atomic_output_open(&out, target.c_str()) != 0) return 1;
            fputs("new", out.stream);
            if (atomic_output_commit(&out) != 0) return 3;
            if (read_text(target) != "new") return 5;  // the old content is truncated away
            if (atomic_output_open(&out, target.c_str()) != 0) return 4;
            fputs("half written", out.stream);
            fflush(out.stream);
            atomic_output_discard(&out);
            return 0;
        });
        skip_for(status);
        if (IsSkipped()) return;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_text(target), "");
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{"out.bin"});
    }
}

// An in-place commit whose last flush fails (here past the file size limit, with the whole
// content still in stdio's buffer) leaves the target empty once part of the new content
// reached it, and as it was when nothing did: never half written.
TEST(AtomicOutput, InPlaceTargetIsNeverLeftHalfWrittenByAFailedCommit) {
    const struct {
        const char *name;
        rlim_t size_limit;
        const char *left;
    } cases[] = {{"limit hit within the content", 1024, ""},
                 {"limit hit at the first byte", 0, "old content"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string folder = dir.file("locked");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string target = folder + "/out.bin";
        write_text(target, "old content");
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);

        const int status = in_child([&] {
            if (!become_nobody()) return CHILD_NO_USER;
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {c.size_limit, c.size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
            atomic_output out;
            if (atomic_output_open(&out, target.c_str()) != 0) return 2;
            if (out.kind != ATOMIC_OUTPUT_IN_PLACE) return 3;
            fputs(std::string(3000, 'n').c_str(), out.stream);  // within stdio's buffer
            return atomic_output_commit(&out) == EFBIG ? 0 : 4;
        });
        skip_for(status);
        if (IsSkipped()) return;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_text(target), c.left);
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{"out.bin"});
    }
}

// A link in a sticky, world-writable folder is followed only when the user or the folder's
// owner owns it (the kernel's protected-symlinks rule, applied by the hand-made walk whatever
// the kernel's setting), for every link of a chain. Root, who runs this, is bound by it too.
TEST(AtomicOutput, LinkPlantedInASharedFolderByAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving links and folders to another user needs root";
    const uid_t ME = 0;
    const struct {
        const char *name;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        bool chained;  // the planted link is the second of a chain that starts outside
        bool refused;
    } cases[] = {
        {"another user's link in the user's sticky folder", 01777, ME, NOBODY, false, true},
        {"the same, reached through the user's own link", 01777, ME, NOBODY, true, true},
        {"the folder owner's link", 01777, NOBODY, NOBODY, false, false},
        {"the user's own link in another user's folder", 01777, NOBODY, ME, false, false},
        {"a folder that is not sticky", 0777, ME, NOBODY, false, false},
        {"a sticky folder that is not world-writable", 01775, ME, NOBODY, false, false},
    };
    for (const auto &c : cases) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dangling ? ", dangling" : ", to a file"));
            ScratchDir dir;
            const std::string shared = dir.file("shared");
            ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
            ASSERT_EQ(chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
            ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
            const std::string victim = dir.file("victim.bin");
            if (!dangling) write_text(victim, "victim");
            const std::string planted = shared + "/out.bin";
            ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
            ASSERT_EQ(lchown(planted.c_str(), c.link_owner, c.link_owner), 0);
            std::string output = planted;
            if (c.chained) {
                output = dir.file("mine.bin");
                ASSERT_EQ(symlink(planted.c_str(), output.c_str()), 0);
            }

            EXPECT_EQ(write_all(output, "new", true), c.refused ? EACCES : 0);
            if (c.refused) {
                EXPECT_EQ(file_exists(victim), !dangling);  // not created through the link
                if (!dangling) {
                    EXPECT_EQ(read_text(victim), "victim");
                }
            } else {
                EXPECT_EQ(read_text(victim), "new");
            }
            EXPECT_EQ(entries_of(shared), std::vector<std::string>{"out.bin"});
        }
    }
}
