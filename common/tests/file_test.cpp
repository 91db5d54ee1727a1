/*
 * Exercises File on regular files, a directory and a FIFO in a scratch directory, through opening,
 * reading, seeking, sizing, writing and closing. Failures are expected as FileException, with the
 * path as given in file_name() and the bare strerror text in what(). Path and mode go in through
 * the constructor or the setters, and open() comes before the stream is used.
 */
#include "common/file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testsupport/file_bytes.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::ScratchDir;

TEST(File, MissingFileNamesTheFileAsGiven) {
    ScratchDir dir;
    const std::string name = dir.file("no such.bin");
    File file(name.c_str(), "rb");
    try {
        file.open();
        FAIL() << "opened a missing file";
    } catch (const FileException &e) {
        EXPECT_STREQ(e.file_name(), name.c_str());
        EXPECT_STREQ(e.what(), std::strerror(ENOENT));
    }
    EXPECT_FALSE(file.is_open());
}

// stdio opens a directory for reading; File refuses it before anyone asks for its size.
TEST(File, DirectoryIsRefusedInEveryMode) {
    ScratchDir dir;
    // fopen accepts a directory with rb but itself refuses r+b with EISDIR, so the two modes reach
    // the same error by different ways.
    for (const char *mode : {"rb", "r+b"}) {
        File file(dir.path().c_str(), mode);
        try {
            file.open();
            FAIL() << "opened a directory with " << mode;
        } catch (const FileException &e) {
            EXPECT_STREQ(e.file_name(), dir.path().c_str());
            EXPECT_STREQ(e.what(), std::strerror(EISDIR));
        }
        EXPECT_FALSE(file.is_open());
    }
}

TEST(File, SecondOpenKeepsStreamAndPosition) {
    ScratchDir dir;
    testsupport::write_text(dir.file("f"), "0123456789");
    File file;
    file.set_path(dir.file("f").c_str());
    file.set_mode("rb");
    file.open();
    char first[4];
    ASSERT_EQ(file.read(first, 4, 1), 1u);
    // A reopened stream would start again at 01; the 45 read next shows that the first four bytes
    // stay consumed.
    file.open();
    char next[2];
    ASSERT_EQ(file.read(next, 2, 1), 1u);
    EXPECT_EQ(std::string(next, 2), "45");
}

TEST(File, SizeLeavesThePositionAlone) {
    ScratchDir dir;
    testsupport::write_text(dir.file("empty"), "");
    testsupport::write_text(dir.file("ten"), "0123456789");
    File empty(dir.file("empty").c_str(), "rb");
    empty.open();
    EXPECT_EQ(empty.size(), 0);

    File ten(dir.file("ten").c_str(), "rb");
    ten.open();
    char head[3];
    ASSERT_EQ(ten.read(head, 1, 3), 3u);
    // Three bytes are read before size() and seven after it, 3 + 7 = 10, though the last read asks
    // for 8.
    EXPECT_EQ(ten.size(), 10);
    char rest[8];
    EXPECT_EQ(ten.read(rest, 1, sizeof rest), 7u);
    EXPECT_EQ(std::string(rest, 7), "3456789");
}

TEST(File, SizeOfAPipeIsAFileError) {
    ScratchDir dir;
    const std::string name = dir.file("fifo");
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    File pipe(name.c_str(), "r+b");  // read and write: opening does not wait for a peer
    pipe.open();
    try {
        // A FIFO has no position to seek, hence ESPIPE.
        pipe.size();
        FAIL() << "measured a pipe";
    } catch (const FileException &e) {
        EXPECT_STREQ(e.file_name(), name.c_str());
        EXPECT_STREQ(e.what(), std::strerror(ESPIPE));
    }
}

TEST(File, WriteSeekReadLinesAndCloseTwice) {
    ScratchDir dir;
    const std::string name = dir.file("lines");
    File file(name.c_str(), "w+b");
    file.open();
    const char text[] = "first\nsecond\n";
    ASSERT_EQ(file.write(text, sizeof text - 1, 1), 1u);
    // C requires a positioning call between writing and reading on an update stream.
    file.rewind();
    char line[64];
    ASSERT_NE(file.read_line(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "first\n");
    // Six bytes have been read by now, so the 0 returned cannot be the offset from the start.
    EXPECT_EQ(file.seek_current(), 0);
    // The first line takes 6 bytes, so 9 is three into the second and leaves ond and the newline.
    file.seek(9);
    ASSERT_NE(file.read_line(line, 3), nullptr);  // capacity 3: two characters
    EXPECT_STREQ(line, "on");
    ASSERT_NE(file.read_line(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "d\n");
    // End of file gives null without an exception, unlike the read error in the next test.
    EXPECT_EQ(file.read_line(line, sizeof line), nullptr);
    file.close();
    EXPECT_FALSE(file.is_open());
    EXPECT_NO_THROW(file.close());
    EXPECT_EQ(testsupport::read_text(name), text);
}

TEST(File, ReadLineErrorIsAFileError) {
    ScratchDir dir;
    const std::string name = dir.file("write-only.txt");
    File file(name.c_str(), "wb");  // reading a stream opened for writing alone fails (EBADF)
    file.open();
    char line[16];
    try {
        file.read_line(line, sizeof line);
        FAIL() << "read a line from a write-only stream";
    } catch (const FileException &e) {
        EXPECT_STREQ(e.file_name(), name.c_str());
        EXPECT_STREQ(e.what(), std::strerror(EBADF));
    }
}

}  // namespace
