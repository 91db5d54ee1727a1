// Fault injection over every program: inputs that are missing, vanished, a directory or
// unreadable; outputs that cannot be created; a full disk and /dev/full. Each faulty run must end
// with an error report and a failing exit status, print nothing on standard error, leave an
// existing target exactly as it was and leave no temporary file behind.
//
// The same cases run for each program, described once in a table. A program that is not built
// yet, or that does not write its output yet, skips its cases with the reason; they run as soon
// as it does. Some cases need root (another user, a tmpfs in a private mount namespace) and
// skip without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "testsupport/file_bytes.h"
#include "testsupport/program_as_nobody.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::entries_of;
using testsupport::ProgramRun;
using testsupport::ScratchDir;
using Words = std::vector<std::string>;

// Larger than the 64 KiB tmpfs of the full-disk case for every program's output.
constexpr size_t PAYLOAD_SIZE = 256 * 1024;
const Bytes SENTINEL = {'o', 'l', 'd', ' ', 't', 'a', 'r', 'g', 'e', 't', '\n'};

// How one program is called: its input, output and key file (when it takes one) as words.
struct Program {
    std::string name;
    std::function<Words(const std::string &input, const std::string &output,
                        const std::string &key)>
        words;
    // The input is the payload sealed by sealfile (else the payload itself).
    bool sealed_input;
};

void PrintTo(const Program &program, std::ostream *os) { *os << program.name; }

const Program PROGRAMS[] = {
    {"flashwrap",
     [](const std::string &in, const std::string &out, const std::string &key) {
         return Words{"--output", out,   "--magic", "ABCDEFGH", "--version", "0x0110",
                      "--key",    key,   "--section", in,       "0x08000000"};
     },
     false},
    {"sealfile",
     [](const std::string &in, const std::string &out, const std::string &key) {
         return Words{"--input", in, "--output", out, "--key", key};
     },
     false},
    {"motoline",
     [](const std::string &in, const std::string &out, const std::string &) {
         return Words{in, out};
     },
     false},
    {"intline",
     [](const std::string &in, const std::string &out, const std::string &) {
         return Words{in, out};
     },
     false},
    {"flashcheck",
     [](const std::string &in, const std::string &out, const std::string &key) {
         return Words{"--key", key, "--input", in, "--output", out};
     },
     true},
};

bool is_built(const std::string &name) {
    return access(testsupport::program_path(name).c_str(), X_OK) == 0;
}

// A folder with a key, the payload and the program's valid input, open to every user so that
// the cases run as nobody can reach it.
class FaultInjection : public testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        const Program &program = GetParam();
        if (!is_built(program.name)) GTEST_SKIP() << program.name << " is not built yet";
        if (program.sealed_input && !is_built("sealfile"))
            GTEST_SKIP() << "sealfile, which makes " << program.name << "'s input, is not built yet";
        std::signal(SIGPIPE, SIG_IGN);  // the FIFO case writes to a reader that may leave
        chmod(dir.path().c_str(), 0777);
        testsupport::write_file(path("key.bin"), testsupport::pseudo_random_bytes(32, 1));
        testsupport::write_file(path("payload.bin"),
                                testsupport::pseudo_random_bytes(PAYLOAD_SIZE, 2));
        if (program.sealed_input) {
            const ProgramRun made = run({"--input", path("payload.bin"), "--output",
                                         path("made.bin"), "--key", path("key.bin")},
                                        "sealfile");
            ASSERT_EQ(made.status, 0) << made.out;
            input_bytes = testsupport::read_file(path("made.bin"));
            unlink(path("made.bin").c_str());
        } else {
            input_bytes = testsupport::read_file(path("payload.bin"));
        }
        testsupport::write_file(path("input.bin"), input_bytes);
        chmod(path("key.bin").c_str(), 0644);
        chmod(path("input.bin").c_str(), 0644);
        if (!writes_its_output())
            GTEST_SKIP() << program.name << " does not write its output yet";
    }

    std::string path(const std::string &name) const { return dir.file(name); }

    // Runs `program` (by default the one under test) in the folder.
    ProgramRun run(const Words &words, const std::string &program = "") {
        const std::string &name = program.empty() ? GetParam().name : program;
        return testsupport::run_program(testsupport::program_path(name), words, dir.path());
    }
    Words words(const std::string &input, const std::string &output) const {
        return GetParam().words(input, output, path("key.bin"));
    }
    ProgramRun run_with(const std::string &input, const std::string &output) {
        return run(words(input, output));
    }

    // The probe of every case: a valid run succeeds, and then has written its output.
    bool writes_its_output() {
        const ProgramRun good = run_with(path("input.bin"), path("probe.out"));
        EXPECT_EQ(good.status, 0) << good.out;
        const bool written = testsupport::file_exists(path("probe.out"));
        unlink(path("probe.out").c_str());
        return good.status != 0 || written;  // a failing run fails the case above
    }

    // A run that must fail cleanly: an error report, a failing status (not a signal), nothing
    // on standard error.
    static void expect_clean_failure(const ProgramRun &failed) {
        EXPECT_NE(failed.status, 0) << failed.out;
        EXPECT_LT(failed.status, 128) << "ended by a signal\n" << failed.out << failed.err;
        EXPECT_NE(failed.out.find("ERROR"), std::string::npos) << failed.out;
        EXPECT_EQ(failed.err, "");
    }

    ScratchDir dir;
    Bytes input_bytes;
};

TEST_P(FaultInjection, ValidRunWritesItsOutput) {
    const ProgramRun good = run_with(path("input.bin"), path("out.bin"));
    EXPECT_EQ(good.status, 0) << good.out;
    EXPECT_EQ(good.err, "");
    EXPECT_TRUE(testsupport::file_exists(path("out.bin")));
}

// Inputs that are not there or cannot be read. Each run has an existing target beside it, which
// must keep its content, and must leave the folder as it found it.
TEST_P(FaultInjection, UnreadableInputKeepsTheTargetAndLeavesNothingBehind) {
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink(path("gone.bin").c_str(), path("dangling.bin").c_str()), 0);
    struct Case {
        const char *name;
        std::string input;
    };
    for (const Case &c : {Case{"missing", path("missing.bin")},
                          Case{"vanished behind a symbolic link", path("dangling.bin")},
                          Case{"a directory", path("folder")}}) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(path("out.bin"), SENTINEL);
        const std::vector<std::string> before = dir.entries();
        expect_clean_failure(run_with(c.input, path("out.bin")));
        EXPECT_EQ(testsupport::read_file(path("out.bin")), SENTINEL);
        EXPECT_EQ(dir.entries(), before);
    }
}

// Root reads any file, so the program runs as nobody on an input only root may read.
TEST_P(FaultInjection, InputWithoutReadPermissionFailsForAnotherUser) {
    const testsupport::ProgramAsNobody nobody(GetParam().name);
    if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
    ASSERT_EQ(chmod(path("input.bin").c_str(), 0600), 0);
    testsupport::write_file(path("out.bin"), SENTINEL);
    ASSERT_EQ(chmod(path("out.bin").c_str(), 0666), 0);
    const std::vector<std::string> before = dir.entries();
    expect_clean_failure(nobody.run(words(path("input.bin"), path("out.bin")), dir.path()));
    EXPECT_EQ(testsupport::read_file(path("out.bin")), SENTINEL);
    EXPECT_EQ(dir.entries(), before);
}

TEST_P(FaultInjection, OutputThatCannotBeCreatedLeavesNothingBehind) {
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    struct Case {
        const char *name;
        std::string output;
    };
    for (const Case &c : {Case{"in a missing folder", path("missing/out.bin")},
                          Case{"a directory", path("folder")}}) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = dir.entries();
        expect_clean_failure(run_with(path("input.bin"), c.output));
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(entries_of(path("folder")), std::vector<std::string>{});
    }
}

// Root writes anywhere, so the program runs as nobody on a folder and a target only root may
// write.
TEST_P(FaultInjection, ReadOnlyFolderKeepsTheTargetForAnotherUser) {
    const testsupport::ProgramAsNobody nobody(GetParam().name);
    if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
    ASSERT_EQ(mkdir(path("locked").c_str(), 0755), 0);
    testsupport::write_file(path("locked/out.bin"), SENTINEL);
    for (const char *target : {"locked/out.bin", "locked/new.bin"}) {
        SCOPED_TRACE(target);
        expect_clean_failure(nobody.run(words(path("input.bin"), path(target)), dir.path()));
        EXPECT_EQ(entries_of(path("locked")), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(testsupport::read_file(path("locked/out.bin")), SENTINEL);
    }
}

TEST_P(FaultInjection, DevFullAsOutputFailsAndSaysWhy) {
    const ProgramRun failed = run_with(path("input.bin"), "/dev/full");
    expect_clean_failure(failed);
    EXPECT_NE(failed.out.find("\n  No space left on device\n"), std::string::npos) << failed.out;
}

// A 64 KiB tmpfs, mounted in a mount namespace of this test process alone (the programs it
// starts inherit it), holds the target; every program's output is larger.
TEST_P(FaultInjection, FullDiskKeepsTheTargetAndLeavesNoTemporaryFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << strerror(errno);
    const std::string small = path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0777), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};

    // An existing target is kept; without one, nothing appears.
    testsupport::write_file(small + "/out.bin", SENTINEL);
    expect_clean_failure(run_with(path("input.bin"), small + "/out.bin"));
    EXPECT_EQ(testsupport::read_file(small + "/out.bin"), SENTINEL);
    EXPECT_EQ(entries_of(small), std::vector<std::string>{"out.bin"});

    ASSERT_EQ(unlink((small + "/out.bin").c_str()), 0);
    expect_clean_failure(run_with(path("input.bin"), small + "/new.bin"));
    EXPECT_EQ(entries_of(small), std::vector<std::string>{});
}

// ---- how the process was started ----

// Runs the program through sh, with `setup` (shell commands) before it and `redirect` after its
// words, so that limits and closed descriptors apply to the program alone.
ProgramRun run_through_shell(FaultInjection &test, const std::string &setup, const Words &words,
                             const std::string &redirect) {
    Words args = {"-c", setup + "; exec \"$0\" \"$@\" " + redirect,
                  testsupport::program_path(test.GetParam().name)};
    args.insert(args.end(), words.begin(), words.end());
    return testsupport::run_program("/bin/sh", args);
}

// A write past `ulimit -f` fails with EFBIG, which is reported like any write error: the
// process is not killed by SIGXFSZ and leaves nothing behind.
TEST_P(FaultInjection, FileSizeLimitIsAnOrdinaryWriteError) {
    testsupport::write_file(path("out.bin"), SENTINEL);
    const std::vector<std::string> before = dir.entries();
    const Words words = GetParam().words(path("input.bin"), path("out.bin"), path("key.bin"));
    const ProgramRun failed = run_through_shell(*this, "ulimit -f 64", words, "");
    expect_clean_failure(failed);
    EXPECT_NE(failed.out.find("\n  File too large\n"), std::string::npos) << failed.out;
    EXPECT_EQ(testsupport::read_file(path("out.bin")), SENTINEL);
    EXPECT_EQ(dir.entries(), before);
}

// With standard output closed, the first file a program opens would get descriptor 1, and
// "/dev/stdout" would name that file (the key, or the input): writing the output there would
// destroy it. The program must find /dev/null on descriptor 1 instead.
TEST_P(FaultInjection, ClosedStandardOutputIsNotOneOfTheFiles) {
    const std::vector<std::string> before = dir.entries();
    const Bytes key = testsupport::read_file(path("key.bin"));
    const ProgramRun run = run_through_shell(
        *this, "true", GetParam().words(path("input.bin"), "/dev/stdout", path("key.bin")),
        ">&-");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testsupport::read_file(path("input.bin")), input_bytes);
    EXPECT_EQ(testsupport::read_file(path("key.bin")), key);
    EXPECT_EQ(dir.entries(), before);
}

// ---- folders that allow writing the target but not replacing it ----

TEST_P(FaultInjection, WritableTargetThatCannotBeReplacedIsWrittenInPlace) {
    const testsupport::ProgramAsNobody nobody(GetParam().name);
    if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
    for (mode_t folder_mode : {0755, 01777}) {
        SCOPED_TRACE(folder_mode == 0755 ? "folder without write permission" : "sticky folder");
        const std::string folder = path("shared");
        ASSERT_EQ(mkdir(folder.c_str(), folder_mode), 0);
        ASSERT_EQ(chmod(folder.c_str(), folder_mode), 0);
        testsupport::write_file(folder + "/out.bin", SENTINEL);
        ASSERT_EQ(chmod((folder + "/out.bin").c_str(), 0666), 0);
        const ProgramRun good =
            nobody.run(words(path("input.bin"), folder + "/out.bin"), dir.path());
        EXPECT_EQ(good.status, 0) << good.out;
        EXPECT_EQ(good.err, "");
        EXPECT_NE(testsupport::read_file(folder + "/out.bin"), SENTINEL);
        EXPECT_GT(testsupport::read_file(folder + "/out.bin").size(), SENTINEL.size());
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{"out.bin"});
        std::filesystem::remove_all(folder);
    }
}

// A link that another user planted in a sticky, world-writable folder (a shared /tmp) is not
// followed, as the kernel's protected-symlinks rule would not follow it, even for root: the
// file it points to is neither overwritten nor, when the link dangles, created.
TEST_P(FaultInjection, LinkPlantedInASharedFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    const std::string shared = path("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    testsupport::write_file(path("victim.bin"), SENTINEL);
    for (const char *points_to : {"victim.bin", "created.bin"}) {
        SCOPED_TRACE(points_to);
        const std::string link = shared + "/out.bin";
        ASSERT_EQ(symlink(path(points_to).c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), testsupport::NOBODY, testsupport::NOBODY), 0);
        const std::vector<std::string> before = dir.entries();
        const ProgramRun failed = run_with(path("input.bin"), link);
        expect_clean_failure(failed);
        EXPECT_NE(failed.out.find("Permission denied"), std::string::npos) << failed.out;
        EXPECT_EQ(testsupport::read_file(path("victim.bin")), SENTINEL);
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(entries_of(shared), std::vector<std::string>{"out.bin"});
        ASSERT_EQ(unlink(link.c_str()), 0);
    }
}

// The same target when the file size limit stops the write: the whole output (a small input's)
// waits in stdio's buffer until the last flush, which fails with EFBIG after part of it has
// reached the target. The target is then left empty, never half written. sh's ulimit -f counts
// 512- or 1024-byte blocks; every output here is larger than either.
TEST_P(FaultInjection, FileSizeLimitAtTheLastFlushLeavesAnInPlaceTargetEmpty) {
    const testsupport::ProgramAsNobody nobody(GetParam().name);
    if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
    const Bytes payload = testsupport::pseudo_random_bytes(1200, 3);
    testsupport::write_file(path("small.bin"), payload);
    if (GetParam().sealed_input) {
        const ProgramRun made = run({"--input", path("small.bin"), "--output", path("small.bin"),
                                     "--key", path("key.bin")},
                                    "sealfile");
        ASSERT_EQ(made.status, 0) << made.out;
    }
    ASSERT_EQ(chmod(path("small.bin").c_str(), 0644), 0);
    const std::string folder = path("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    testsupport::write_file(folder + "/out.bin", SENTINEL);
    ASSERT_EQ(chmod((folder + "/out.bin").c_str(), 0666), 0);

    Words args = {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", nobody.path()};
    const Words program_words = words(path("small.bin"), folder + "/out.bin");
    args.insert(args.end(), program_words.begin(), program_words.end());
    const ProgramRun failed = testsupport::run_program("/bin/sh", args, dir.path(),
                                                       testsupport::NOBODY, testsupport::NOBODY);
    expect_clean_failure(failed);
    EXPECT_NE(failed.out.find("\n  File too large\n"), std::string::npos) << failed.out;
    EXPECT_EQ(testsupport::read_file(folder + "/out.bin"), Bytes{});
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{"out.bin"});
}

// The same with the input as the output: sealfile, which may write over its input (sealing a
// file in place), reads each block before the first byte of the output reaches it.
TEST_P(FaultInjection, InputWrittenOverItselfInPlaceIsReadFirst) {
    if (GetParam().name != "sealfile")
        GTEST_SKIP() << GetParam().name << " refuses an output that is its input";
    const testsupport::ProgramAsNobody nobody(GetParam().name);
    if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
    const std::string folder = path("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    testsupport::write_file(folder + "/in.bin", input_bytes);
    ASSERT_EQ(chmod((folder + "/in.bin").c_str(), 0666), 0);
    const ProgramRun good = nobody.run(words(folder + "/in.bin", folder + "/in.bin"), dir.path());
    EXPECT_EQ(good.status, 0) << good.out;
    const Bytes written = testsupport::read_file(folder + "/in.bin");
    EXPECT_NE(written, input_bytes);
    EXPECT_GT(written.size(), SENTINEL.size());
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{"in.bin"});
}

// ---- the key ----

bool takes_a_key(const Program &program) {
    const Words words = program.words("in", "out", "KEY");
    return std::find(words.begin(), words.end(), "KEY") != words.end();
}

// An output written over the key would leave a result nobody can decrypt: refused before any
// work, whatever name reaches the key (the same file, a hard link, a symbolic link).
TEST_P(FaultInjection, OutputThatIsTheKeyFileIsRefused) {
    if (!takes_a_key(GetParam())) GTEST_SKIP() << GetParam().name << " takes no key file";
    ASSERT_EQ(link(path("key.bin").c_str(), path("hard.bin").c_str()), 0);
    ASSERT_EQ(symlink("key.bin", path("soft.bin").c_str()), 0);
    const Bytes key = testsupport::read_file(path("key.bin"));
    for (const char *name : {"key.bin", "hard.bin", "soft.bin"}) {
        SCOPED_TRACE(name);
        const ProgramRun failed = run_with(path("input.bin"), path(name));
        expect_clean_failure(failed);
        EXPECT_NE(failed.out.find("\n\nERROR: the output file must not be the AES key file ('" +
                                  path("key.bin") + "')\n\n"),
                  std::string::npos)
            << failed.out;
        EXPECT_EQ(failed.out.find("Input file"), std::string::npos) << "refused after work began";
        EXPECT_EQ(testsupport::read_file(path("key.bin")), key);
    }
}

// The content of a small /proc file of process `pid`, or "" when it cannot be read.
std::string read_proc(pid_t pid, const char *name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// While the key is in memory no core dump may hold it: the program makes itself non-dumpable
// before it reads the key. A non-dumpable process's /proc entries belong to root, which shows
// when the program runs as another user; it is held after the key by an input FIFO that gets
// its writer only once the check is done.
TEST_P(FaultInjection, ProcessHoldingTheKeyCannotBeDumped) {
    if (!takes_a_key(GetParam())) GTEST_SKIP() << GetParam().name << " takes no key file";
    const testsupport::ProgramAsNobody nobody(GetParam().name);
    if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
    const std::string fifo = path("held-input.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);
    const std::string program = nobody.path();
    Words words = GetParam().words(fifo, path("out.bin"), path("key.bin"));
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        if (testsupport::become_user(testsupport::NOBODY, testsupport::NOBODY)) execv(program.c_str(), argv.data());
        _exit(127);
    }
    bool waiting = false;  // blocked opening the FIFO ("wait_for_partner"): past the key
    for (int tries = 0; tries < 1000 && !waiting; tries++) {
        usleep(10000);
        waiting = read_proc(pid, "wchan") == "wait_for_partner";
    }
    struct stat owner {};
    // A /proc entry first looked at now: one looked at earlier may keep its earlier owner.
    const bool seen =
        waiting && stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &owner) == 0;
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the run go on
    if (writer >= 0) close(writer);
    if (!seen) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(seen) << "the program was not seen waiting for its input";
    EXPECT_EQ(owner.st_uid, 0u) << "the process holding the key is dumpable";
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, FaultInjection, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<Program> &info) { return info.param.name; });

}  // namespace
