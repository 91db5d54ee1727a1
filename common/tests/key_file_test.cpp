// The key file as the three programs that take one read it, end to end: a key through a pipe,
// a key that is text, and a hex key written out as text, each in flashwrap, sealfile and
// flashcheck. Pipes come from bash process substitution and from standard input, as a user
// gives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::ProgramRun;

const std::string SIZE_ERROR = "the AES key file size must be 32";
const std::string HEX_DETAIL =
    "\n  The key file holds 64 hex digits as text; make the 32-byte key file with: "
    "xxd -r -p <hex file> > <key file>";
const std::string TEXT_WARNING =
    "\nWARNING: the AES key file holds text (32 printable characters): a weak key";

struct KeyProgram {
    std::string name;
    std::string banner;
    std::string size_error;
    std::string arguments;  // before "--key"; file names are in the scratch folder
    std::string output;     // the file a run writes, or ""
    int error_status;
};

const std::vector<KeyProgram> PROGRAMS = {
    {"flashwrap", "\n\nFLASHWRAP v1.20. Copyright (c) the fwtools developers.\n\n", SIZE_ERROR,
     "--output out.dfu --magic ABCDEFGH --version 0x0110", "out.dfu", 1},
    {"sealfile", "\n\nFile Encrypter v1.00. Copyright (c) the fwtools developers.\n\n",
     SIZE_ERROR + " bytes", "--input data.bin --output out.sealed", "out.sealed", 1},
    {"flashcheck", "\n\nFLASHCHECK v1.20. Copyright (c) the fwtools developers.\n\n", SIZE_ERROR,
     "--input reference.sealed", "", 2},
};

class KeyFile : public testing::Test {
protected:
    void SetUp() override {
        testsupport::write_file(dir.file("key.bin"), testsupport::pseudo_random_bytes(32, 32));
        testsupport::write_file(dir.file("data.bin"), testsupport::pseudo_random_bytes(100, 7));
        const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
        testsupport::write_text(dir.file("hex_lf.txt"), hex + "\n");
        testsupport::write_text(dir.file("hex.txt"), hex);
        testsupport::write_text(dir.file("text.key"), hex.substr(0, 32));
        const ProgramRun sealed =
            run("sealfile", "--input data.bin --output reference.sealed --key key.bin");
        ASSERT_EQ(sealed.status, 0) << sealed.out;
    }

    // Runs `program` with `words` through bash, so that they may hold <(...) and pipes.
    ProgramRun run(const std::string &program, const std::string &words,
                   const std::string &input = "") {
        const std::string command = input + "'" + testsupport::program_path(program) + "' " + words;
        return testsupport::run_program("/bin/bash", {"-c", command}, dir.path());
    }
    ProgramRun run_with_key(const KeyProgram &program, const std::string &key,
                            const std::string &input = "") {
        return run(program.name, program.arguments + " --key " + key, input);
    }

    // A sealed file's report holds its random IV: the line is cut out before comparing.
    static std::string without_iv(std::string out) {
        const size_t iv = out.find("\nAES random IV: ");
        if (iv != std::string::npos) out.erase(iv, 16 + 32);
        return out;
    }

    testsupport::ScratchDir dir;
};

TEST_F(KeyFile, AKeyThroughAPipeWorksAsTheSameKeyOnDisk) {
    for (const KeyProgram &program : PROGRAMS) {
        SCOPED_TRACE(program.name);
        const ProgramRun on_disk = run_with_key(program, "key.bin");
        ASSERT_EQ(on_disk.status, 0) << on_disk.out;
        for (const auto &[key, input] : std::vector<std::pair<std::string, std::string>>{
                 {"<(cat key.bin)", ""}, {"/dev/stdin", "cat key.bin | "}}) {
            SCOPED_TRACE(key);
            if (!program.output.empty()) std::remove(dir.file(program.output).c_str());
            const ProgramRun piped = run_with_key(program, key, input);
            EXPECT_EQ(without_iv(piped.out), without_iv(on_disk.out));
            EXPECT_EQ(piped.status, 0);
            EXPECT_EQ(piped.err, "");
            // The file written under the piped key opens under the key on disk.
            if (!program.output.empty()) {
                const ProgramRun check =
                    run("flashcheck", "--input " + program.output + " --key key.bin");
                EXPECT_EQ(check.status, 0) << check.out;
            }
        }
    }
}

TEST_F(KeyFile, AnythingButThirtyTwoBytesIsTheSizeErrorWithAHintForHexText) {
    // Each names the file and what it holds (a stream: as far as it was read) on a detail line.
    const struct {
        std::string key;
        std::string holds;
        std::string detail;
    } cases[] = {
        {"<(head -c 31 key.bin)", "31 bytes", ""},
        {"<(head -c 1 key.bin)", "1 byte", ""},
        {"<(cat key.bin; printf x)", "33 bytes", ""},
        {"<(cat key.bin key.bin)", "64 bytes", ""},  // 64 bytes that are no text
        {"<(true)", "0 bytes", ""},
        {"<(cat /dev/zero)", "more than 65 bytes", ""},  // endless: read no further than a hex key's length
        {"hex_lf.txt", "65 bytes", HEX_DETAIL},
        {"hex.txt", "64 bytes", HEX_DETAIL},
        {"<(cat hex_lf.txt)", "65 bytes", HEX_DETAIL},
        {"<(cat hex.txt; echo)", "65 bytes", HEX_DETAIL},
        {"<(cat hex_lf.txt; echo)", "more than 65 bytes", ""},  // two line feeds: not just a hex key
    };
    for (const KeyProgram &program : PROGRAMS) {
        for (const auto &c : cases) {
            SCOPED_TRACE(program.name + " --key " + c.key);
            const ProgramRun run = run_with_key(program, c.key);
            // bash hands a process substitution over as the first descriptor it leaves free.
            const std::string name = c.key.rfind("<(", 0) == 0 ? "/dev/fd/63" : c.key;
            EXPECT_EQ(run.out, program.banner + "\n  The key file '" + name + "' holds " + c.holds + c.detail +
                                   "\n\nERROR: " + program.size_error + "\n\n");
            EXPECT_EQ(run.status, program.error_status);
            EXPECT_EQ(run.err, "");
            if (!program.output.empty()) {
                EXPECT_FALSE(testsupport::file_exists(dir.file(program.output)));
            }
        }
    }
}

// With several key files, the one of the wrong size is named, wherever it stands.
TEST_F(KeyFile, TheBadOneOfSeveralKeysIsNamed) {
    testsupport::write_file(dir.file("short.key"), testsupport::pseudo_random_bytes(20, 3));
    const ProgramRun checked = run("flashcheck", "--input reference.sealed --key key.bin --key short.key");
    EXPECT_EQ(checked.out, PROGRAMS[2].banner + "\n  The key file 'short.key' holds 20 bytes\n\nERROR: " +
                               SIZE_ERROR + "\n\n");
    EXPECT_EQ(checked.status, 2);
}

// 32 hex digits make a key file of the right size whose key is only text: it is taken, with a
// warning. The warning is the only difference, in a pipe too.
TEST_F(KeyFile, ATextKeyIsTakenWithAWarning) {
    testsupport::write_text(dir.file("typed.key"), "correct horse battery staple 12\n");
    for (const KeyProgram &program : PROGRAMS) {
        if (program.name == "flashcheck") continue;  // its input is sealed under key.bin
        for (const std::string key : {"text.key", "typed.key", "<(cat text.key)"}) {
            SCOPED_TRACE(program.name + " --key " + key);
            const ProgramRun run = run_with_key(program, key);
            EXPECT_EQ(run.status, 0) << run.out;
            const std::string head = program.banner + TEXT_WARNING + "\n";
            ASSERT_EQ(run.out.substr(0, head.size()), head);
            const ProgramRun check = run_with_key(
                {"flashcheck", "", "", "--input " + program.output, "", 2}, key);
            EXPECT_EQ(check.status, 0) << check.out;
            EXPECT_NE(check.out.find(TEXT_WARNING), std::string::npos);
        }
    }
    const ProgramRun random_key = run_with_key(PROGRAMS[0], "key.bin");
    EXPECT_EQ(random_key.out.find(TEXT_WARNING), std::string::npos);
}

}  // namespace
