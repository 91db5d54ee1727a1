// A count with its noun, singular for exactly one: "1 byte", "2 bytes", "0 ranges". For the
// texts that are this suite's own; the fixed texts of the older reports keep their plurals.
#pragma once

#include <cstdint>
#include <string>

inline std::string count_text(uint64_t count, const char *singular, const char *plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// The commonest case, bytes.
inline std::string byte_count(uint64_t count) { return count_text(count, "byte", "bytes"); }
