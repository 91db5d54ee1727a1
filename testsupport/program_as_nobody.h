// A built program run as nobody, for tests that need permission bits to count while the suite
// runs as root (root reads and writes any file).
//
// The build tree may lie where nobody cannot go: a clone in root's home, mode 0700, as in most
// containers. So the program is copied into a scratch folder of its own that every user can
// enter, and runs from there; the folder goes at scope exit. The test's own files must be where
// nobody can reach them too, e.g. in a ScratchDir opened with chmod 0777.
//
//     const testsupport::ProgramAsNobody nobody("flashwrap");
//     if (!nobody.ready()) GTEST_SKIP() << nobody.why_not();
//     const ProgramRun run = nobody.run({"--output", "out.dfu", ...}, dir.path());
#pragma once

#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

namespace testsupport {

constexpr int NOBODY = 65534;  // uid and gid

class ProgramAsNobody {
public:
    explicit ProgramAsNobody(const std::string &name);

    // False when the copy cannot run as nobody here: the suite does not run as root, the system
    // refuses the switch of user, or the scratch folder lies out of nobody's reach. why_not()
    // then says which, for the test to skip with.
    bool ready() const { return why_not_.empty(); }
    const std::string &why_not() const { return why_not_; }
    // Where the copy lies, for a test that starts it itself.
    const std::string &path() const { return path_; }

    // Runs the copy as nobody (uid and gid, no supplementary groups), like run_program.
    ProgramRun run(const std::vector<std::string> &args, const std::string &cwd) const;

private:
    ScratchDir folder_;
    std::string path_;
    std::string why_not_;
};

}  // namespace testsupport
