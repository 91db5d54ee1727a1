// Random data through each writer and back through the matching reader: every byte comes back at
// its address, except fill bytes the writer was allowed to skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_text.h"
#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"
#include "testsupport/file_bytes.h"

namespace {

// The last 0xFF run in test_data ends at 2990 + 10 = 3000, so a smaller size would make its fill
// run past the end of the vector.
constexpr uint32_t data_size = 3000;

struct RoundTripCase {
    bool srec;        // S-records, else Intel HEX
    uint32_t format;  // ihex_format or srec_format value
    uint8_t record_length;
    bool optimize;
    bool start;
    uint32_t address;
    unsigned blocks;  // written in this many blocks, all but the last with `finish` false
};

// The format value indexes the name arrays directly, so it has to stay within 1 to 3.
std::string case_name(const RoundTripCase &c) {
    static const char *const ihex_names[] = {"", "IHEX16", "IHEX20", "IHEX32"};
    static const char *const srec_names[] = {"", "S19", "S28", "S37"};
    char name[128];
    std::snprintf(name, sizeof name, "%s_len%u_%s_%s_at%X_%ublocks",
                  (c.srec ? srec_names : ihex_names)[c.format], c.record_length,
                  c.optimize ? "skip" : "all", c.start ? "start" : "nostart", c.address, c.blocks);
    return name;
}

// Skipping fill, writing a start address and splitting into three blocks are switched on together,
// which keeps the table at 14 addresses times 4 lengths times 2. IHEX16 is the exception and never
// gets a start address.
std::vector<RoundTripCase> round_trip_cases() {
    struct Format {
        bool srec;
        uint32_t format;
        uint8_t longest;
        bool has_start;
        std::vector<uint32_t> addresses;  // near the 64 KiB, 1 MiB, 16 MiB and 4 GiB boundaries
    };
    // An address of the form limit - data_size puts the last byte on the last address of the
    // range: 0x10000 - 3000 = 0xF448, and 0xF448 + 2999 = 0xFFFF. The others make the data cross a
    // boundary, as 0xFF00 does at 0x10000. For S-records the longest data length is 255 less the
    // address bytes and the checksum, hence 252, 251 and 250.
    const Format formats[] = {
        {false, IHEX16, 255, false, {0, 0x10000 - data_size}},
        {false, IHEX20, 255, true, {0xFF00, 0x7FF80, 0x100000 - data_size}},
        {false, IHEX32, 255, true, {0xFF00, 0xFFFF00, 0u - data_size}},
        {true, S19, 252, true, {0, 0x10000 - data_size}},
        {true, S28, 251, true, {0xFF00, 0x1000000 - data_size}},
        {true, S37, 250, true, {0xFFFF00, 0u - data_size}},
    };
    std::vector<RoundTripCase> cases;
    for (const Format &f : formats)
        for (uint8_t record_length : {uint8_t{1}, uint8_t{16}, uint8_t{32}, f.longest})
            for (bool optimize : {false, true})
                for (uint32_t address : f.addresses)
                    cases.push_back({f.srec, f.format, record_length, optimize,
                                     f.has_start && optimize, address, optimize ? 3u : 1u});
    return cases;
}

// Random bytes with runs of 0xFF at the start, the end and in between.
std::vector<uint8_t> test_data(uint32_t seed) {
    std::vector<uint8_t> data = testsupport::pseudo_random_bytes(data_size, seed);
    // The run of 300 is longer than the longest record, 255 bytes, so some record boundary has to
    // fall inside it whatever the record length.
    for (auto [from, count] : {std::pair{0u, 5u}, {100u, 40u}, {1000u, 300u}, {2990u, 10u}})
        std::fill_n(data.begin() + from, count, uint8_t{0xFF});
    return data;
}

// Only data, address and remaining are set anew for each block; the counters and the pending start
// address stay in the writer, so the blocks form one continuous text.
template <typename Writer>
std::string write_blocks(Writer &writer, int (*write_line)(Writer *, char *, bool),
                         const std::vector<uint8_t> &data, uint32_t address, unsigned blocks) {
    std::string text;
    char line[600];
    // The + 1 rounds up so that a remainder cannot cause an extra block. Three blocks give a size
    // of 1001 and the parts 1001, 1001 and 998; one block gives 3001, which std::min cuts to 3000.
    const uint32_t block_size = data_size / blocks + 1;
    for (uint32_t from = 0; from < data_size; from += block_size) {
        writer.data = data.data() + from;
        writer.address = address + from;
        writer.remaining = std::min(block_size, data_size - from);
        const bool last = from + block_size >= data_size;
        if (last) return text + write_text(writer, write_line);
        while (write_line(&writer, line, false) == HEXREC_OK) text += line;
    }
    return text;
}

void check_round_trip(const RoundTripCase &c) {
    // The seed depends on the case alone, so a failure repeats with the same bytes.
    const std::vector<uint8_t> data = test_data(c.address ^ c.record_length);
    // The offset is small enough to stay within each format's address width, for example 0xF448 +
    // 0x31 = 0xF479 for S19; a wider value would be cut and not compare equal.
    const uint32_t start_address = c.address + 0x31;

    std::string text;
    uint32_t written_bytes;
    ReadImage image;
    if (c.srec) {
        srec_writer writer;
        srec_writer_init(&writer);
        writer.format = static_cast<srec_format>(c.format);
        writer.record_length = c.record_length;
        writer.optimize = c.optimize;
        writer.start_pending = c.start;
        writer.start_address = start_address;
        text = write_blocks(writer, srec_write_line, data, c.address, c.blocks);
        written_bytes = writer.data_bytes;
        image = read_srec(text);
        EXPECT_EQ(image.result, HEXREC_OK);
        EXPECT_EQ(image.record_count, image.data_records);
        // The writer counts its closing records too: one for the record count and one more when a
        // start address is written.
        EXPECT_EQ(image.data_records + 1 + c.start, writer.records);
    } else {
        ihex_writer writer;
        ihex_writer_init(&writer);
        writer.format = static_cast<ihex_format>(c.format);
        writer.record_length = c.record_length;
        writer.optimize = c.optimize;
        writer.start_pending = c.start;
        writer.start_address = start_address;
        text = write_blocks(writer, ihex_write_line, data, c.address, c.blocks);
        written_bytes = writer.data_bytes;
        image = read_ihex(text);
        EXPECT_EQ(image.result, HEXREC_END);
        EXPECT_EQ(image.lines, writer.records);
    }

    EXPECT_FALSE(image.duplicate_address);
    EXPECT_EQ(image.data_bytes, written_bytes);
    // The bytes are keyed by address, so a size equal to the written count also means that no two
    // of them landed on the same address.
    EXPECT_EQ(image.bytes.size(), written_bytes);
    EXPECT_EQ(image.start_found, c.start);
    if (c.start) {
        EXPECT_EQ(image.start_address, start_address);
    }

    size_t missing = 0;
    for (uint32_t i = 0; i < data_size; ++i) {
        const auto found = image.bytes.find(c.address + i);
        if (found == image.bytes.end()) {
            ++missing;
            ASSERT_TRUE(c.optimize && data[i] == 0xFF) << "byte " << i << " lost";
        } else {
            ASSERT_EQ(found->second, data[i]) << "byte " << i;
        }
    }
    // Bytes found in the range number data_size - missing, so a single byte at an address outside
    // it makes this sum too large.
    EXPECT_EQ(image.bytes.size() + missing, data_size) << "bytes read outside the data's range";
    if (c.optimize) {
        EXPECT_GE(missing, 5u);  // the leading run at least is where a record would begin
    }
}

TEST(RoundTrip, ReaderGivesBackEveryWrittenByteInEveryFormat) {
    for (const RoundTripCase &c : round_trip_cases()) {
        SCOPED_TRACE(case_name(c));
        check_round_trip(c);
    }
}

}  // namespace
