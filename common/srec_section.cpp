#include "srec_section.h"

#include <cstring>
#include <string>

#include "hex_line_fault.h"
#include "input_kind.h"
#include "printable_name.h"
#include "raise_error.h"
#include "srec_text.h"
#include "submodules/hexrec/src/srec.h"

namespace {

constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;
// The packer's texts for the same faults in an Intel HEX section; the file name follows.
constexpr char CANNOT_READ[] = "cannot read input HEX file";
constexpr char DOES_NOT_FIT[] = "input section does not fit in the address space";
// The faults in words that the hex record reader does not name.
constexpr char NUL_IN_LINE[] = "NUL character in the line";
constexpr char AFTER_TERMINATION[] = "record after the termination record";
constexpr char NO_RECORDS[] = "the file holds no records";
constexpr char PAST_ADDRESS_SPACE[] = "data past address FFFFFFFFh";

std::string count_mismatch(uint32_t record_count, uint32_t data_records) {
    return "record count " + std::to_string(record_count) + ", but " + std::to_string(data_records) +
           " data records come before it";
}

std::string empty_line() {
    return hex_line_fault(HexTextFormat::s_record, HEXREC_MALFORMED, hexrec_fault{HEXREC_FIELD_EMPTY, 0, 0, 0, 0});
}

// The detail of a fault at a line.
std::string at_line(uint32_t line_number, const std::string &fault) {
    return "Line " + std::to_string(line_number) + ": " + fault;
}

// Throws the error `message` about the file shown as `name` ("... ('name')") after the detail.
[[noreturn]] void fail_with(const char *message, const std::string &name, const std::string &detail) {
    throw ErrorWithReason(std::string(message) + " ('" + name + "')", detail.c_str());
}

[[noreturn]] void fail_to_read(const std::string &name) {
    raise_error("%s ('%s')", CANNOT_READ, name.c_str());
}

bool is_blank(const char *line, size_t length) {
    return length == 0 || (length == 1 && line[0] == '\r');
}

// One file's walk: lines come in file order through line(), then finish().
class SRecordReading {
public:
    SRecordReading(const File &file, SectionSink &sink) : name_(printable_name(file.path())), sink_(sink) {
        srec_parser_init(&parser_);
        srec_parser_init(&header_parser_);
    }

    // Takes one line without its LF, NUL-terminated at `length`, in a buffer it may change.
    void line(char *text, size_t length) {
        ++line_number_;
        if (line_number_ == 1) {
            // The byte-order mark is the lead-in of the first line alone.
            const size_t mark = text_lead_in({reinterpret_cast<const uint8_t *>(text), length});
            if (mark == 3) {
                text += 3;
                length -= 3;
            }
        }
        if (std::memchr(text, '\0', length) != nullptr) fail(line_number_, NUL_IN_LINE);
        if (is_blank(text, length)) {
            // Blank lines lead in and trail; one between records is refused when the next
            // record shows it was not trailing.
            if (report_.records > 0 && first_trailing_blank_ == 0) first_trailing_blank_ = line_number_;
            return;
        }
        if (first_trailing_blank_ != 0) fail(first_trailing_blank_, empty_line());
        if (report_.terminated) fail(line_number_, AFTER_TERMINATION);
        ++report_.records;
        if (text[0] == 'S' && text[1] == '0') {
            read_header(text);
        } else {
            read_record(text);
        }
    }

    SRecordSection finish() {
        if (report_.records == 0) fail_with(CANNOT_READ, name_, NO_RECORDS);
        report_.data_bytes = parser_.data_bytes;
        report_.start_address = parser_.start_address;
        return report_;
    }

    [[noreturn]] void fail(uint32_t line_number, const std::string &fault) {
        fail_with(CANNOT_READ, name_, at_line(line_number, fault));
    }

    uint32_t line_number() const { return line_number_; }

private:
    // A header record has a data record's layout at a 16-bit address: checked as an S1 by a
    // parser of its own, so that the file's data counts stay those of its data records.
    void read_header(char *text) {
        uint32_t address = 0, length = 0;
        text[1] = '1';
        const int result = srec_parse_line(&header_parser_, text, &address, &length, nullptr);
        text[1] = '0';
        if (result != HEXREC_OK) {
            hexrec_fault fault = header_parser_.fault;
            fault.type = 0;  // the record read as an S1 is an S0: name it as such
            fail(line_number_, hex_line_fault(HexTextFormat::s_record, result, fault));
        }
    }

    void read_record(const char *text) {
        uint8_t data[256];
        uint32_t address = 0, length = 0;
        const int result = srec_parse_line(&parser_, text, &address, &length, data);
        if (result != HEXREC_OK) fail(line_number_, hex_line_fault(HexTextFormat::s_record, result, parser_.fault));
        switch (text[1]) {
        case '1': case '2': case '3':
            if (length == 0) return;
            if (address + uint64_t{length} > ADDRESS_SPACE)
                fail_with(DOES_NOT_FIT, name_, at_line(line_number_, PAST_ADDRESS_SPACE));
            sink_.add(address, {data, length});
            return;
        case '5': case '6':
            if (parser_.record_count != parser_.data_records)
                fail(line_number_, count_mismatch(parser_.record_count, parser_.data_records));
            return;
        default:  // S7, S8, S9: the reader accepts no other type
            report_.terminated = true;
            return;
        }
    }

    const std::string name_;  // as shown in messages
    SectionSink &sink_;
    srec_parser parser_;
    srec_parser header_parser_;
    SRecordSection report_;
    uint32_t line_number_ = 0;
    uint32_t first_trailing_blank_ = 0;  // a blank line after a record, until a record follows
};

}  // namespace

SRecordSection read_s_record_section(File &file, SectionSink &sink) {
    const uint64_t size = uint64_t(file.size());
    file.rewind();
    SRecordReading reading(file, sink);
    char buffer[SREC_LINE_BUFFER];
    size_t pending = 0;  // an unfinished line at the start of the buffer
    uint64_t total = 0;
    for (;;) {
        const size_t wanted = SREC_LINE_BUFFER - pending;
        if (wanted == 0) reading.fail(reading.line_number() + 1, HEX_LINE_TOO_LONG);
        const size_t arrived = file.read(buffer + pending, 1, wanted);
        total += arrived;
        const size_t end = pending + arrived;
        size_t start = 0;
        while (char *feed = static_cast<char *>(std::memchr(buffer + start, '\n', end - start))) {
            *feed = '\0';
            reading.line(buffer + start, size_t(feed - buffer) - start);
            start = size_t(feed - buffer) + 1;
        }
        pending = end - start;
        if (arrived < wanted) {
            // Fewer bytes than measured is a failed read, not the end of the file.
            if (total < size) fail_to_read(printable_name(file.path()));
            if (pending > 0) {
                buffer[end] = '\0';  // room is there: fewer bytes arrived than fit
                reading.line(buffer + start, pending);
            }
            return reading.finish();
        }
        std::memmove(buffer, buffer + start, pending);
    }
}

SRecordSection read_s_record_text_section(const TextSource &text, const std::string &path, HexRunSink &sink,
                                          const TextPieceOptions &options) {
    const SrecTextResult read = read_srec_text(text, sink, options);
    const std::string name = printable_name(path);
    const uint32_t line = read.line;
    switch (read.end) {
    case SrecTextEnd::complete: break;
    case SrecTextEnd::no_records: fail_with(CANNOT_READ, name, NO_RECORDS);
    case SrecTextEnd::bad_line:
        fail_with(CANNOT_READ, name, at_line(line, hex_line_fault(HexTextFormat::s_record, read.error, read.fault)));
    case SrecTextEnd::line_too_long: fail_with(CANNOT_READ, name, at_line(line, HEX_LINE_TOO_LONG));
    case SrecTextEnd::nul_character: fail_with(CANNOT_READ, name, at_line(line, NUL_IN_LINE));
    case SrecTextEnd::empty_line: fail_with(CANNOT_READ, name, at_line(line, empty_line()));
    case SrecTextEnd::count_mismatch:
        fail_with(CANNOT_READ, name, at_line(line, count_mismatch(read.record_count, read.data_records)));
    case SrecTextEnd::after_termination: fail_with(CANNOT_READ, name, at_line(line, AFTER_TERMINATION));
    case SrecTextEnd::past_address_space: fail_with(DOES_NOT_FIT, name, at_line(line, PAST_ADDRESS_SPACE));
    case SrecTextEnd::read_failed: fail_to_read(name);
    }
    return {read.records, read.data_bytes, read.terminated, read.start_address};
}
