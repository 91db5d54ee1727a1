// Reading and checking a DFU image as flashwrap writes it (the layout and its constants are in
// flashwrap/dfu_image.h). The image is a byte buffer in memory; nothing here does input or
// output, so the same code serves the program, the tests and the fuzz target.
//
// The checks run in steps, so that a report can show what one step found before the next fails:
//
//     DfuImage image(file);    // the plain header (the file must hold at least 20 bytes)
//     image.check_frame();     // size fields, format word, image CRC
//     image.decrypt(key);      // in place; the descriptor: key, header CRC, flags, zero bytes
//     image.read_chunks();     // inflate when compressed, walk every chunk header
//     image.check_chunk_crcs();// every chunk's CRC
//
// Each step throws CheckFailure naming the first fault it finds; nothing is repaired or guessed.
// Calling a step before the one it follows is a programming error (assertion).
//
// The image may come from anywhere. Every length and offset is checked before it is used, and
// the file is decrypted in place in the caller's buffer, so the only allocation is, for a
// compressed image, the inflated chunk sequence, which may grow to at most MAX_INFLATE_RATIO
// times the stored payload and never past MAX_CHUNK_SEQUENCE bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Limits of the inflated chunk sequence of a compressed image.
inline constexpr uint64_t MAX_INFLATE_RATIO = 256;
inline constexpr uint64_t MAX_CHUNK_SEQUENCE = uint64_t{1} << 32;  // 4 GiB

// The plain header, field by field, as stored.
struct ImageHeader {
    uint32_t image_crc;         // CRC-32 of every byte after this field
    std::array<char, 8> magic;  // the user's 8 characters, no terminator
    uint16_t version;           // BCD, 0x0110 for 1.10
    uint16_t format_word;       // IMAGE_FORMAT_WORD in a good image
    uint32_t size;              // bytes after the header: 32 + payload
};

// The decrypted descriptor, without its random filler.
struct ImageDescriptor {
    uint32_t size;        // as the header's size
    uint32_t header_crc;  // CRC-32 of header bytes 4 to 19
    uint16_t chunk_size;  // low 16 bits of the packer's chunk size; 0: one chunk per segment
    uint16_t flags;       // IMAGE_FLAG_COMPRESSED or 0
};

// One chunk of the payload, as its header states it.
struct ImageChunk {
    uint32_t address;    // load address of the first data byte
    uint32_t length;     // data bytes
    uint32_t crc;        // stored CRC-32 of the data
    bool crc_ok;         // the data's CRC-32 equals `crc`; false until check_chunk_crcs
    size_t data_offset;  // where the data starts in the chunk sequence
};

// True when `file` looks like a DFU image: at least a header and a descriptor long, the header's
// size field equal to the bytes after the header, and the image CRC right.
bool looks_like_dfu_image(std::span<const uint8_t> file);

class DfuImage {
public:
    // Reads the header of `file`, which the caller owns and keeps alive while this object is
    // used; decrypt() decrypts it in place from offset 20 on, and nothing else changes it.
    // Throws CheckFailure when the file is shorter than a header.
    explicit DfuImage(std::span<uint8_t> file);

    const ImageHeader &header() const { return header_; }
    // The stored payload's size: file size - 52 once check_frame has passed.
    size_t payload_size() const { return file_.size() - 52; }

    // Checks, in this order: the file holds a descriptor; the header's size field equals the
    // bytes after the header (a truncated or extended file fails here); the payload is whole
    // blocks; the format word; the image CRC.
    void check_frame() const;

    // Decrypts descriptor and payload in place with `key` (32 bytes) and checks the descriptor: its size
    // and header CRC fields both wrong (the result of a wrong key) give "wrong key or corrupted
    // image"; one of them wrong, unknown flags or non-zero reserved bytes give their own errors.
    void decrypt(const uint8_t key[32]);
    const ImageDescriptor &descriptor() const { return descriptor_; }
    bool is_compressed() const;

    // Inflates a compressed payload (raw deflate, then the big-endian Adler-32 of the chunk
    // sequence, then fewer than 16 zero bytes; all checked, within the limits above) and walks
    // the chunk sequence: every chunk header complete, its magic, its length a non-zero multiple
    // of 16 that stays inside the sequence and inside the 32-bit address space, and the
    // chunk-size rule (below). The chunk sequence must end exactly after the last chunk.
    //
    // Chunk-size rule: with a chunk size S in the descriptor, no chunk is longer than S. The
    // descriptor keeps the packer's chunk size modulo 64 KiB, so a chunk of S plus a multiple of
    // 64 KiB is accepted as a full chunk of a larger size.
    void read_chunks();
    // Size of the chunk sequence: the inflated one when compressed, else the payload.
    size_t chunk_sequence_size() const { return sequence_.size(); }
    const std::vector<ImageChunk> &chunks() const { return chunks_; }
    // The data bytes of `chunk`, one of chunks().
    std::span<const uint8_t> chunk_data(const ImageChunk &chunk) const {
        return sequence_.subspan(chunk.data_offset, chunk.length);
    }

    // Computes every chunk's CRC-32 and sets its crc_ok; then throws CheckFailure for the
    // first chunk whose CRC is wrong. All chunks are checked, so that a report can mark each.
    void check_chunk_crcs();

private:
    enum class Step { header, frame, decrypted, walked };

    void inflate_payload();

    std::span<uint8_t> file_;
    ImageHeader header_{};
    ImageDescriptor descriptor_{};
    mutable Step step_ = Step::header;
    std::vector<uint8_t> inflated_;  // the chunk sequence of a compressed image
    std::span<const uint8_t> sequence_;
    std::vector<ImageChunk> chunks_;
};

// Runs every step on `file` with `key` (decrypting it in place); throws CheckFailure at the first
// fault.
void check_dfu_image(std::span<uint8_t> file, const uint8_t key[32]);
