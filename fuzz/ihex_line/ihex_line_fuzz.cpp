// Fuzz target of the Intel HEX line reader. The first byte sets the run: bit 0 hands the reader
// a data buffer (else null), bit 1 starts from a parser that has already accepted a start
// address. The rest is lines separated by NUL bytes, read in order by one parser until a result
// other than HEXREC_OK, as a caller would.
//
// Every result must be one of the reader's documented codes. When a record is accepted, an
// independent decoding of the line must agree: the record mark, a zero byte sum, a data
// record's length equal to its byte count (never more) at base + address field with the same
// bytes, length 0 for the other types, and only CR/LF after the checksum.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/hex_record.h"
#include "submodules/hexrec/src/ihex.h"

namespace {

void check_accepted(const char *line, int result, const ihex_parser &before,
                    bool parser_start_found, uint32_t address,
                    uint32_t length, const uint8_t *data) {
    FUZZ_CHECK(line[0] == ':');
    const std::vector<uint8_t> bytes = fuzz::hex_bytes(line, 1);
    FUZZ_CHECK(bytes.size() >= 5);
    const uint8_t type = bytes[3];
    // An end-of-file record's byte count is summed but carries no data: the checksum follows.
    const size_t count = type == 1 ? 0 : bytes[0];
    FUZZ_CHECK(bytes.size() >= count + 5);
    unsigned sum = 0;
    for (size_t i = 0; i < count + 5; ++i) sum += bytes[i];
    FUZZ_CHECK(sum % 256 == 0);
    FUZZ_CHECK(type <= 5);
    FUZZ_CHECK((result == HEXREC_END) == (type == 1));
    if (type == 3 || type == 5) FUZZ_CHECK(!before.start_found && parser_start_found);
    if (type == 0) {
        FUZZ_CHECK(length == count);
        FUZZ_CHECK(address == before.base_address + (uint32_t{bytes[1]} << 8 | bytes[2]));
        if (data != nullptr) FUZZ_CHECK(std::memcmp(data, bytes.data() + 4, count) == 0);
    } else {
        FUZZ_CHECK(length == 0);
    }
    if (result == HEXREC_OK) {
        for (const char *p = line + 1 + 2 * (count + 5); *p != '\0'; ++p)
            FUZZ_CHECK(*p == '\r' || *p == '\n');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = input[0];
    // Exactly the documented 255 bytes, so that a write past them is caught.
    std::unique_ptr<uint8_t[]> buffer((control & 1) ? new uint8_t[255] : nullptr);

    ihex_parser parser;
    ihex_parser_init(&parser);
    if (control & 2) parser.start_found = true;

    uint32_t calls = 0;
    fuzz::for_each_line(input + 1, size - 1, [&](const char *line) {
        const ihex_parser before = parser;
        uint32_t address = 0xA5A5A5A5;
        uint32_t length = 0xA5A5A5A5;
        const int result = ihex_parse_line(&parser, line, &address, &length, buffer.get());
        FUZZ_CHECK(parser.records == ++calls);
        FUZZ_CHECK(fuzz::fault_place_fits(line, result, parser.fault));
        if (result == HEXREC_OK || result == HEXREC_END)
            check_accepted(line, result, before, parser.start_found, address, length,
                           buffer.get());
        else
            FUZZ_CHECK(fuzz::is_reader_fault(result));
        return result == HEXREC_OK;
    });
    return 0;
}
