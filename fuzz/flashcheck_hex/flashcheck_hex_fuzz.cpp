// Fuzz target of flashcheck's reading of Intel HEX and S-record inputs: the first input byte
// chooses the format (bit 0: S-records), the rest is the file. A CheckFailure is the expected
// end of a bad file; otherwise the report's figures must agree with each other: the ranges are
// the memory's runs, the total no more than the data bytes, and the stretches of differing
// values inside the ranges.
#undef NDEBUG
#include <cassert>
#include <cstdint>
#include <span>

#include "common/raise_error.h"
#include "flashcheck/hex_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const HexTextFormat format = (data[0] & 1) ? HexTextFormat::s_record : HexTextFormat::intel_hex;
    const std::span<const uint8_t> file(data + 1, size - 1);
    (void)looks_like_hex_text(file, format);
    try {
        const HexFileContent content = read_hex_file(file, format);
        assert(content.memory.size() <= content.data_bytes);
        uint64_t records = 0;
        for (const HexRecordCount &count : content.records) records += count.count;
        assert(records > 0);
        for (const AddressRange &range : content.differing) {
            bool inside = false;
            for (const MemoryRun &run : content.memory.runs())
                inside = inside || (range.start >= run.address && range.end <= run.end());
            assert(inside);
        }
    } catch (const CheckFailure &) {
    }
    return 0;
}
