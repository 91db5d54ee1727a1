// The key check value: names the key a check ran with, without showing the key.
#pragma once

#include <cstdint>

#include "common/key_file.h"

// The first 3 bytes of the AES-256 encryption of a zero block under `key`, as a number
// (0x000000 to 0xFFFFFF), shown as 6 hex digits. It tells keys apart without revealing
// anything useful about them.
uint32_t key_check_value(const AesKey &key);
