// The AES key file of flashwrap and flashcheck: exactly the 32 bytes of an AES-256 key.
#pragma once

#include <array>
#include <cstdint>

#include "file.h"

using AesKey = std::array<uint8_t, 32>;

// Opens `key_file` (a File built with mode "rb"; it stays open with the object) and reads the
// key, which must be the whole file. Errors: raise_error("the AES key file size must be 32")
// for any other size, raise_error("cannot read the AES key file") for a short read, and
// FileException when the file cannot be opened or measured. The key is never printed.
AesKey read_key_file(File &key_file);
