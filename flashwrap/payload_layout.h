// The uncompressed payload of a DFU image, laid out over the segments it is made of and placed
// piece by piece, so that no copy of the whole payload need ever exist: the pieces go through
// a ring (piece_pipeline.h) to the compressor, or to the cipher and the output file.
//
// The layout (as build_payload in dfu_image.h describes it): for each segment in list order,
// aligned and padded as align_segment does, its chunks in address order, each a chunk header
// (dfu_format.h) and the chunk's bytes.
//
// The pieces: about PAYLOAD_PIECE_SIZE bytes of payload each, cut between chunks, so that a
// piece holds whole chunks and computes their CRCs from the bytes it has just placed. Only a
// chunk larger than a piece (a segment as one chunk, --chunks 0) is cut into slices, one per
// piece; the CRCs of such chunks are computed before the first piece is placed, on every thread
// (each a part of the chunk, the parts then combined).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "piece_pipeline.h"
#include "segments.h"

// The payload bytes a piece holds at most: enough that handing pieces between threads costs
// next to nothing, few enough that the ring of pieces stays well under 1 MiB.
inline constexpr size_t PAYLOAD_PIECE_SIZE = size_t{1} << 17;

class ChunkedPayload final : public PieceSource {
public:
    // Lays out the payload of `segments` (sorted, as the image stores them) in chunks of
    // `chunk_size` (0: one chunk per segment; otherwise a multiple of 16) and prints "\nWriting
    // section at %08Xh, %lu bytes" per segment with its aligned address and length. Computes the
    // CRCs of chunks larger than a piece. `segments` is read, not copied: it must stay unchanged
    // while the payload is in use.
    ChunkedPayload(const std::vector<Segment> &segments, uint32_t chunk_size);

    uint64_t size() const { return size_; }

    size_t piece_count() const override { return pieces_.size(); }
    uint64_t piece_offset(size_t k) const override { return k < pieces_.size() ? pieces_[k].offset : size_; }
    size_t piece_room() const override { return PAYLOAD_PIECE_SIZE; }
    // Places piece `k` at `room`: chunk headers, fill and segment bytes.
    uint8_t *make_piece(size_t k, uint8_t *room) override;

    // From now on, each piece placed gives back the memory pages of the segment bytes that it
    // alone reads (release_read_pages, large_buffer.h): for the last pass over the payload, so
    // that the segments empty as the payload is made. They read as zero afterwards.
    void consume_segments() { consume_ = true; }

private:
    // Where one segment's chunks go in the payload.
    struct Placement {
        uint32_t address;  // aligned address
        size_t lead;       // fill bytes before the data
        size_t length;     // aligned and padded length
        uint64_t offset;   // payload offset of the first chunk header
        size_t step;       // padded bytes per chunk but the last
        size_t chunks;     // the number of chunks
    };
    // Where a piece starts: its payload offset, and the chunk that holds that offset.
    struct PieceStart {
        uint64_t offset;
        size_t segment;
        size_t chunk;
    };

    void cut_into_pieces();
    void start_piece(uint64_t offset, size_t segment, size_t chunk);
    void compute_large_chunk_crcs();
    // Writes the padded bytes [first, last) of segment `i` (fill, then data, then fill) to `out`.
    void copy_padded(size_t i, size_t first, size_t last, uint8_t *out) const;
    // The image CRC of the padded bytes [first, last) of segment `i`, continued from `crc`.
    uint32_t crc_padded(size_t i, size_t first, size_t last, uint32_t crc) const;
    // Gives back the pages of segment `i`'s bytes [first, last) (padded offsets).
    void release(size_t i, size_t first, size_t last) const;

    const std::vector<Segment> &segments_;
    std::vector<Placement> places_;
    std::vector<PieceStart> pieces_;
    std::vector<uint32_t> large_crcs_;  // per segment: its one chunk's CRC, when it is cut into slices
    uint64_t size_ = 0;
    bool consume_ = false;
};
