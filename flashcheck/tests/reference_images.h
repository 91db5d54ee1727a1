// Test inputs built independently of the code under test: DFU images and sealed files made
// here with OpenSSL's AES-256-CBC and SHA-256 and zlib's deflate and CRC-32, following the
// published layout, with hooks to damage any byte before or after encryption.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace reference {

using Bytes = std::vector<uint8_t>;

// The key every test image is made with, and another one.
extern const uint8_t KEY[32];
extern const uint8_t OTHER_KEY[32];

struct Chunk {
    uint32_t address;
    Bytes data;  // a multiple of 16 bytes for a well-formed image
};

struct ImageRecipe {
    std::vector<Chunk> chunks;
    uint16_t chunk_size = 0;
    bool compress = false;
    // Changes the chunk sequence after the chunk CRCs are computed and before compression, so
    // that the reader sees it as damage inside the chunks.
    std::function<void(Bytes &)> damage_chunks;
    // Changes the stored payload (after compression, before encryption).
    std::function<void(Bytes &)> damage_payload;
    // Changes the plain descriptor (32 bytes) before encryption.
    std::function<void(Bytes &)> damage_descriptor;
    // Changes the header (20 bytes) before any CRC is computed over it.
    std::function<void(Bytes &)> damage_header;
    // The IV and filler derived as flashwrap --reproducible derives them (after any damage),
    // instead of fixed bytes.
    bool reproducible = false;
};

// The chunk sequence of `chunks`: per chunk "KSGM", address, length, CRC-32, data.
Bytes chunk_sequence(const std::vector<Chunk> &chunks);

// A complete image as the packer writes it, with the recipe's damage applied before the CRCs
// that cover it, so that only the damaged field is wrong.
Bytes dfu_image(const ImageRecipe &recipe, const uint8_t key[32] = KEY);

// Stores a correct image CRC in `image` (after damaging bytes that it covers).
void fix_image_crc(Bytes &image);

// A sealed file of `content`; `damage_plaintext` changes the plaintext (size field, content,
// fill) before its digest is computed.
Bytes sealed_file(const Bytes &content, const uint8_t key[32] = KEY,
                  const std::function<void(Bytes &)> &damage_plaintext = nullptr);

// A sealed file of `content` whose IV is derived as sealfile --reproducible derives it.
Bytes reproducible_sealed_file(const Bytes &content, const uint8_t key[32] = KEY);

// AES-256-CBC in place, no padding (OpenSSL).
void encrypt_cbc(const uint8_t key[32], const uint8_t iv[16], Bytes &data);

}  // namespace reference
