// The validated settings of one flashwrap run, filled from the command line and the key file
// before any section is loaded.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "common/file.h"
#include "common/key_file.h"

// The address of a section given without one: an Intel HEX section, whose records carry their
// own addresses. An address word 0xFFFFFFFF gives the same value; the two are not told apart.
constexpr uint32_t NO_ADDRESS = 0xFFFFFFFF;

// One "--section" option.
struct InputSection {
    InputSection(std::string file_name, uint32_t address)
        : file_name(std::move(file_name)), address(address) {}

    // The file name as given on the command line.
    std::string file_name;
    // Built closed and unnamed; loading names it `file_name`, opens it "rb", and it stays open
    // until the section is destroyed at the end of the run.
    File file;
    // The load address of a raw binary section, or NO_ADDRESS.
    uint32_t address;
};

struct PackerSettings {
    std::string output_file;
    // Exactly 8 bytes, any bytes.
    std::string magic;
    // BCD in the low 16 bits: 0x0110 is version 1.10.
    uint32_t version = 0;
    std::string key_file;
    // In command-line order; a list, so a section never moves once added.
    std::list<InputSection> sections;
    // A multiple of 16 and at most 65520; 0 makes one chunk per segment.
    uint32_t chunk_size = 0;
    bool compress = false;
    // The IV and the descriptor's filler derived from the key and the image (common/reproducible_iv.h)
    // instead of drawn at random: equal inputs give equal images.
    bool reproducible = false;
    // The AES-256 key, the whole content of the key file. Never printed.
    AesKey key{};
};
