/*
 * Turns printf-style arguments into exceptions: each raise function formats its message through
 * format_message, then throws its own type.
 */
#include "raise_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::string format_message(const char *format, va_list values) {
    va_list again;
    // The measuring pass uses up `values`, so the writing pass needs its own copy.
    va_copy(again, values);
    // A first pass with no room only measures the message.
    const int length = std::vsnprintf(nullptr, 0, format, values);
    std::string message;
    if (length > 0) {
        message.resize(static_cast<size_t>(length));
        // The size + 1 lets vsnprintf put its terminating NUL on the string's own.
        std::vsnprintf(message.data(), message.size() + 1, format, again);
    }
    va_end(again);
    return message;
}

}  // namespace

void raise_error(const char *format, ...) {
    va_list values;
    va_start(values, format);
    const std::string message = format_message(format, values);
    // va_end has to come before the throw, which leaves the function.
    va_end(values);
    throw std::runtime_error(message);
}

void raise_error_with_reason(int error_number, const char *format, ...) {
    va_list values;
    va_start(values, format);
    const std::string message = format_message(format, values);
    va_end(values);
    // The exception copies the strerror text, which a later call may overwrite.
    throw ErrorWithReason(message, std::strerror(error_number));
}

void raise_check_failure(const char *format, ...) {
    va_list values;
    va_start(values, format);
    const std::string message = format_message(format, values);
    va_end(values);
    throw CheckFailure(message);
}
