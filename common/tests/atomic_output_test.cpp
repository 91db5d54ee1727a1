#include "atomic_output.h"

#include "file_bytes.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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
