// raise_error: the way the object-style programs raise their run-time errors.
#pragma once

// Formats `format` and its values as printf does, the whole message whatever its length, and
// throws it as std::runtime_error. Never returns. The message is exactly what the format gives
// (trailing newlines included); common/error_frame.h prints it as "\n\nERROR: %s\n\n".
[[noreturn]] void raise_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
