// The memory property of the packer, checked in process: pieces of input (raw sections and
// Intel HEX data records) go through the memory image and the payload builder as flashwrap
// feeds them, and the memory the payload's chunks write is compared with a plain byte map of
// the pieces, built here apart from the packer. Shared by the randomized test and the fuzz
// target.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "flashwrap/dfu_image.h"
#include "flashwrap/segments.h"

namespace packed_memory {

// One input: a raw section (appended whole) or one Intel HEX data record (merged), at `address`.
// Precondition: bytes not empty, address + size <= 2^32.
struct Piece {
    bool raw;
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Sends standard output to /dev/null while it lives: build_payload reports every segment.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// The zlib stream without its 2-byte header, as the image stores it, inflated.
inline bool inflate_payload(const std::vector<uint8_t> &stored, std::vector<uint8_t> &out) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return false;
    stream.next_in = const_cast<uint8_t *>(stored.data());
    stream.avail_in = uInt(stored.size());
    uint8_t buffer[4096];
    int result;
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    } while (result == Z_OK);
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

inline uint32_t load_u32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Packs `pieces` with `chunk_size` (0 or a multiple of 16) and compression, and returns "" when
// the payload's written memory is the pieces' content (the latest value of each address given,
// 0xFF anywhere else it writes) and the conflicts reported are exactly the stretches given
// different values; otherwise what is wrong.
inline std::string check(const std::vector<Piece> &pieces, uint32_t chunk_size, bool compress) {
    // The model: every address given, its latest value, and whether values ever differed.
    struct Given {
        uint8_t value;
        bool conflict;
    };
    std::map<uint32_t, Given> model;
    for (const Piece &piece : pieces) {
        for (size_t k = 0; k < piece.bytes.size(); ++k) {
            const uint32_t address = uint32_t(piece.address + k);
            const auto [it, fresh] = model.try_emplace(address, Given{piece.bytes[k], false});
            if (!fresh) {
                it->second.conflict = it->second.conflict || it->second.value != piece.bytes[k];
                it->second.value = piece.bytes[k];
            }
        }
    }
    std::vector<SegmentConflict> model_conflicts;
    for (const auto &[address, given] : model) {
        if (!given.conflict) continue;
        if (!model_conflicts.empty() &&
            uint64_t{model_conflicts.back().address} + model_conflicts.back().bytes == address)
            ++model_conflicts.back().bytes;
        else
            model_conflicts.push_back({address, 1});
    }

    std::vector<uint8_t> payload;
    std::vector<SegmentConflict> conflicts;
    {
        QuietStdout quiet;
        SegmentList list;
        for (const Piece &piece : pieces) {
            if (piece.raw)
                list.append(Segment{piece.address, piece.bytes});
            else
                add_segment_data(list, piece.address, piece.bytes.data(), piece.bytes.size());
        }
        std::vector<Segment> segments = list.release(conflicts);
        sort_segments(segments);
        payload = build_payload(segments, chunk_size);
        if (compress) {
            compress_payload(payload);
            std::vector<uint8_t> inflated;
            if (!inflate_payload(payload, inflated)) return "the payload does not inflate";
            payload = std::move(inflated);
        }
    }
    if (conflicts != model_conflicts) return "the conflicts reported are not the stretches given different values";

    // The device's memory: the chunks in payload order, later ones written over earlier ones.
    std::map<uint32_t, uint8_t> memory;
    for (size_t at = 0; at < payload.size();) {
        if (payload.size() - at < 16) return "a chunk header is cut short";
        const uint8_t *header = payload.data() + at;
        const uint32_t address = load_u32(header + 4), length = load_u32(header + 8);
        if (address % 16 != 0 || length % 16 != 0 || length == 0) return "a chunk is not aligned";
        if (chunk_size != 0 && length > chunk_size) return "a chunk is longer than the chunk size";
        if (payload.size() - at - 16 < length) return "a chunk runs past the payload";
        if (load_u32(header + 12) != uint32_t(crc32(0, header + 16, length))) return "a chunk CRC is wrong";
        for (uint32_t k = 0; k < length; ++k) memory[address + k] = header[16 + k];
        at += 16 + length;
    }
    for (const auto &[address, given] : model) {
        const auto it = memory.find(address);
        if (it == memory.end()) return "address " + std::to_string(address) + " is not written";
        if (it->second != given.value) return "address " + std::to_string(address) + " has the wrong byte";
    }
    for (const auto &[address, byte] : memory)
        if (byte != 0xFF && model.count(address) == 0)
            return "address " + std::to_string(address) + " holds a byte no input gives";
    return "";
}

}  // namespace packed_memory
