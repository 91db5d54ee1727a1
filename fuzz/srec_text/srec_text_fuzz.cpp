// Fuzz target of the S-record text read in pieces on several threads (common/srec_text.h): the
// outcome must be the line-by-line reader's (common/srec_section.h) on the same bytes. Byte 0
// gives the threads (1 to 8), bytes 1 and 2 the piece size (1 to 1024, so that cuts fall
// everywhere in a short text); the rest is the file, which the line-by-line reader reads from an
// in-memory file. Both must hand over the same records in the same order, and end with the same
// report or the same error and detail; anything else, a crash or a sanitizer report included, is
// a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/raise_error.h"
#include "common/srec_section.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Record {
    uint32_t address;
    std::vector<uint8_t> bytes;
    bool operator==(const Record &) const = default;
};

struct Outcome {
    std::vector<Record> records;
    SRecordSection report;
    std::string error;
    std::string detail;
};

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
            FUZZ_CHECK(length != 0 && offset + length <= bytes.size());
            records_.push_back({uint32_t(address + offset), {bytes.begin() + offset, bytes.begin() + offset + length}});
            offset += length;
        }
        FUZZ_CHECK(offset == bytes.size());
    }
    void reached(uint64_t) override {}

private:
    std::vector<Record> &records_;
};

template <class Read>
Outcome outcome_of(Read read) {
    Outcome out;
    try {
        out.report = read(out.records);
    } catch (const ErrorWithReason &e) {
        out.error = e.what();
        out.detail = e.reason();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static const int fd = memfd_create("fuzz-srec", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0) std::abort();
    if (size < 3) return 0;
    const unsigned threads = 1 + input[0] % 8;
    const uint64_t piece_size = 1 + (input[1] | unsigned(input[2]) << 8) % 1024;
    const char *text = reinterpret_cast<const char *>(input + 3);
    const size_t length = size - 3;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, length, 0) != ssize_t(length)) std::abort();

    const Outcome serial = outcome_of([&](std::vector<Record> &records) {
        File file(path.c_str(), "rb");
        file.open();
        SerialSink sink(records);
        return read_s_record_section(file, sink);
    });
    const Outcome pieces = outcome_of([&](std::vector<Record> &records) {
        RunSink sink(records);
        const MemoryText source({text, length});
        return read_s_record_text_section(source, path, sink, {threads, piece_size});
    });
    FUZZ_CHECK(serial.error == pieces.error);
    FUZZ_CHECK(serial.detail == pieces.detail);
    FUZZ_CHECK(serial.records == pieces.records);
    if (serial.error.empty()) {
        FUZZ_CHECK(serial.report.records == pieces.report.records);
        FUZZ_CHECK(serial.report.data_bytes == pieces.report.data_bytes);
        FUZZ_CHECK(serial.report.terminated == pieces.report.terminated);
        FUZZ_CHECK(serial.report.start_address == pieces.report.start_address);
    }
    return 0;
}
