// One S-record with its checksum, written out by hand for the tests' own fixtures (the suite's
// writer is what some of them check).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_bytes.h"

namespace testsupport {

// The record of type `type` ('0' to '9') at `address`, cut to the type's width, with `data`,
// ended by a LF.
inline std::string s_record_line(char type, uint32_t address, const Bytes &data = {}) {
    const unsigned width = type == '2' || type == '6' || type == '8' ? 3 : type == '3' || type == '7' ? 4 : 2;
    std::vector<uint8_t> bytes{uint8_t(width + data.size() + 1)};
    for (unsigned k = width; k-- > 0;) bytes.push_back(uint8_t(address >> (8 * k)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    std::string line = std::string("S") + type;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        line += pair;
        sum = uint8_t(sum + byte);
    }
    std::snprintf(pair, sizeof pair, "%02X", uint8_t(~sum));
    return line + pair + "\n";
}

}  // namespace testsupport
