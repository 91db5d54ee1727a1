// Fuzz target of the hex record writers against the readers: random bytes and writer settings
// go through ihex_write_line or srec_write_line, every line comes back through ihex_parse_line
// or srec_parse_line, and the bytes read must be the bytes written at their addresses. Bytes
// the writer skipped as fill must be fill bytes; the counts and the start address must agree.
//
// Input layout: a 12-byte header, then the data.
//   0      bit 0: S-records (else Intel HEX); bits 1-2: format 1 to 3 (0 reads as 3);
//          bit 3: optimize; bit 4: a start address; bit 5: write the data in two blocks
//   1      record length (brought into the writer's range)
//   2      the optimize value
//   3-6    the output address (brought down so that the data fits the format's range)
//   7-10   the start address (cut to what the format's start record holds)
//   11     where the data is cut into its two blocks, as a fraction of 255
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"

namespace {

struct Settings {
    bool srec;
    unsigned format;  // 1 to 3
    uint8_t record_length;
    bool optimize;
    uint8_t optimize_value;
    uint32_t address;
    bool start_pending;
    uint32_t start_address;
    size_t split;  // bytes in the first block
};

uint32_t le32(const uint8_t *p) { return uint32_t{p[0]} | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// One past the highest address a format can hold.
uint64_t range_end(const Settings &s) {
    static const uint64_t ihex[] = {0x10000, 0x100000, uint64_t{1} << 32};
    static const uint64_t srec[] = {0x10000, 0x1000000, uint64_t{1} << 32};
    return (s.srec ? srec : ihex)[s.format - 1];
}

// The settings both writers have in common; data, address and remaining come per block.
template <typename Writer>
void apply_settings(Writer &writer, const Settings &s) {
    writer.record_length = s.record_length;
    writer.optimize = s.optimize;
    writer.optimize_value = s.optimize_value;
    writer.start_pending = s.start_pending;
    writer.start_address = s.start_address;
}

// Writes every line of `blocks` with one writer record, as the converters drive it.
template <typename Writer, typename WriteLine>
std::vector<std::string> write_all(Writer &writer, size_t line_size, WriteLine write_line,
                                   const uint8_t *data, size_t size, const Settings &s,
                                   int *final_result) {
    std::unique_ptr<char[]> line(new char[line_size]);  // exactly the documented size
    std::vector<std::string> lines;
    const size_t blocks[2][2] = {{0, s.split}, {s.split, size}};
    for (const auto &block : blocks) {
        writer.data = data + block[0];
        writer.address = s.address + static_cast<uint32_t>(block[0]);
        writer.remaining = static_cast<uint32_t>(block[1] - block[0]);
        const bool last = &block == &blocks[1];
        int result;
        size_t guard = 0;
        while ((result = write_line(&writer, line.get(), last)) == HEXREC_OK) {
            FUZZ_CHECK(std::strlen(line.get()) < line_size);
            lines.emplace_back(line.get());
            FUZZ_CHECK(++guard <= 3 * size + 8);  // no endless writer
        }
        if (last) {
            *final_result = result;
            if (result == HEXREC_END) lines.emplace_back(line.get());
        } else {
            FUZZ_CHECK(result == HEXREC_END);
        }
    }
    return lines;
}

// Every byte written back in its place, every other byte fill.
void check_bytes(const std::map<uint32_t, uint8_t> &read, const uint8_t *data, size_t size,
                 const Settings &s, uint32_t data_bytes) {
    FUZZ_CHECK(read.size() == data_bytes);
    for (size_t i = 0; i < size; ++i) {
        const auto found = read.find(s.address + static_cast<uint32_t>(i));
        if (found != read.end())
            FUZZ_CHECK(found->second == data[i]);
        else
            FUZZ_CHECK(s.optimize && data[i] == s.optimize_value);
    }
}

void ihex_round_trip(const uint8_t *data, size_t size, const Settings &s) {
    ihex_writer writer;
    ihex_writer_init(&writer);
    writer.format = static_cast<ihex_format>(s.format);
    apply_settings(writer, s);
    int final_result;
    std::vector<std::string> lines = write_all(writer, ihex_line_size(s.record_length),
                                               ihex_write_line, data, size, s, &final_result);
    if (s.format == IHEX16 && s.start_pending) {
        FUZZ_CHECK(final_result == HEXREC_BAD_FORMAT);
        return;
    }
    FUZZ_CHECK(final_result == HEXREC_END);
    FUZZ_CHECK(lines.size() == writer.records);

    ihex_parser parser;
    ihex_parser_init(&parser);
    std::map<uint32_t, uint8_t> read;
    uint8_t record[255];
    for (size_t i = 0; i < lines.size(); ++i) {
        uint32_t address, length;
        const int result = ihex_parse_line(&parser, lines[i].c_str(), &address, &length, record);
        FUZZ_CHECK(result == (i + 1 == lines.size() ? HEXREC_END : HEXREC_OK));
        for (uint32_t k = 0; k < length; ++k) {
            // IHEX20 readers wrap within the segment; the writer never lets a record cross it.
            FUZZ_CHECK(read.emplace(address + k, record[k]).second);
        }
    }
    check_bytes(read, data, size, s, writer.data_bytes);
    FUZZ_CHECK(parser.data_bytes == writer.data_bytes);
    FUZZ_CHECK(parser.start_found == s.start_pending);
    if (s.start_pending) {
        FUZZ_CHECK(parser.start_address == s.start_address);
    }
}

void srec_round_trip(const uint8_t *data, size_t size, const Settings &s) {
    srec_writer writer;
    srec_writer_init(&writer);
    writer.format = static_cast<srec_format>(s.format);
    apply_settings(writer, s);
    int final_result;
    std::vector<std::string> lines = write_all(writer, srec_line_size(s.record_length),
                                               srec_write_line, data, size, s, &final_result);
    FUZZ_CHECK(final_result == HEXREC_END);
    FUZZ_CHECK(lines.size() == writer.records);

    srec_parser parser;
    srec_parser_init(&parser);
    std::map<uint32_t, uint8_t> read;
    uint8_t record[252];
    for (const std::string &line : lines) {
        uint32_t address, length;
        FUZZ_CHECK(srec_parse_line(&parser, line.c_str(), &address, &length, record) == HEXREC_OK);
        for (uint32_t k = 0; k < length; ++k) FUZZ_CHECK(read.emplace(address + k, record[k]).second);
    }
    check_bytes(read, data, size, s, writer.data_bytes);
    FUZZ_CHECK(parser.data_bytes == writer.data_bytes);
    FUZZ_CHECK(parser.record_count == parser.data_records);
    FUZZ_CHECK(parser.start_found == s.start_pending);
    if (s.start_pending) FUZZ_CHECK(parser.start_address == s.start_address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 12) return 0;
    const uint8_t *data = input + 12;
    const size_t data_size = size - 12;

    Settings s;
    s.srec = input[0] & 1;
    s.format = (input[0] >> 1) & 3;
    if (s.format == 0) s.format = 3;
    const unsigned max_length = s.srec ? 253 - s.format : 255;
    s.record_length = static_cast<uint8_t>(1 + input[1] % max_length);
    s.optimize = input[0] & 8;
    s.optimize_value = input[2];
    const uint64_t room = range_end(s) - data_size;  // data_size is far below every range
    s.address = static_cast<uint32_t>(le32(input + 3) % (room + 1));
    s.start_pending = input[0] & 16;
    s.start_address = le32(input + 7);
    if (s.srec && s.format == S19) s.start_address &= 0xFFFF;
    if (s.srec && s.format == S28) s.start_address &= 0xFFFFFF;
    if (!s.srec && s.format == IHEX20) s.start_address &= 0xFFFFF;  // CS:IP with CS = top digit
    s.split = (input[0] & 32) ? data_size * input[11] / 255 : data_size;

    if (s.srec)
        srec_round_trip(data, data_size, s);
    else
        ihex_round_trip(data, data_size, s);
    return 0;
}
