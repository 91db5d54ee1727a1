// read_s_record_text_section (S-record text read in pieces on several threads) against
// read_s_record_section, which reads the same file line by line: on random files, every cut and
// thread count gives the same records in the same order, the same counts, and the same error
// with the same detail.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/raise_error.h"
#include "common/srec_section.h"
#include "file_bytes.h"
#include "s_record_line.h"
#include "scratch_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::s_record_line;

struct Record {
    uint32_t address;
    Bytes bytes;
    bool operator==(const Record &) const = default;
};

// What a read gives: the data records in the order handed over, and the report or the error.
struct Outcome {
    std::vector<Record> records;
    SRecordSection report;
    std::string error;   // what(), empty when the read succeeded
    std::string detail;  // the reason of an ErrorWithReason
};

void expect_same(const Outcome &serial, const Outcome &pieces, const std::string &where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(serial.error, pieces.error);
    EXPECT_EQ(serial.detail, pieces.detail);
    // The data before a fault is handed over alike, a fault's line being where both stop.
    EXPECT_TRUE(serial.records == pieces.records) << serial.records.size() << " records, " << pieces.records.size();
    if (!serial.error.empty()) return;
    EXPECT_EQ(serial.report.records, pieces.report.records);
    EXPECT_EQ(serial.report.data_bytes, pieces.report.data_bytes);
    EXPECT_EQ(serial.report.terminated, pieces.report.terminated);
    EXPECT_EQ(serial.report.start_address, pieces.report.start_address);
}

// Runs `read`, keeping its report or its error.
template <class Read>
void catch_error(Outcome &out, Read read) {
    try {
        out.report = read();
    } catch (const ErrorWithReason &e) {
        out.error = e.what();
        out.detail = e.reason();
    }
}

class SerialSink final : public SectionSink {
public:
    explicit SerialSink(std::vector<Record> &records) : records_(records) {}
    void add(uint32_t address, std::span<const uint8_t> bytes) override {
        records_.push_back({address, {bytes.begin(), bytes.end()}});
    }

private:
    std::vector<Record> &records_;
};

class RunSink final : public HexRunSink {
public:
    explicit RunSink(std::vector<Record> &records) : records_(records) {}
    void add_run(uint32_t address, std::span<const uint8_t> bytes, std::span<const uint8_t> lengths) override {
        size_t offset = 0;
        for (const uint8_t length : lengths) {
            ASSERT_NE(length, 0);
            records_.push_back({uint32_t(address + offset), {bytes.begin() + offset, bytes.begin() + offset + length}});
            offset += length;
        }
        EXPECT_EQ(offset, bytes.size());
    }
    void reached(uint64_t offset) override {
        EXPECT_GE(offset, last_);
        last_ = offset;
    }

private:
    std::vector<Record> &records_;
    uint64_t last_ = 0;
};

class SrecText : public testing::Test {
protected:
    // The file line by line, as read_s_record_section reads it.
    Outcome read_serial(const std::string &text) {
        testsupport::write_text(path_, text);
        Outcome out;
        SerialSink sink(out.records);
        catch_error(out, [&] {
            File file(path_.c_str(), "rb");
            file.open();
            return read_s_record_section(file, sink);
        });
        return out;
    }

    Outcome read_in_pieces(const std::string &text, unsigned threads, uint64_t piece_size) {
        Outcome out;
        RunSink sink(out.records);
        const MemoryText source({text.data(), text.size()});
        catch_error(out, [&] { return read_s_record_text_section(source, path_, sink, {threads, piece_size}); });
        return out;
    }

    testsupport::ScratchDir scratch_;
    const std::string path_ = scratch_.file("section.s19");
};

// A random file: a lead-in now and then, header records, data records of the three kinds that
// mostly run on (some near the top of the address space), record counts that are mostly right,
// blank lines (trailing, or between records), termination records (at the end, or with more
// after them), CR LF ends, and now and then a fault: a changed character, a NUL, a long line.
std::string random_text(std::mt19937 &random) {
    auto chance = [&](unsigned percent) { return random() % 1000 < percent * 10; };
    const bool faults = chance(60);  // else a file that reads whole, but for its count records
    auto fault = [&](unsigned percent) { return faults && chance(percent); };
    std::string text;
    if (chance(10)) text += "\xEF\xBB\xBF";
    while (chance(10)) text += chance(50) ? "\n" : "\r\n";
    uint32_t next = random();
    uint32_t data_records = 0;
    const unsigned lines = 1 + random() % 150;
    for (unsigned i = 0; i < lines; ++i) {
        std::string line;
        if (chance(3)) {
            line = s_record_line('0', 0, {'h', 'd', 'r'});
        } else if (chance(4)) {
            const uint32_t count = !fault(15) ? data_records : data_records + 1 - random() % 3;
            line = s_record_line(count > 0xFFFF || chance(30) ? '6' : '5', count);
        } else if (fault(1)) {
            line = s_record_line(char('7' + random() % 3), random());
        } else if (fault(1)) {
            line = chance(50) ? "" : "\r";
        } else {
            Bytes bytes(chance(3) ? 0 : 1 + random() % 32);
            for (uint8_t &b : bytes) b = uint8_t(random());
            if (chance(10)) next = fault(5) ? uint32_t(0xFFFFFFFF - random() % 40) : uint32_t(random());
            const char type = next > 0xFFFFFF ? '3' : next > 0xFFFF ? char('2' + random() % 2) : char('1' + random() % 3);
            line = s_record_line(type, next, bytes);
            next += uint32_t(bytes.size());
            ++data_records;
        }
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && fault(2)) line[random() % line.size()] = "0G s\r"[random() % 5];  // a fault
        if (fault(1)) line.insert(random() % (line.size() + 1), 1, '\0');
        if (fault(1)) line = std::string(4000 + random() % 200, 'A');
        text += line + (chance(20) ? "\r\n" : "\n");
    }
    if (chance(40)) text += s_record_line(char('7' + random() % 3), random() & 0xFFFF);
    while (chance(30)) text += chance(50) ? "\n" : "\r\n";
    if (fault(20)) text += s_record_line('1', 0, {1});
    if (chance(20) && !text.empty()) text.pop_back();
    return text;
}

TEST_F(SrecText, EveryCutAndThreadCountReadsAsTheLineByLineReader) {
    std::mt19937 random(28);
    for (int file = 0; file < 400; ++file) {
        const std::string text = random_text(random);
        const Outcome serial = read_serial(text);
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            const uint64_t piece_size = 1 + random() % (text.size() / 2 + 2);
            expect_same(serial, read_in_pieces(text, threads, piece_size),
                        "file " + std::to_string(file) + ", " + std::to_string(threads) + " threads, pieces of " +
                            std::to_string(piece_size));
            if (HasFailure()) return;
        }
    }
}

// What crosses a cut, each read at every piece size so that some cut falls right at it.
TEST_F(SrecText, StateAcrossCuts) {
    const std::string data = s_record_line('1', 0x0100, {1, 2, 3, 4});
    const std::string more = s_record_line('2', 0x010104, {5, 6});
    const std::string end = s_record_line('9', 0x0100);
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"record counts that match, the data records before them in earlier pieces",
         data + more + data + s_record_line('5', 3) + more + s_record_line('6', 4) + end},
        {"a record count one short, after data in earlier pieces", data + more + data + more + s_record_line('5', 3)},
        {"two record counts in one piece, the first wrong", data + data + s_record_line('5', 1) + s_record_line('5', 2)},
        {"termination then blank lines across pieces", data + end + "\n\r\n\n\n\r\n"},
        {"termination then a record in a later piece", data + end + "\n\n" + data},
        {"termination then a long line", data + end + std::string(5000, 'S') + "\n"},
        {"a blank line between records far apart", data + more + "\r\n\n\n\n" + more + data},
        {"a blank line, then a NUL in a later line", data + "\n\n" + std::string("S1\0", 3) + "\n" + data},
        {"a lead-in of a byte-order mark and blank lines", "\xEF\xBB\xBF\n\r\n\n\n" + data + more + end},
        {"a byte-order mark before a header record", "\xEF\xBB\xBF" + s_record_line('0', 0, {'x'}) + data},
        {"a byte-order mark alone on line 1 is a blank line", "\xEF\xBB\xBF\n" + data},
        {"a byte-order mark on a later line is no lead-in", data + more + "\xEF\xBB\xBF" + data},
        {"blank lines alone", "\xEF\xBB\xBF\n\r\n\n"},
        {"a bad header record after data", data + more + "S0030000FD\n"},
        {"a line too long across a cut", data + std::string(5000, '0') + "\n" + end},
        {"data past the address space", data + s_record_line('3', 0xFFFFFFFE, {1, 2, 3}) + end},
        {"a second termination record", data + end + s_record_line('8', 0)},
    };
    for (const auto &c : cases) {
        const Outcome serial = read_serial(c.text);
        for (uint64_t piece_size = 1; piece_size <= c.text.size(); piece_size += piece_size < 100 ? 1 : 97)
            expect_same(serial, read_in_pieces(c.text, 3, piece_size), c.name + (" / " + std::to_string(piece_size)));
    }
}

// A source whose reads fail, as a file cut short while it is read.
class FailingText final : public TextSource {
public:
    uint64_t size() const override { return 64; }
    bool read(uint64_t, char *, size_t) const override { return false; }
};

TEST(SrecTextRead, AFailedReadNamesTheFileAsNamesArePrinted) {
    const FailingText text;
    std::vector<Record> records;
    RunSink sink(records);
    for (const unsigned threads : {1u, 3u}) {
        try {
            read_s_record_text_section(text, "a\nERROR: forged.s19", sink, {threads, 16});
            ADD_FAILURE() << "no error on " << threads << " threads";
        } catch (const std::exception &error) {
            EXPECT_STREQ(error.what(), "cannot read input HEX file ('a\\nERROR: forged.s19')");
        }
    }
}

}  // namespace
