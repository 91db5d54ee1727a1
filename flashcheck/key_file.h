// The AES key of a check: read from its file, and named by a check value instead of its bytes.
#pragma once

#include <array>
#include <cstdint>

#include "file.h"

using AesKey = std::array<uint8_t, 32>;

// Opens `key_file` ("rb"; it stays open with the object) and reads the key, which must be the
// whole file. Errors: "the AES key file size must be 32" and "cannot read the AES key file"
// (raise_error); FileException when the file cannot be opened or measured.
AesKey read_key_file(File &key_file);

// The key check value: the first 3 bytes of the AES-256 encryption of a zero block under
// `key`, as a number (0x000000 to 0xFFFFFF), shown as 6 hex digits. It tells keys apart
// without revealing anything useful about them.
uint32_t key_check_value(const AesKey &key);
