// A fresh folder under the system's temporary folder, removed with everything in it at scope exit.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Names of the entries in `folder` (without "." and ".."), sorted; none where it cannot be read.
std::vector<std::string> entries_of(const std::string &folder);

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const;
    // Names of the entries in the folder, sorted; for "no temporary file left behind" checks.
    std::vector<std::string> entries() const { return entries_of(path_); }

private:
    std::string path_;
};

}  // namespace testsupport
