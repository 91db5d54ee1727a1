/*
 * Makes a uniquely named folder on construction, deletes it on destruction, and lists folders in a
 * stable order.
 */
#include "scratch_dir.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

std::vector<std::string> entries_of(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

ScratchDir::ScratchDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwtools-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so templ then holds the real name.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::file(const std::string &name) const { return path_ + "/" + name; }

}  // namespace testsupport
