// A plain byte map for the section reader tests: every byte at its address, a later one winning,
// and the runs in the order they came.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/section_sink.h"

class MemorySink final : public SectionSink {
public:
    void add(uint32_t address, std::span<const uint8_t> bytes) override {
        runs.emplace_back(address, bytes.size());
        for (size_t k = 0; k < bytes.size(); ++k) memory[address + uint32_t(k)] = bytes[k];
    }

    std::map<uint32_t, uint8_t> memory;
    std::vector<std::pair<uint32_t, size_t>> runs;  // address and length of each run
};
