/*
 * Writes through AtomicFile in a scratch folder and looks at that folder by name: the content
 * appears only at commit, a writer destroyed without commit leaves the earlier content and no
 * stray file, and an open that fails throws a FileException.
 */
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "common/file.h"
#include "testsupport/file_bytes.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::ScratchDir;

TEST(AtomicFile, CommitPublishesAbandonLeavesNothing) {
    ScratchDir dir;
    const std::string name = dir.file("out.bin");
    {
        AtomicFile out(name);
        out.open();
        // One item of 4 bytes, counted as fwrite does: the result is 1 item, while size() gives 4
        // bytes.
        ASSERT_EQ(out.write("abcd", 4, 1), 1u);
        EXPECT_EQ(out.size(), 4);
        EXPECT_FALSE(testsupport::file_exists(name));
        EXPECT_EQ(out.commit(), 0);
    }
    EXPECT_EQ(testsupport::read_text(name), "abcd");
    {
        AtomicFile out(name);
        out.open();
        ASSERT_EQ(out.write("xy", 2, 1), 1u);
    }  // destroyed without commit, as when an exception passes
    EXPECT_EQ(testsupport::read_text(name), "abcd");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bin"});
}

TEST(AtomicFile, OpenFailureIsAFileError) {
    ScratchDir dir;
    const std::string name = dir.file("missing folder/out.bin");
    AtomicFile out(name);
    try {
        out.open();
        FAIL() << "opened inside a missing folder";
    } catch (const FileException &e) {
        EXPECT_STREQ(e.file_name(), name.c_str());
        EXPECT_STREQ(e.what(), std::strerror(ENOENT));
    }
}

}  // namespace
