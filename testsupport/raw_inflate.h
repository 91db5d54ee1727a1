// Inflating raw deflate data (no zlib header), the form an image stores its payload in.
// Header-only, so that a fuzz target can use it without the test library; the user links zlib.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

// Inflates the raw deflate stream that begins `data` and appends what it gives to `out`.
// Returns how many bytes of `data` the stream took (what follows is the caller's: a trailer,
// padding), or nothing when the stream is broken or cut short.
inline std::optional<size_t> inflate_raw(const uint8_t *data, size_t length,
                                         std::vector<uint8_t> &out) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<uint8_t *>(data);
    stream.avail_in = uInt(length);
    uint8_t buffer[16384];
    int result;
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    } while (result == Z_OK);
    const size_t used = length - stream.avail_in;
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    return used;
}

}  // namespace testsupport
