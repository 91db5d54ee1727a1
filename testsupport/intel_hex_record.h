// One Intel HEX record with its checksum, written out by hand for the tests' own fixtures (the
// suite's writer is what some of them check).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "file_bytes.h"

namespace testsupport {

inline std::string intel_hex_record(uint8_t type, uint16_t address, const Bytes &data) {
    std::string line = ":";
    char pair[3];
    uint8_t sum = 0;
    auto put = [&](uint8_t byte) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        line += pair;
        sum = static_cast<uint8_t>(sum + byte);
    };
    put(static_cast<uint8_t>(data.size()));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (uint8_t byte : data) put(byte);
    put(static_cast<uint8_t>(-sum));
    return line + "\n";
}

}  // namespace testsupport
