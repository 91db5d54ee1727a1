// Inputs that cannot be sought: read whole, into memory up to the limit and into an unnamed
// temporary file beyond it, then measured and read like a regular file. The programs' own runs
// over pipes and FIFOs are in reliability/tests/run_files_test.cpp; here is what they cannot
// see: where the bytes went.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/input_stream.h"
#include "testsupport/file_bytes.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::Bytes;

// Everything the stream holds, measured first as the readers do.
Bytes read_all(FILE *stream) {
    EXPECT_EQ(fseeko(stream, 0, SEEK_END), 0);
    const off_t size = ftello(stream);
    EXPECT_EQ(fseeko(stream, 0, SEEK_SET), 0);
    Bytes bytes(size_t(size > 0 ? size : 0));
    if (!bytes.empty()) {
        EXPECT_EQ(fread(bytes.data(), bytes.size(), 1, stream), 1u);
    }
    return bytes;
}

// `bytes` written into a pipe by a thread of its own, while the caller reads `path` (a name of
// the pipe's reading end, or "-" with the pipe as standard input) through input_stream_open.
struct PipedOpen {
    FILE *stream = nullptr;
    int error = 0;
};
PipedOpen open_piped(const Bytes &bytes, bool as_standard_input) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = write(ends[1], bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += size_t(put);
        }
        close(ends[1]);
    });
    PipedOpen opened;
    if (as_standard_input) {
        const int saved = dup(STDIN_FILENO);
        dup2(ends[0], STDIN_FILENO);
        opened.stream = input_stream_open("-");
        opened.error = errno;
        dup2(saved, STDIN_FILENO);
        close(saved);
    } else {
        opened.stream = input_stream_open(("/proc/self/fd/" + std::to_string(ends[0])).c_str());
        opened.error = errno;
    }
    close(ends[0]);
    writer.join();
    return opened;
}

dev_t device_of(int fd) {
    struct stat status {};
    fstat(fd, &status);
    return status.st_dev;
}

// The temporary folder is a scratch folder of the test's own, so that what lands there shows.
class InputStream : public testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // a failed open leaves the writer without a reader
        const char *old = std::getenv("TMPDIR");
        if (old != nullptr) saved_tmpdir_ = old;
        had_tmpdir_ = old != nullptr;
        setenv("TMPDIR", temp.path().c_str(), 1);
    }
    void TearDown() override {
        if (had_tmpdir_)
            setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    dev_t temp_device() const {
        struct stat status {};
        stat(temp.path().c_str(), &status);
        return status.st_dev;
    }

    testsupport::ScratchDir temp;

private:
    std::string saved_tmpdir_;
    bool had_tmpdir_ = false;
};

// Up to the limit the bytes stay in memory; one byte more and the whole input goes to an
// unnamed file in the temporary folder, which never shows a name there. Either way the stream
// holds exactly the bytes written, through a pipe's name or as standard input.
TEST_F(InputStream, PipeIsReadWholeIntoMemoryThenIntoAnUnnamedTemporaryFile) {
    struct Case {
        const char *name;
        size_t size;
        bool as_standard_input;
        bool on_disk;
    };
    for (const Case &c : {Case{"empty", 0, false, false}, Case{"small, as -", 1000, true, false},
                          Case{"exactly the limit", INPUT_MEMORY_LIMIT, false, false},
                          Case{"one byte past the limit, as -", INPUT_MEMORY_LIMIT + 1, true, true},
                          Case{"well past the limit", INPUT_MEMORY_LIMIT + 3 * 65536 + 7, false, true}}) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = testsupport::pseudo_random_bytes(c.size, c.size);
        const PipedOpen opened = open_piped(bytes, c.as_standard_input);
        ASSERT_NE(opened.stream, nullptr) << strerror(opened.error);
        EXPECT_EQ(device_of(fileno(opened.stream)) == temp_device(), c.on_disk);
        EXPECT_EQ(temp.entries(), std::vector<std::string>{});
        EXPECT_TRUE(read_all(opened.stream) == bytes);
        fclose(opened.stream);
    }
}

TEST_F(InputStream, RegularFileIsOpenedAsItIsAndADirectoryIsRefused) {
    const Bytes bytes = testsupport::pseudo_random_bytes(5000, 3);
    const std::string file = temp.file("in.bin");
    testsupport::write_file(file, bytes);
    FILE *stream = input_stream_open(file.c_str());
    ASSERT_NE(stream, nullptr);
    struct stat named {}, opened {};
    stat(file.c_str(), &named);
    fstat(fileno(stream), &opened);
    EXPECT_EQ(opened.st_ino, named.st_ino);  // no copy
    EXPECT_TRUE(read_all(stream) == bytes);
    fclose(stream);

    errno = 0;
    EXPECT_EQ(input_stream_open(temp.path().c_str()), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(input_stream_open(temp.file("missing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// Past the limit the copy needs an unnamed file; a temporary folder that cannot hold one fails
// the open rather than leave a named file behind or keep everything in memory.
TEST_F(InputStream, LongPipeFailsWhenTheTemporaryFolderIsMissing) {
    setenv("TMPDIR", temp.file("missing").c_str(), 1);
    const PipedOpen opened = open_piped(Bytes(INPUT_MEMORY_LIMIT + 1, 0x5A), false);
    EXPECT_EQ(opened.stream, nullptr);
    EXPECT_EQ(opened.error, ENOENT);
}

}  // namespace
