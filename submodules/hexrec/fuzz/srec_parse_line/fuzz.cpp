// libFuzzer target: arbitrary text, cut at line feeds, through one srec_parser. Besides the
// sanitizers' checks (no read past a line's NUL), every data record the reader accepts must be
// the line the writer makes of the same bytes, up to letter case and line ending.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "srec.h"

namespace {

std::string canonical(const char *line) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void check_rewrite(const char *line, uint32_t address, const uint8_t *data, uint32_t length) {
    srec_writer writer;
    srec_writer_init(&writer);
    writer.format = static_cast<srec_format>(line[1] - '0');  // S1 -> S19, S2 -> S28, S3 -> S37
    writer.record_length = static_cast<uint8_t>(length);
    writer.optimize = false;
    writer.data = data;
    writer.address = address;
    writer.remaining = length;
    char rewritten[srec_line_size(255)];
    if (srec_write_line(&writer, rewritten, true) != HEXREC_OK) std::abort();
    if (canonical(rewritten) != canonical(line)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    srec_parser parser;
    srec_parser_init(&parser);
    size_t from = 0;
    while (from <= size) {
        const auto *end =
            static_cast<const uint8_t *>(std::memchr(bytes + from, '\n', size - from));
        const size_t to = end != nullptr ? static_cast<size_t>(end - bytes) + 1 : size;
        // Exactly the line and its NUL, so that AddressSanitizer sees any read beyond.
        std::unique_ptr<char[]> line(new char[to - from + 1]);
        std::memcpy(line.get(), bytes + from, to - from);
        line[to - from] = '\0';

        uint32_t address = 0, length = 0;
        uint8_t data[252];
        const int result = srec_parse_line(&parser, line.get(), &address, &length, data);
        if (result != HEXREC_OK) break;
        if (length > 252) std::abort();
        if (length > 0) check_rewrite(line.get(), address, data, length);
        from = to;
        if (end == nullptr) break;
    }
    return 0;
}
