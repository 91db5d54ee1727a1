// The DFU image: its file format, and the steps that turn the sorted segment list into the
// image file (build_payload, compress_payload, write_image).
//
// The file, all integers little-endian:
//
//   offset  size  content                                        encrypted
//   0       20    image header                                   no
//   20      32    image descriptor                               yes
//   52      n     payload (n a multiple of 16, possibly 0)       yes
//
// Image header (20 bytes):
//   0   u32      image CRC: CRC-32 (image_crc32.h) of every byte after this field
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
// random draws, or with settings.reproducible the halves of a MAC of the image (reproducible_iv.h).
//
// CRC-32 with AES-256-CBC gives confidentiality, not authenticity: anyone who can change an
// image can make its CRCs match again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer_settings.h"
#include "segments.h"

inline constexpr size_t IMAGE_HEADER_SIZE = 20;
inline constexpr size_t IMAGE_DESCRIPTOR_SIZE = 32;
inline constexpr size_t CHUNK_HEADER_SIZE = 16;
inline constexpr uint16_t IMAGE_FORMAT_WORD = 0x0100;
inline constexpr uint16_t IMAGE_FLAG_COMPRESSED = 0x0001;
inline constexpr uint8_t CHUNK_MAGIC[4] = {'K', 'S', 'G', 'M'};

// The largest payload an image can hold: the header's size field counts the descriptor too.
inline constexpr uint64_t MAX_PAYLOAD_SIZE = UINT32_MAX - IMAGE_DESCRIPTOR_SIZE;

// The bytes that a segment of `size` bytes at `address` takes in an uncompressed payload: its
// aligned and padded length and a chunk header per chunk of `chunk_size` (0: one chunk).
uint64_t chunked_size(uint32_t address, uint64_t size, uint32_t chunk_size);

// Aligns `segment` in place for the image: when its address is not a multiple of 16, that many
// SEGMENT_FILL bytes go before the data and the address is rounded down; then SEGMENT_FILL
// bytes pad the data to a multiple of 16. An aligned segment ends at most at 2^32 when the
// segment did.
void align_segment(Segment &segment);

// Returns the payload of the sorted segment list: for each segment in list order, aligned and
// padded as align_segment does, its chunks in address order, each a chunk header and the
// chunk's bytes. A chunk size of 0 makes each segment one chunk; otherwise (a multiple of 16)
// each chunk takes up to `chunk_size` bytes and the last one the rest. Prints
// "\nWriting section at %08Xh, %lu bytes" per segment with its aligned address and size.
// Segments are neither merged nor checked for overlap.
//
// The segments' bytes are consumed: the largest segment's storage becomes the payload's, so
// that the image's biggest run is not copied to a second buffer (it grows in place when its
// capacity holds the whole payload), and the others are freed once copied. Afterwards each segment holds its aligned address and no data.
std::vector<uint8_t> build_payload(std::vector<Segment> &segments, uint32_t chunk_size);

// Replaces `payload` by its compressed form (zlib level 9, default window and memory, the 2-byte
// zlib header dropped, zero bytes up to a multiple of 16). A zlib failure raises "ZLIB error";
// `payload` is then unchanged.
void compress_payload(std::vector<uint8_t> &payload);

// Writes the image of `payload` (built, and compressed when settings.compress is set) to
// settings.output_file and prints "\nWrote %lu bytes to file '%s'\n\n". The payload is
// encrypted in place. An empty payload gives a 52-byte image.
//
// The output is written atomically (common/atomic_output.h): nothing appears under the output
// name until every byte is written, flushed and closed, and an existing output stays untouched
// when anything fails. Errors: "cannot get random data" (getrandom failed), "cannot write the
// output file ('%s')" (a write, flush, sync, close or rename failed), "the image does not fit in
// 4 GiB" (32 + n would not fit the 32-bit size fields); a FileException when the output cannot
// be opened (a missing folder, a read-only target). With settings.reproducible nothing random is
// drawn: the IV and the filler are derived from the key, the header and descriptor fields and the
// payload, so equal settings and payload give an equal file.
void write_image(const PackerSettings &settings, std::vector<uint8_t> &payload);

// Fills `buffer` with 16 bytes from getrandom(GRND_RANDOM), repeating the call for what a short
// result left missing. A failing call raises "cannot get random data"; there is no retry.
void random_fill(uint8_t buffer[16]);
