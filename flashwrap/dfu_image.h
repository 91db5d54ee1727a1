// The DFU image: its file format, and the steps that turn the sorted segment list into the
// image file: pack_image, or one step at a time (build_payload, compress_payload, write_image).
//
// The byte layout is common/dfu_format.h, which the checker reads with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/dfu_format.h"
#include "common/signature.h"
#include "packer_settings.h"
#include "segments.h"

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
// The whole payload in one buffer, for a caller that needs it so (pack_image never makes it).
// The segments' bytes are consumed: afterwards each segment holds its aligned address and no
// data.
std::vector<uint8_t> build_payload(std::vector<Segment> &segments, uint32_t chunk_size);

// Replaces `payload` by its compressed form (zlib level 9, default window and memory, the 2-byte
// zlib header dropped, zero bytes up to a multiple of 16): the bytes of one deflate call over
// the whole payload with Z_FINISH.
//
// Memory: the payload is handed to zlib in pieces of 1 MiB, and the pages of each piece are
// given back to the system once zlib has taken it in (large_buffer.h), while the compressed
// stream grows into room reserved for it. So the payload and its compressed copy together stay
// within about one payload's size (for data that does not compress: the payload, plus a few MiB)
// instead of two. A zlib failure raises "ZLIB error"; `payload` is then left of its size but
// with the bytes already read possibly zero, not to be used.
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
// be opened (a missing folder, a read-only target). With a `signing_key` (not null) the image's
// signature file is written with it, as commit_signed_output (common/signed_output.h) says,
// before the "Wrote" line; without one, a signature file from an earlier run is removed. With
// settings.reproducible nothing random is drawn: the IV and the filler are derived from the key,
// the header and descriptor fields and the payload, so equal settings and payload give an equal
// file.
//
// The work overlaps (piece_pipeline.h): the payload is encrypted in pieces of 1 MiB, each
// checksummed for the image CRC and written out on threads of their own while the cipher goes
// on with the next. Into a regular file the header goes first with a placeholder for the image
// CRC, and is written again over it once the last piece is out; a special file (a pipe, a
// device), written only front to back, gets the header first and then the encrypted payload,
// which waits whole in memory until the image CRC is known.
void write_image(const PackerSettings &settings, std::vector<uint8_t> &payload, const SigningKey *signing_key);

// The run's last step: prints the "Writing section" lines of build_payload, then writes the image
// of the sorted `segments` as write_image does (compressed when settings.compress is set), with
// the same output rules, errors and lines. No copy of the whole payload is made: its pieces are
// placed from the segments (payload_layout.h) on worker threads ahead of the compressor, or of
// the cipher, into a ring of a few MiB. Two things are held whole: the compressed stream, and
// the encrypted payload for a special file (write_image); while either is made, the pages of
// the segments' bytes are given back as they are placed, so that the two together stay about
// one payload's size. The segments' bytes are consumed (they may read as zero afterwards).
void pack_image(const PackerSettings &settings, std::vector<Segment> &segments, const SigningKey *signing_key);

// Fills `buffer` with one cipher block (16 bytes) from getrandom(GRND_RANDOM), repeating the call
// for what a short result left missing. A failing call raises "cannot get random data"; there is
// no retry.
void random_fill(uint8_t buffer[AES256_BLOCK_SIZE]);
