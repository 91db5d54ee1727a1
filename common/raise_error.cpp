#include "raise_error.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

void raise_error(const char *format, ...) {
    va_list values;
    va_start(values, format);
    va_list again;
    va_copy(again, values);
    // A first pass with no room only measures the message.
    const int length = std::vsnprintf(nullptr, 0, format, values);
    va_end(values);
    std::string message;
    if (length > 0) {
        message.resize(static_cast<size_t>(length));
        std::vsnprintf(message.data(), message.size() + 1, format, again);
    }
    va_end(again);
    throw std::runtime_error(message);
}
