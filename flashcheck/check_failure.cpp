/*
 * Formats the text in two passes, measuring and then writing, each with its own argument list
 * because the first pass uses up args.
 */
#include "check_failure.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void raise_check_failure(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    throw CheckFailure(message);
}
