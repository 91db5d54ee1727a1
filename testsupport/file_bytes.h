// Whole-file reads and writes for tests; failures throw std::runtime_error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string &path);
std::string read_text(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);
void write_text(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);

// Deterministic pseudo-random bytes (xorshift), so a failing case can be reproduced.
Bytes pseudo_random_bytes(size_t count, uint64_t seed);

}  // namespace testsupport
