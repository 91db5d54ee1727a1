// The DFU image file format: its sizes, offsets and constants, and its three records (image
// header, image descriptor, chunk header) with one encode and one decode function each. The
// packer (flashwrap) encodes, the checker (flashcheck) decodes; nothing else spells out a byte
// position of the format.
//
// The file, all integers little-endian:
//
//   offset  size  content                                        encrypted
//   0       20    image header                                   no
//   20      32    image descriptor                               yes
//   52      n     payload (n a multiple of 16, possibly 0)       yes
//
// Image header (20 bytes):
//   0   u32      image CRC: CRC-32 of every byte after this field
//   4   8 bytes  the magic string, as given, no terminator
//   12  u16      firmware version, BCD (0x0110 for 1.10)
//   14  u16      IMAGE_FORMAT_WORD
//   16  u32      32 + n, the count of bytes after the header
//
// Image descriptor (32 bytes, before encryption):
//   0   16 bytes  filler: random, or derived (reproducible_iv.h)
//   16  u32       32 + n, as in the header
//   20  u32       header CRC: CRC-32 of header bytes 4 to 19
//   24  u16       chunk size (its low 16 bits); 0 when each segment is one chunk
//   26  u16       flags: IMAGE_FLAG_COMPRESSED
//   28  4 bytes   zero
//
// The payload is a sequence of chunks in segment order, each a chunk header and its data:
//   0   4 bytes  CHUNK_MAGIC
//   4   u32      load address of the first data byte
//   8   u32      count of data bytes that follow, a multiple of 16
//   12  u32      CRC-32 of those data bytes alone
// With compression the payload is instead that chunk sequence as a zlib stream without its
// 2-byte header (raw deflate data, then the big-endian Adler-32 of the chunk sequence), padded
// with zero bytes to a multiple of 16.
//
// The descriptor and the payload are one AES-256-CBC chain of 32 + n bytes under the key, with
// an IV that is stored nowhere: a reader that holds the key decrypts from offset 20 with any IV,
// and every byte comes out right except the descriptor's filler. The IV and the filler are two
// random draws, or, for flashwrap --reproducible, the two halves of a MAC of the image's other
// fields and payload (reproducible_iv.h).
//
// Every CRC here is the image CRC-32 of image_crc32.h, beside this file.
//
// CRC-32 with AES-256-CBC gives confidentiality, not authenticity: anyone who can change an
// image can make its CRCs match again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "submodules/aes256/src/aes256.h"

inline constexpr size_t IMAGE_HEADER_SIZE = 20;
inline constexpr size_t IMAGE_DESCRIPTOR_SIZE = 32;
inline constexpr size_t IMAGE_PREFIX_SIZE = IMAGE_HEADER_SIZE + IMAGE_DESCRIPTOR_SIZE;
inline constexpr size_t CHUNK_HEADER_SIZE = 16;
inline constexpr uint16_t IMAGE_FORMAT_WORD = 0x0100;
inline constexpr uint16_t IMAGE_FLAG_COMPRESSED = 0x0001;
inline constexpr uint8_t CHUNK_MAGIC[4] = {'K', 'S', 'G', 'M'};

// Where the image CRC's bytes start: every byte from here to the end of the file.
inline constexpr size_t IMAGE_CRC_START = 4;
// The header bytes the descriptor's header CRC covers: from IMAGE_CRC_START to the header's end.
inline constexpr size_t HEADER_CRC_SIZE = IMAGE_HEADER_SIZE - IMAGE_CRC_START;
// The descriptor's random filler, at its start.
inline constexpr size_t DESCRIPTOR_FILLER_SIZE = 16;

// The largest chunk size, 65520: the descriptor stores it in 16 bits, and chunks hold whole
// cipher blocks, so it is the largest multiple of 16 below 2^16.
inline constexpr uint32_t MAX_CHUNK_SIZE = 0x10000 - AES256_BLOCK_SIZE;

// The largest payload an image can hold: the header's size field counts the descriptor too.
inline constexpr uint64_t MAX_PAYLOAD_SIZE = UINT32_MAX - IMAGE_DESCRIPTOR_SIZE;

// The image header, field by field.
struct ImageHeader {
    uint32_t image_crc;         // CRC-32 of every byte after this field
    std::array<char, 8> magic;  // the user's 8 characters, no terminator
    uint16_t version;           // BCD, 0x0110 for 1.10
    uint16_t format_word;       // IMAGE_FORMAT_WORD in a good image
    uint32_t size;              // bytes after the header: 32 + payload
};

// The image descriptor, field by field, in the clear.
struct ImageDescriptor {
    std::array<uint8_t, DESCRIPTOR_FILLER_SIZE> filler;  // random, or derived; no check refuses any
    uint32_t size;                                       // as the header's size
    uint32_t header_crc;                                 // CRC-32 of header bytes 4 to 19
    uint16_t chunk_size;  // low 16 bits of the packer's chunk size; 0: one chunk per segment
    uint16_t flags;       // IMAGE_FLAG_COMPRESSED or 0
    uint32_t reserved;    // zero in a good image
};

// A chunk header's fields after its magic.
struct ChunkHeader {
    uint32_t address;  // load address of the first data byte
    uint32_t length;   // data bytes that follow
    uint32_t crc;      // CRC-32 of those data bytes
};

// Each encode writes every byte of its record's size at `out`; each decode reads every byte of
// it at `in`. Decoding checks no field: what a good value is belongs to the reader.
void encode_image_header(const ImageHeader &header, uint8_t out[IMAGE_HEADER_SIZE]);
ImageHeader decode_image_header(const uint8_t in[IMAGE_HEADER_SIZE]);

void encode_image_descriptor(const ImageDescriptor &descriptor, uint8_t out[IMAGE_DESCRIPTOR_SIZE]);
ImageDescriptor decode_image_descriptor(const uint8_t in[IMAGE_DESCRIPTOR_SIZE]);

// The header starts with CHUNK_MAGIC; decode_chunk_header returns false, and leaves `header`
// unchanged, when the magic is not there.
void encode_chunk_header(const ChunkHeader &header, uint8_t out[CHUNK_HEADER_SIZE]);
bool decode_chunk_header(const uint8_t in[CHUNK_HEADER_SIZE], ChunkHeader &header);
