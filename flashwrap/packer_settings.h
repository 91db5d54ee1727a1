// The validated settings of one flashwrap run, filled from the command line and the key file
// before any section is loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/input_section.h"
#include "common/key_file.h"
#include "common/signed_output.h"

struct PackerSettings {
    std::string output_file;
    // Exactly 8 bytes, any bytes.
    std::string magic;
    // BCD in the low 16 bits: 0x0110 is version 1.10.
    uint32_t version = 0;
    std::string key_file;
    // The "--section" options in command-line order.
    std::vector<InputSection> sections;
    // A multiple of 16 and at most MAX_CHUNK_SIZE (common/dfu_format.h); 0 makes one chunk per
    // segment.
    uint32_t chunk_size = 0;
    bool compress = false;
    // The IV and the descriptor's filler derived from the key and the image (common/reproducible_iv.h)
    // instead of drawn at random: equal inputs give equal images.
    bool reproducible = false;
    // --sign and --sign-pass: the image's signature file, or none.
    SignOptions sign;
    // No progress display (common/progress.h).
    bool quiet = false;
    // The AES-256 key, the whole content of the key file. Never printed.
    AesKey key{};
};
