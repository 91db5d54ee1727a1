// Reading and checking a DFU image as flashwrap writes it (the layout, its constants and its
// records are in common/dfu_format.h). The image is read from a ByteSource, the input file
// itself or a buffer in memory, a block at a time, so the same code serves the program, the
// tests and the fuzz target, and checking a file needs a few MiB of memory whatever its size.
//
// The checks run in steps, so that a report can show what one step found before the next fails:
//
//     DfuImage image(file);    // the plain header (the file must hold at least 20 bytes)
//     image.check_frame();     // size fields, format word, image CRC
//     image.decrypt(key);      // the descriptor: key, header CRC, flags, zero bytes
//     image.read_chunks();     // decrypt the payload, inflate it when compressed, walk every
//                              // chunk header
//     image.check_chunk_crcs();// every chunk's CRC
//
// Each step throws CheckFailure naming the first fault it finds; nothing is repaired or guessed.
// Calling a step before the one it follows is a programming error (assertion).
//
// The image may come from anywhere. Every length and offset is checked before it is used; the
// source is only read, never changed. The chunk sequence is checked as it is decrypted and
// inflated (each chunk header as soon as it is complete, each chunk's CRC as its data passes),
// so a compressed image is refused at its first bad chunk header however far its stream would
// inflate. The chunk sequence (decrypted, and inflated when compressed) is kept only when the
// caller asks for the chunk data, and then in a buffer that grows with it; otherwise an image of
// any size costs a few fixed blocks and its chunk table (chunk_table.h: 12 bytes a chunk), which
// the caller may own so that it is the only copy.
//
// What no check here can see: the format carries CRCs, not a key-dependent authenticator, so
// anyone who can change an image can repair every CRC. A chunk size raised to any multiple of 16
// at or above every chunk's length, and the descriptor's 16 bytes of random filler, change no
// byte of the memory content and cannot be told from what the packer wrote.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <span>
#include <vector>

#include "byte_source.h"
#include "chunk_table.h"
#include "common/dfu_format.h"
#include "growing_buffer.h"
#include "submodules/aes256/src/aes256.h"

// The most an inflated chunk sequence can hold: 4 GiB of data (the whole address space) in
// chunks of the smallest length, 16 bytes, each with its 16-byte header. A stream that inflates
// past this is refused.
inline constexpr uint64_t MAX_CHUNK_SEQUENCE = uint64_t{1} << 33;

// True when `file` is at least a header and a descriptor long and the header's size field equals
// the bytes after the header (the first 20 bytes are read, not the rest).
bool has_dfu_image_size_field(ByteSource &file);

// True when `file` is at least a header long and the header holds IMAGE_FORMAT_WORD and a magic
// of printable ASCII (0x20 to 0x7E): a DFU image whatever its length or damage after that. A
// sealed file starts with 16 random bytes, which hold both by a chance of about 1 in 3 * 10^8.
bool has_dfu_image_header(ByteSource &file);

// True when `file` has the size field of has_dfu_image_size_field and the image CRC is right.
bool looks_like_dfu_image(ByteSource &file);

class DfuImage {
public:
    // Bytes of the file read (and of the chunk sequence inflated) at a time.
    static constexpr size_t READ_STEP = size_t{1} << 20;

    // Reads the header of `file`, which the caller owns and keeps alive while this object is
    // used. Throws CheckFailure when the file is shorter than a header, and what `file` throws
    // when it cannot be read (here and in every step).
    explicit DfuImage(ByteSource &file);
    // The same on a file in memory, which the caller keeps alive and which is never changed.
    explicit DfuImage(std::span<const uint8_t> file);
    ~DfuImage();
    DfuImage(const DfuImage &) = delete;
    DfuImage &operator=(const DfuImage &) = delete;

    const ImageHeader &header() const { return header_; }
    // The stored payload's size: file size - 52 once check_frame has passed.
    size_t payload_size() const { return file_.size() - IMAGE_PREFIX_SIZE; }

    // Checks, in this order: the file holds a descriptor; the header's size field equals the
    // bytes after the header (a truncated or extended file fails here); the payload is whole
    // blocks; the format word; the image CRC.
    void check_frame();

    // Decrypts the descriptor with `key` (32 bytes), keeping the key schedule for the payload
    // (wiped when this object goes), and checks the descriptor:
    // its size and header CRC fields both wrong (the result of a wrong key) give "wrong key or
    // corrupted image"; one of them wrong, unknown flags, non-zero reserved bytes or a chunk size
    // that is not a multiple of 16 (the packer writes 0 or 16 to 65520) give their own errors.
    void decrypt(const uint8_t key[32]);
    const ImageDescriptor &descriptor() const { return descriptor_; }
    bool is_compressed() const;

    // Whether read_chunks keeps the chunk sequence for for_each_chunk.
    enum class ChunkData { keep, drop };

    // Decrypts the payload and inflates it when compressed (raw deflate, then the big-endian
    // Adler-32 of the chunk sequence, then fewer than 16 zero bytes; all checked, and at most
    // MAX_CHUNK_SEQUENCE bytes inflated) and walks the chunk sequence: every chunk header
    // complete, its magic, its address a multiple of 16, its length a non-zero multiple of 16
    // that stays inside the sequence and inside the 32-bit address space, and with a chunk size
    // S in the descriptor, no longer than S. The chunk sequence must end exactly after the last
    // chunk. Each chunk is added to the chunk table as its header is read, and its CRC verdict set
    // as its data has passed; a wrong CRC is reported by check_chunk_crcs. With ChunkData::drop,
    // for_each_chunk must not be called afterwards; calling read_chunks again with
    // ChunkData::keep reads the sequence anew (and fills the table anew).
    void read_chunks(ChunkData data = ChunkData::keep);
    // The same, filling `table` (cleared first), which the caller owns and keeps alive while
    // this object is used, instead of the image's own: the table is then the only copy.
    void read_chunks(ChunkData data, ChunkTable &table);
    // Size of the chunk sequence: the inflated one when compressed, else the payload.
    uint64_t chunk_sequence_size() const { return sequence_size_; }
    // The chunk table read_chunks filled.
    const ChunkTable &chunks() const { return *chunks_; }
    // Calls visit(row, data) for every chunk in image order, with its row of chunks() and its
    // data bytes. Precondition: read_chunks kept the chunk data.
    template <typename Visit>
    void for_each_chunk(Visit visit) const;

    // Throws CheckFailure for the first chunk whose CRC is wrong (crc_ok false). All chunks were
    // checked by read_chunks, so that a report can mark each.
    void check_chunk_crcs() const;

private:
    enum class Step { header, frame, decrypted, walked };

    void read_header();
    // Asserts that read_chunks has run and kept the chunk sequence.
    void assert_data_kept() const;

    // Where the walk of the chunk sequence stands between the pieces it is given.
    struct Walk {
        uint64_t offset = 0;                     // sequence bytes walked
        uint8_t header[CHUNK_HEADER_SIZE] = {};  // the next chunk header, as far as gathered
        size_t header_bytes = 0;                 // bytes of it gathered
        uint64_t header_offset = 0;              // where it starts in the sequence
        uint64_t data_left = 0;                  // data bytes of the current chunk still to come
        uint32_t crc = 0;                        // CRC-32 of the current chunk's data so far
    };

    // Reads and decrypts the payload bytes from `offset` into `out` (the chain goes on from the
    // previous call: offsets come in order).
    void read_payload(uint64_t offset, uint8_t *out, size_t count);
    void walk_stored(ChunkData data);
    void inflate_payload(ChunkData data);
    // Walks the next `piece` of the chunk sequence; `total` is the whole sequence's size when it
    // is known in advance (a stored payload), else 0.
    void walk(std::span<const uint8_t> piece, uint64_t total);
    void start_chunk(uint64_t total);
    // Checks that the sequence ended after a whole chunk.
    void end_walk();

    MemorySource memory_;   // the source of a file given in memory
    ByteSource &file_;
    ImageHeader header_{};
    aes256_context aes_{};  // the key schedule and the chain for the payload
    ImageDescriptor descriptor_{};
    Step step_ = Step::header;
    Walk walk_;
    GrowingBuffer kept_;                  // the kept chunk sequence
    std::span<const uint8_t> sequence_;   // the chunk sequence, when kept
    uint64_t sequence_size_ = 0;
    ChunkTable own_chunks_;
    ChunkTable *chunks_ = &own_chunks_;   // the table being filled: own_chunks_ or the caller's
    // The first chunk whose CRC is wrong, and the CRC its data has.
    struct BadChunk {
        size_t index;
        uint32_t computed_crc;
    };
    std::optional<BadChunk> first_bad_;
};

template <typename Visit>
void DfuImage::for_each_chunk(Visit visit) const {
    assert_data_kept();
    // Each chunk's data follows its header: the walk has checked every length on the way.
    uint64_t offset = 0;
    chunks_->for_each([&](const ChunkTable::Row &row) {
        offset += CHUNK_HEADER_SIZE;
        visit(row, sequence_.subspan(size_t(offset), row.length));
        offset += row.length;
    });
}

// Runs every step on `file` with `key`; throws CheckFailure at the first fault.
void check_dfu_image(std::span<const uint8_t> file, const uint8_t key[32]);
