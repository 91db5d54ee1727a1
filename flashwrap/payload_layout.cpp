/*
 * Turns a sorted segment list into the payload bytes of an image, one piece at a time. The
 * constructor first fixes where each segment's aligned bytes and chunk headers lie, then cuts that
 * range into pieces, then computes the CRCs of chunks too large for one piece. After that,
 * make_piece needs only these tables and the segments, and writes only to its own room and locals,
 * so pieces can be made in any order and on several threads. Once consume_segments has been
 * called, each piece can be made only once, because the segment bytes it read are given up.
 */
#include "payload_layout.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/dfu_format.h"
#include "common/image_crc32.h"
#include "common/large_buffer.h"
#include "dfu_image.h"

namespace {

// Prints "\nWriting section at %08Xh, %lu bytes" for a segment, formatted by hand: a sparse
// file has 100,000 of these lines, and parsing the format string for each was a fifth of such
// a run's instructions.
void report_section(uint32_t address, size_t length) {
    static const char PREFIX[] = "\nWriting section at ";
    static const char SUFFIX[] = " bytes";
    static const char HEX_DIGITS[] = "0123456789ABCDEF";
    // The two NULs counted by the sizeofs and the 2 leave four bytes for the three of "h, "; 20
    // digits hold the largest 64-bit length.
    char line[sizeof PREFIX + 8 + 2 + 20 + sizeof SUFFIX];
    char *at = std::copy(PREFIX, PREFIX + sizeof PREFIX - 1, line);
    for (int shift = 28; shift >= 0; shift -= 4) *at++ = HEX_DIGITS[(address >> shift) & 0xF];
    *at++ = 'h';
    *at++ = ',';
    *at++ = ' ';
    at = std::to_chars(at, line + sizeof line, static_cast<unsigned long>(length)).ptr;
    at = std::copy(SUFFIX, SUFFIX + sizeof SUFFIX - 1, at);
    fwrite(line, 1, size_t(at - line), stdout);
}

// Fill before and after a segment's data: at most 15 bytes each.
constexpr uint8_t FILL[AES256_BLOCK_SIZE] = {SEGMENT_FILL, SEGMENT_FILL, SEGMENT_FILL, SEGMENT_FILL,
                                             SEGMENT_FILL, SEGMENT_FILL, SEGMENT_FILL, SEGMENT_FILL,
                                             SEGMENT_FILL, SEGMENT_FILL, SEGMENT_FILL, SEGMENT_FILL,
                                             SEGMENT_FILL, SEGMENT_FILL, SEGMENT_FILL, SEGMENT_FILL};

// The parts of a large chunk whose CRCs are computed at once and then combined.
constexpr size_t CRC_PART = size_t{1} << 20;

}  // namespace

ChunkedPayload::ChunkedPayload(const std::vector<Segment> &segments, uint32_t chunk_size) : segments_(segments) {
    places_.reserve(segments.size());
    for (const Segment &segment : segments) {
        const size_t lead = segment.address % AES256_BLOCK_SIZE;
        // Address 0x1005 with 20 bytes gives lead 5 and length (5 + 20 + 15) / 16 * 16 = 32, so 7
        // fill bytes follow the data and the aligned address is 0x1000.
        const size_t length = (lead + segment.data.size() + AES256_BLOCK_SIZE - 1) / AES256_BLOCK_SIZE * AES256_BLOCK_SIZE;
        const size_t step = chunk_size == 0 ? length : chunk_size;
        const size_t chunks = chunk_size == 0 || length == 0 ? 1 : (length + chunk_size - 1) / chunk_size;
        // size_ is still the sum of the segments before this one, which is this segment's offset;
        // it must be read before the next line adds to it.
        places_.push_back({segment.address - uint32_t(lead), lead, length, size_, step, chunks});
        size_ += chunked_size(segment.address, segment.data.size(), chunk_size);
        report_section(places_.back().address, length);
    }
    cut_into_pieces();
    compute_large_chunk_crcs();
}

void ChunkedPayload::start_piece(uint64_t offset, size_t segment, size_t chunk) {
    pieces_.push_back({offset, segment, chunk});
}

void ChunkedPayload::cut_into_pieces() {
    uint64_t piece_begin = 0;  // where the piece being filled starts
    for (size_t i = 0; i < places_.size(); ++i) {
        const Placement &p = places_[i];
        const uint64_t unit = CHUNK_HEADER_SIZE + p.step;  // a chunk's bytes (the last may have fewer)
        // This branch counts a single header and names chunk 0 throughout, so it relies on the
        // segment being one chunk: a nonzero chunk_size has to fit in a piece together with its
        // header.
        if (unit > PAYLOAD_PIECE_SIZE) {
            // One chunk larger than a piece: a piece for each slice, the last open to what follows.
            const uint64_t end = p.offset + CHUNK_HEADER_SIZE + p.length;
            // A chunk of 300,000 bytes with its header gives slices of 131,072, 131,072 and 37,856
            // bytes; later segments may still join the last.
            for (uint64_t at = p.offset; at < end; at += PAYLOAD_PIECE_SIZE) start_piece(at, i, 0);
            piece_begin = pieces_.back().offset;
            continue;
        }
        for (size_t j = 0; j < p.chunks;) {
            const uint64_t at = p.offset + j * unit;
            if (pieces_.empty() || at + unit > piece_begin + PAYLOAD_PIECE_SIZE) {
                start_piece(at, i, j);
                piece_begin = at;
            }
            // At least 1, since the test above has made sure that one unit fits, so the loop
            // always advances. In an empty piece, units of 40,000 bytes fit 3 times.
            const size_t fit = size_t((piece_begin + PAYLOAD_PIECE_SIZE - at) / unit);
            j += std::min(fit, p.chunks - j);
        }
    }
}

void ChunkedPayload::compute_large_chunk_crcs() {
    struct Part {
        size_t segment;
        size_t first, last;
        uint32_t crc;
    };
    std::vector<Part> parts;
    for (size_t i = 0; i < places_.size(); ++i) {
        const Placement &p = places_[i];
        // The same limit as in cut_into_pieces: the chunks that get a CRC here are the ones cut
        // into slices there.
        if (CHUNK_HEADER_SIZE + p.step <= PAYLOAD_PIECE_SIZE) continue;
        for (size_t first = 0; first < p.length; first += CRC_PART)
            parts.push_back({i, first, std::min(first + CRC_PART, p.length), 0});
    }
    if (parts.empty()) return;
    run_in_parallel(parts.size(), [&](size_t n) {
        Part &part = parts[n];
        // Each task writes only its own element, so no lock is needed. Each CRC starts from 0
        // because crc32_combine joins independently computed ones.
        part.crc = crc_padded(part.segment, part.first, part.last, 0);
    });
    large_crcs_.assign(places_.size(), 0);
    for (const Part &part : parts) {
        uint32_t &crc = large_crcs_[part.segment];
        // The parts of a segment were listed in ascending order, and combining depends on it: the
        // length passed is that of the part being appended.
        crc = part.first == 0 ? part.crc : uint32_t(crc32_combine(crc, part.crc, z_off_t(part.last - part.first)));
    }
}

void ChunkedPayload::copy_padded(size_t i, size_t first, size_t last, uint8_t *out) const {
    const Placement &p = places_[i];
    const std::vector<uint8_t> &data = segments_[i].data;
    // With lead 5 and 20 data bytes, the range [16, 32) gives data_first 16 and data_last 25: 9
    // data bytes from index 11, then 7 of fill. The range must start no later than the data's end
    // and end no earlier than its start, or the unsigned lengths wrap. Chunk bounds satisfy this,
    // being multiples of 16 with under 16 bytes of fill at either end.
    const size_t data_first = std::clamp(first, p.lead, p.lead + data.size());
    const size_t data_last = std::clamp(last, data_first, p.lead + data.size());
    std::memset(out, SEGMENT_FILL, data_first - first);
    std::memcpy(out + (data_first - first), data.data() + (data_first - p.lead), data_last - data_first);
    std::memset(out + (data_last - first), SEGMENT_FILL, last - data_last);
}

// Splits the range just as copy_padded does; the two must agree, or the header of a sliced chunk
// would not match the bytes placed after it.
uint32_t ChunkedPayload::crc_padded(size_t i, size_t first, size_t last, uint32_t crc) const {
    const Placement &p = places_[i];
    const std::vector<uint8_t> &data = segments_[i].data;
    const size_t data_first = std::clamp(first, p.lead, p.lead + data.size());
    const size_t data_last = std::clamp(last, data_first, p.lead + data.size());
    crc = image_crc32(FILL, data_first - first, crc);
    crc = image_crc32(data.data() + (data_first - p.lead), data_last - data_first, crc);
    return image_crc32(FILL, last - data_last, crc);
}

void ChunkedPayload::release(size_t i, size_t first, size_t last) const {
    const Placement &p = places_[i];
    const std::vector<uint8_t> &data = segments_[i].data;
    const size_t data_first = std::clamp(first, p.lead, p.lead + data.size());
    const size_t data_last = std::clamp(last, data_first, p.lead + data.size());
    // Fill has no memory in the segment, so only the data part of the range is given back.
    if (data_last > data_first)
        release_read_pages(const_cast<uint8_t *>(data.data()) + (data_first - p.lead), data_last - data_first);
}

uint8_t *ChunkedPayload::make_piece(size_t k, uint8_t *room) {
    const uint64_t begin = pieces_[k].offset, end = piece_offset(k + 1);
    size_t i = pieces_[k].segment, j = pieces_[k].chunk;
    size_t read_first = 0, read_last = 0;  // the padded bytes of segment i that this piece read
    for (uint64_t at = begin; at < end;) {
        const Placement &p = places_[i];
        const uint64_t chunk_begin = p.offset + j * (CHUNK_HEADER_SIZE + p.step);
        const size_t first = j * p.step, last = std::min(first + p.step, p.length);
        const uint64_t data_begin = chunk_begin + CHUNK_HEADER_SIZE, chunk_end = data_begin + (last - first);
        // Clips the chunk's data to this piece: a slice may begin or end in the middle of a chunk.
        const uint64_t low = std::max(at, data_begin), high = std::min(end, chunk_end);
        if (high > low) {
            const size_t from = first + size_t(low - data_begin), to = first + size_t(high - data_begin);
            copy_padded(i, from, to, room + (low - begin));
            // A zero read_last means nothing has been read from this segment yet; after a read it
            // is above zero, since `to` exceeds `from`.
            if (read_last == 0) read_first = from;
            read_last = to;
        }
        // A slice that continues a chunk writes no header, as the piece where the chunk begins has
        // done so. If the chunk runs past this piece, its CRC comes from large_crcs_, because the
        // remaining bytes are not in this room.
        if (chunk_begin >= begin) {
            // A whole chunk is checksummed from the bytes just placed, while they are in cache.
            const uint32_t crc = chunk_end <= end ? image_crc32(room + (data_begin - begin), last - first, 0)
                                                  : large_crcs_[i];
            encode_chunk_header({uint32_t(p.address + first), uint32_t(last - first), crc},
                                room + (chunk_begin - begin));
        }
        at = chunk_end;
        if (++j == p.chunks || at >= end) {
            // Pages are given back once per segment and piece, after the copying, over the whole
            // range read rather than chunk by chunk.
            if (consume_ && read_last > read_first) release(i, read_first, read_last);
            read_first = read_last = 0;
            if (j == p.chunks) ++i, j = 0;
        }
    }
    return room;
}
