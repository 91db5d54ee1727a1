// CheckFailure: the error of a check that ran and found the input bad (a wrong key, a corrupted
// or truncated file, content that differs from the sections). flashcheck reports it like any
// run-time error but ends with exit status 1, where an error that kept the check from running at
// all (a bad command line, an unreadable file) ends with 2.
#pragma once

#include <stdexcept>

class CheckFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Formats `format` and its values as printf does and throws the text as a CheckFailure.
[[noreturn]] void raise_check_failure(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
