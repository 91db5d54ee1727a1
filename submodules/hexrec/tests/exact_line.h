// A line copied into a heap block of exactly its size plus the NUL, so that AddressSanitizer
// reports any read past the terminating NUL.
#pragma once

#include <cstring>
#include <memory>
#include <string>

class ExactLine {
public:
    explicit ExactLine(const std::string &text) : chars_(new char[text.size() + 1]) {
        std::memcpy(chars_.get(), text.c_str(), text.size() + 1);
    }
    const char *c_str() const { return chars_.get(); }

private:
    std::unique_ptr<char[]> chars_;
};
