// read_ihex_text against a plain line-by-line model on random texts: every cut, every thread
// count gives the records, counts and first fault that one reader walking the lines finds.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/ihex_text.h"
#include "submodules/hexrec/src/ihex.h"

namespace {

struct Record {
    uint32_t address;
    std::vector<uint8_t> bytes;
    bool operator==(const Record &) const = default;
};

// What a read gives: the data records in order, and the outcome.
struct Outcome {
    std::vector<Record> records;
    IhexTextResult result;
};

// The whole comparison of two outcomes; past the address space and a failed read leave the
// counts meaningless, and the data before such an end may differ.
void expect_same(const Outcome &model, const Outcome &read, const std::string &where) {
    SCOPED_TRACE(where);
    const IhexTextResult &a = model.result, &b = read.result;
    ASSERT_EQ(int(a.end), int(b.end));
    if (a.end == IhexTextEnd::past_address_space) return;
    EXPECT_EQ(a.line, b.line);
    EXPECT_EQ(a.records, b.records);
    if (a.end == IhexTextEnd::bad_line) {
        EXPECT_EQ(a.error, b.error);
        EXPECT_EQ(a.fault.field, b.fault.field);
        EXPECT_EQ(a.fault.column, b.fault.column);
        return;
    }
    if (a.end == IhexTextEnd::line_too_long) return;
    EXPECT_EQ(a.data_bytes, b.data_bytes);
    EXPECT_EQ(a.start_found, b.start_found);
    EXPECT_EQ(a.start_address, b.start_address);
    EXPECT_TRUE(model.records == read.records);
}

// One reader, one line at a time, as a program that reads the file in 4096-byte pieces does.
Outcome read_line_by_line(const std::string &text) {
    Outcome out;
    ihex_parser parser;
    ihex_parser_init(&parser);
    size_t at = 0;
    while (at < text.size()) {
        size_t feed = text.find('\n', at);
        const size_t end = feed == std::string::npos ? text.size() : feed;
        if (end - at >= 4096) {
            out.result.end = IhexTextEnd::line_too_long;
            out.result.line = parser.records + 1;
            out.result.records = parser.records;
            return out;
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        uint8_t data[256];
        uint32_t address = 0, length = 0;
        const int result = ihex_parse_line(&parser, line.c_str(), &address, &length, data);
        out.result.records = parser.records;
        out.result.data_bytes = parser.data_bytes;
        out.result.start_found = parser.start_found;
        out.result.start_address = parser.start_address;
        if (result == HEXREC_OK && length != 0) {
            if (uint64_t{address} + length > (uint64_t{1} << 32)) {
                out.result.end = IhexTextEnd::past_address_space;
                return out;
            }
            out.records.push_back({address, {data, data + length}});
        }
        if (result == HEXREC_OK) continue;
        out.result.end = result == HEXREC_END ? IhexTextEnd::end_record : IhexTextEnd::bad_line;
        out.result.line = parser.records;
        if (result != HEXREC_END) {
            out.result.error = result;
            out.result.fault = parser.fault;
        }
        return out;
    }
    return out;
}

class RecordSink final : public IhexRunSink {
public:
    explicit RecordSink(std::vector<Record> &records) : records_(records) {}
    void add_run(uint32_t address, std::span<const uint8_t> bytes, std::span<const uint8_t> lengths) override {
        size_t offset = 0;
        for (const uint8_t length : lengths) {
            ASSERT_NE(length, 0);
            records_.push_back({uint32_t(address + offset), {bytes.begin() + offset, bytes.begin() + offset + length}});
            offset += length;
        }
        EXPECT_EQ(offset, bytes.size());
    }
    void reached(uint64_t) override {}

private:
    std::vector<Record> &records_;
};

Outcome read_in_pieces(const std::string &text, unsigned threads, uint64_t piece_size) {
    Outcome out;
    RecordSink sink(out.records);
    const MemoryText source({text.data(), text.size()});
    out.result = read_ihex_text(source, sink, {threads, piece_size});
    return out;
}

std::string record(uint8_t type, uint16_t address, const std::vector<uint8_t> &bytes) {
    unsigned sum = unsigned(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", unsigned(bytes.size()), address, type);
    std::string line = head;
    for (const uint8_t b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", b);
        line += digits;
        sum += b;
    }
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + checksum;
}

// A random file: data records that mostly run on, with extended address records (some near the
// top of the address space), start records, CR LF ends, and now and then a fault, a second
// start record, a long line, an end-of-file record with more text after it, or no final LF.
std::string random_text(std::mt19937 &random) {
    auto chance = [&](unsigned percent) { return random() % 1000 < percent * 10; };
    std::string text;
    uint16_t next = uint16_t(random());
    const unsigned lines = 1 + random() % 120;
    for (unsigned i = 0; i < lines; ++i) {
        std::string line;
        if (chance(6)) {
            const uint16_t value = chance(30) ? uint16_t(0xFFFF - random() % 2) : uint16_t(random() % 8);
            line = record(chance(50) ? 0x04 : 0x02, 0, {uint8_t(value >> 8), uint8_t(value)});
        } else if (chance(2)) {
            line = record(chance(50) ? 0x03 : 0x05, 0, {1, 2, 3, uint8_t(random())});
        } else if (chance(1)) {
            line = record(0x01, 0, {});
        } else {
            std::vector<uint8_t> bytes(chance(3) ? 0 : 1 + random() % 32);
            for (uint8_t &b : bytes) b = uint8_t(random());
            if (chance(10)) next = uint16_t(random());
            line = record(0x00, next, bytes);
            next = uint16_t(next + bytes.size());
        }
        if (chance(2)) line[1 + random() % (line.size() - 1)] = "0G:x "[random() % 5];  // a fault
        if (chance(1)) line = std::string(4000 + random() % 200, 'A');
        if (chance(1)) line.clear();
        text += line + (chance(20) ? "\r\n" : "\n");
    }
    if (chance(50)) text += record(0x01, 0, {}) + "\n";
    if (chance(30)) text += "text after the end\n";
    if (chance(20) && !text.empty()) text.pop_back();
    return text;
}

TEST(IhexText, EveryCutAndThreadCountReadsAsOneReaderDoes) {
    std::mt19937 random(28);
    for (int file = 0; file < 500; ++file) {
        const std::string text = random_text(random);
        const Outcome model = read_line_by_line(text);
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            const uint64_t piece_size = 1 + random() % (text.size() / 2 + 2);
            expect_same(model, read_in_pieces(text, threads, piece_size),
                        "file " + std::to_string(file) + ", " + std::to_string(threads) + " threads, pieces of " +
                            std::to_string(piece_size));
            if (HasFatalFailure()) return;
        }
    }
}

// What crosses a cut, each placed so that a small piece size cuts right at it.
TEST(IhexText, StateAcrossCuts) {
    const std::string base = record(0x04, 0, {0x08, 0x00}) + "\n";
    const std::string data = record(0x00, 0x0010, {1, 2, 3, 4}) + "\n";
    const std::string start = record(0x05, 0, {0x08, 0, 0, 0x31}) + "\n";
    const std::string end = record(0x01, 0, {}) + "\n";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"base before the cut rules data after it", base + data + data + end},
        {"second start record in a later piece", start + data + data + start + end},
        {"second start record with a bad checksum after it is still a duplicate",
         start + data + start.substr(0, start.size() - 2) + "0\n" + end},
        {"a fault after the end-of-file record is not read", data + end + "garbage\n"},
        {"data past the address space under an earlier base",
         record(0x04, 0, {0xFF, 0xFF}) + "\n" + data + record(0x00, 0xFFFE, {1, 2, 3}) + "\n"},
        {"a line too long across a cut", data + std::string(5000, '0') + "\n" + end},
    };
    for (const auto &c : cases) {
        const Outcome model = read_line_by_line(c.text);
        for (uint64_t piece_size = 1; piece_size <= c.text.size(); piece_size += piece_size < 100 ? 1 : 97)
            expect_same(model, read_in_pieces(c.text, 3, piece_size), c.name + (" / " + std::to_string(piece_size)));
    }
}

}  // namespace
