// raise_error: the way the object-style programs raise their run-time errors.
#pragma once

#include <stdexcept>
#include <string>

// Formats `format` and its values as printf does, the whole message whatever its length, and
// throws it as std::runtime_error. Never returns. The message is exactly what the format gives
// (trailing newlines included); common/error_frame.h prints it as "\n\nERROR: %s\n\n".
[[noreturn]] void raise_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A run-time error that the system gave a reason for: what() is the program's own message,
// reason() the system's error text ("No space left on device"), which the error frame prints
// on a detail line of its own right before the error line.
class ErrorWithReason : public std::runtime_error {
public:
    ErrorWithReason(const std::string &message, const char *reason)
        : std::runtime_error(message), reason_(reason) {}
    const char *reason() const noexcept { return reason_.c_str(); }

private:
    std::string reason_;
};

// raise_error with the reason strerror(error_number), thrown as ErrorWithReason.
[[noreturn]] void raise_error_with_reason(int error_number, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The error of a check that ran and found its input bad (a wrong key, a corrupted or truncated
// file, content that differs from what it should be), as against an error that kept the work
// from running at all. The error frame reports it like any run-time error, with a status of its
// own.
// It may carry a detail, which the error frame prints on a line of its own before the error, as
// ErrorWithReason's reason.
class CheckFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    CheckFailure(const std::string &message, const std::string &detail)
        : std::runtime_error(message), detail_(detail) {}
    const std::string &detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

// raise_error, thrown as CheckFailure.
[[noreturn]] void raise_check_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));
