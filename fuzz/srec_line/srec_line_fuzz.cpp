// Fuzz target of the S-record line reader. The first byte sets the run: bit 0 hands the reader a
// data buffer (else null), bit 1 starts from a parser that has already accepted a termination
// record. The rest is lines separated by NUL bytes, read in order by one parser until a result
// other than HEXREC_OK, as a caller would.
//
// Every result must be one of the reader's documented codes (never HEXREC_END or
// HEXREC_BAD_FORMAT). When a record is accepted, an independent decoding of the line must
// agree: 'S' and an accepted type digit, the checksum, a data record's length equal to its byte
// count less address and checksum bytes (so never more than the byte count) at the address it
// states with the same bytes, length 0 for the other types, and only CR/LF after the checksum.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/hex_record.h"
#include "submodules/hexrec/src/srec.h"

namespace {

// Address bytes by type digit; 0 for a type the reader refuses.
unsigned address_bytes(char type) {
    switch (type) {
    case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
    }
}

void check_accepted(const char *line, const srec_parser &before, const srec_parser &after,
                    uint32_t address, uint32_t length, const uint8_t *data) {
    FUZZ_CHECK(line[0] == 'S');
    const unsigned width = address_bytes(line[1]);
    FUZZ_CHECK(width != 0);
    const std::vector<uint8_t> bytes = fuzz::hex_bytes(line, 2);
    FUZZ_CHECK(!bytes.empty());
    const size_t count = bytes[0];
    FUZZ_CHECK(count >= width + 1 && bytes.size() >= count + 1);
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) sum += bytes[i];
    FUZZ_CHECK(uint8_t(~sum) == bytes[count]);
    uint32_t stated = 0;
    for (unsigned i = 0; i < width; ++i) stated = stated << 8 | bytes[1 + i];
    const char type = line[1];
    if (type == '1' || type == '2' || type == '3') {
        FUZZ_CHECK(length == count - width - 1);
        FUZZ_CHECK(address == stated);
        FUZZ_CHECK(after.data_records == before.data_records + 1);
        if (data != nullptr) FUZZ_CHECK(std::memcmp(data, bytes.data() + 1 + width, length) == 0);
    } else {
        FUZZ_CHECK(length == 0);
        FUZZ_CHECK(count == width + 1);
        if (type == '5' || type == '6') FUZZ_CHECK(after.record_count == stated);
        if (type >= '7') {
            FUZZ_CHECK(!before.start_found && after.start_found);
            FUZZ_CHECK(after.start_address == stated);
        }
    }
    for (const char *p = line + 2 + 2 * (count + 1); *p != '\0'; ++p)
        FUZZ_CHECK(*p == '\r' || *p == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = input[0];
    // Exactly the documented 252 bytes, so that a write past them is caught.
    std::unique_ptr<uint8_t[]> buffer((control & 1) ? new uint8_t[252] : nullptr);

    srec_parser parser;
    srec_parser_init(&parser);
    if (control & 2) parser.start_found = true;

    fuzz::for_each_line(input + 1, size - 1, [&](const char *line) {
        const srec_parser before = parser;
        uint32_t address = 0xA5A5A5A5;
        uint32_t length = 0xA5A5A5A5;
        const int result = srec_parse_line(&parser, line, &address, &length, buffer.get());
        FUZZ_CHECK(fuzz::fault_place_fits(line, result, parser.fault));
        if (result == HEXREC_OK)
            check_accepted(line, before, parser, address, length, buffer.get());
        else
            FUZZ_CHECK(fuzz::is_reader_fault(result));
        return result == HEXREC_OK;
    });
    return 0;
}
