/*
 * Loads Intel HEX and S-record files into a segment list. Each loader opens the file and hands its
 * descriptor and size to a text reader, which passes decoded runs to a sink that merges them into
 * the list. The sink also updates the list's estimate of data still to come, which the loader
 * clears before it prints the counts.
 */
#include "hex_text_section.h"

#include <cstdio>
#include <span>

#include "common/file.h"
#include "common/hex_line_fault.h"
#include "common/ihex_text.h"
#include "common/printable_name.h"
#include "common/raise_error.h"
#include "common/srec_section.h"

namespace {

// Lays the runs into the segment list.
class SegmentSink final : public HexRunSink {
public:
    SegmentSink(SegmentList &segments, uint64_t size) : segments_(segments), size_(size) {}

    void add_run(uint32_t address, std::span<const uint8_t> bytes, std::span<const uint8_t> record_lengths) override {
        // merge_run gets no byte count, so the record lengths must account for all of `bytes`.
        segments_.merge_run(address, bytes.data(), record_lengths);
    }

    // With size_ 1000 and offset 200 the estimate is 400 bytes. `offset` must not exceed size_, or
    // the unsigned difference wraps to a huge value.
    void reached(uint64_t offset) override {
        // At most half the unread text is data: room for it is reserved in one step.
        segments_.expect_at_most(size_t((size_ - offset) / 2));
    }

private:
    SegmentList &segments_;
    uint64_t size_;
};

}  // namespace

void fail_hex_line(const char *name, uint32_t line_number, const std::string &fault) {
    printf("\n  Line %u: %s", unsigned(line_number), fault.c_str());
    raise_error("cannot read input HEX file ('%s')", name);
}

void load_mapped_intel_hex(const std::string &file_name, SegmentList &segments, unsigned threads) {
    const std::string shown_name = printable_name(file_name);
    const char *name = shown_name.c_str();
    File file(file_name.c_str(), "rb");
    file.open();
    // Reads through the descriptor of `file`, which therefore has to stay open as long as the text
    // is in use.
    const FileText text(file.descriptor(), uint64_t(file.size()));
    SegmentSink sink(segments, text.size());
    IhexTextOptions options;
    options.threads = threads;
    const IhexTextResult result = read_ihex_text(text, sink, options);
    // Comes before the switch so that failed reads drop the last estimate too.
    segments.expect_at_most(0);
    switch (result.end) {
    // The error cases need no break: fail_hex_line and raise_error do not return.
    case IhexTextEnd::bad_line:
        fail_hex_line(name, result.line, hex_line_fault(HexTextFormat::intel_hex, result.error, result.fault));
    case IhexTextEnd::line_too_long:
        fail_hex_line(name, result.line, HEX_LINE_TOO_LONG);
    case IhexTextEnd::read_failed:
        raise_error("cannot read input HEX file ('%s')", name);
    case IhexTextEnd::past_address_space:
        raise_error("input section does not fit in the address space ('%s')", name);
    // Only a warning: the segments already merged are kept and the counts still follow.
    case IhexTextEnd::no_end_record:
        printf("\n  WARNING: End-of-file record not detected");
        break;
    case IhexTextEnd::end_record:
        break;
    }
    printf("\n  Parsed %u IHEX records", unsigned(result.records));
    printf("\n  Parsed %u IHEX bytes of data", unsigned(result.data_bytes));
}

void load_mapped_s_records(const std::string &file_name, SegmentList &segments, unsigned threads) {
    File file(file_name.c_str(), "rb");
    file.open();
    const FileText text(file.descriptor(), uint64_t(file.size()));
    SegmentSink sink(segments, text.size());
    TextPieceOptions options;
    options.threads = threads;
    // Errors are raised inside this call, so the count lines appear only after a successful read.
    const SRecordSection read = read_s_record_text_section(text, file_name, sink, options);
    segments.expect_at_most(0);
    printf("\n  Parsed %u S-records", unsigned(read.records));
    printf("\n  Parsed %u S-record bytes of data", unsigned(read.data_bytes));
}
