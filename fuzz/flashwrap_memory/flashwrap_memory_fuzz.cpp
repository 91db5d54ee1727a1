// Fuzz target of the packer's memory property (flashwrap/tests/packed_memory.h): the fuzzer's
// bytes become raw sections and Intel HEX data records, which are packed in process; the memory
// the payload writes must be their content, later values winning, 0xFF where nothing is given.
//
// Input: byte 0 chooses the chunk size (bits 0-1: none, 16, 48, 256) and compression (bit 2);
// bytes 1 to 4 are a base address (little-endian). Then pieces, each a header byte (bit 7: a raw
// section, else a data record; bits 0-5: its length minus 1), a 16-bit little-endian offset
// from the base, and its bytes. A piece that would pass 0xFFFFFFFF is left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "flashwrap/tests/packed_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    static const uint32_t CHUNK_SIZES[] = {0, 16, 48, 256};
    const uint32_t chunk_size = CHUNK_SIZES[data[0] & 3];
    const bool compress = (data[0] & 4) != 0;
    const uint32_t base = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    std::vector<packed_memory::Piece> pieces;
    for (size_t at = 5; at + 3 < size && pieces.size() < 64;) {
        const uint8_t header = data[at];
        const uint64_t address = uint64_t{base} + (data[at + 1] | data[at + 2] << 8);
        at += 3;
        const size_t length = std::min<size_t>((header & 0x3F) + 1, size - at);
        if (address + length <= uint64_t{1} << 32)
            pieces.push_back({(header & 0x80) != 0, uint32_t(address), std::vector<uint8_t>(data + at, data + at + length)});
        at += length;
    }
    const std::string fault = packed_memory::check(pieces, chunk_size, compress);
    if (!fault.empty()) {
        std::fprintf(stderr, "packed memory differs from the input: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
