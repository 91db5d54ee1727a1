#include "key_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <string>

#include "key_memory.h"
#include "printable_name.h"
#include "raise_error.h"

namespace {

// A hex key written out as text: 64 hex digits and at most a final line feed.
constexpr size_t HEX_TEXT_MAX = 65;

bool is_hex_text(const uint8_t *bytes, size_t size) {
    if (size == HEX_TEXT_MAX && bytes[size - 1] == '\n') size--;
    if (size != 64) return false;
    return std::all_of(bytes, bytes + size, [](uint8_t b) {
        return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
    });
}

bool is_text(const AesKey &key) {
    return std::all_of(key.begin(), key.end(), [](uint8_t b) {
        return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\r' || b == '\n';
    });
}

// What is read besides the key itself (a whole pipe, or a file of a hex key's size) may be key
// material too: it is wiped when the reading is over, errors included.
struct ReadBuffer {
    uint8_t bytes[HEX_TEXT_MAX + 1];  // one more: a pipe that holds more is not a hex key
    ~ReadBuffer() { wipe_key_material(bytes, sizeof bytes); }
};

// `size` is what the file holds; `bytes` the first of them, when read (a hex key's size).
// `measured`: `size` is the file's size, not what a stream gave up to the reading's limit.
[[noreturn]] void fail_size(const char *size_error, const std::string &path, const uint8_t *bytes,
                            uint64_t size, bool measured, size_t read) {
    std::string detail = key_file_size_detail(path, size, measured);
    if (is_hex_text(bytes, read)) detail += std::string("\n  ") + KEY_FILE_HEX_TEXT_DETAIL;
    throw ErrorWithReason(size_error, detail.c_str());
}

}  // namespace

std::string key_file_size_detail(const std::string &path, uint64_t size, bool measured) {
    std::string detail = "The key file '" + printable_name(path) + "' holds ";
    if (!measured && size > HEX_TEXT_MAX) return detail + "more than " + std::to_string(HEX_TEXT_MAX) + " bytes";
    return detail + std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

AesKey read_key_file(File &key_file, const char *size_error, bool *holds_text) {
    AesKey key{};
    // Large enough for a hex key as text, which gets a hint instead of the bare size error.
    ReadBuffer buffer;
    uint8_t *const bytes = buffer.bytes;
    key_file.open();
    key_file.disable_buffering();  // no copy of the key in a stdio buffer
    if (key_file.is_seekable()) {
        const int64_t size = key_file.size();
        if (size != static_cast<int64_t>(key.size())) {
            const bool hex_sized = size == 64 || size == 65;
            fail_size(size_error, key_file.path(), bytes, uint64_t(size), true,
                      hex_sized ? key_file.read(bytes, 1, size_t(size)) : 0);
        }
        if (key_file.read(key.data(), key.size(), 1) != 1)
            raise_error("cannot read the AES key file");
    } else {
        const size_t size = key_file.read(bytes, 1, sizeof buffer.bytes);
        if (key_file.has_error()) raise_error("cannot read the AES key file");
        if (size != key.size()) fail_size(size_error, key_file.path(), bytes, size, false, size);
        std::copy(bytes, bytes + key.size(), key.begin());
    }
    if (holds_text != nullptr)
        *holds_text = is_text(key);
    else if (is_text(key))
        std::printf("\nWARNING: %s", KEY_FILE_TEXT_WARNING);
    return key;
}
