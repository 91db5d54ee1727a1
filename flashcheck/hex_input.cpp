/*
 * Walks a hex file line by line, hands each line to the hexrec parser for its format and gathers
 * the outcome in one HexFileContent. Lines cuts the text and keeps the line number that failures
 * quote. Reading serves both formats: it counts records, writes their data into the memory image
 * and, in finish(), turns the counts into the list of records. A refused line raises a failure at
 * once, so finish() runs only after the walk has ended without one.
 */
#include "hex_input.h"

#include <cctype>
#include <cstring>

#include "common/raise_error.h"
#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"

namespace {

// Longer than any record of either format (Intel HEX: 523 characters with CR LF).
constexpr size_t LONGEST_LINE = 1024;
// One past the highest 32-bit address, which is why it needs 64 bits.
constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;

// Indexed by record type, so a type counted for Intel HEX must lie within 0 to 5.
const char *const IHEX_TYPE_NAMES[] = {"data", "end of file", "extended segment address",
                                       "start segment address", "extended linear address",
                                       "start linear address"};
// Indexed by the digit after the S; the empty entry for 4 keeps the later names at their own
// digits.
const char *const SREC_TYPE_NAMES[] = {"header", "data", "data", "data", "",
                                       "record count", "record count", "termination",
                                       "termination", "termination"};

// The file's lines one at a time, without their LF; a last line without one counts.
class Lines {
public:
    explicit Lines(std::span<const uint8_t> file) : file_(file) {}

    // Sets `line` to the next line and returns true, or returns false at the end of the file.
    bool next(std::string &line) {
        if (at_ >= file_.size()) return false;
        const uint8_t *start = file_.data() + at_;
        const void *end = std::memchr(start, '\n', file_.size() - at_);
        const size_t length = end ? static_cast<const uint8_t *>(end) - start : file_.size() - at_;
        // Raised before the length check, so that the failure names the line that is too long,
        // counting from 1.
        ++number_;
        if (length > LONGEST_LINE)
            raise_check_failure("line %zu: %s", number_, HEX_LINE_TOO_LONG);
        line.assign(reinterpret_cast<const char *>(start), length);
        // Steps over the LF as well. After a last line without one, at_ is one past the file's
        // size (5 bytes give 6), so the tests for the end use >= rather than ==.
        at_ += length + 1;
        return true;
    }
    // The number of the line last returned, or 0 when next() has found none, which the readers
    // take as an empty file.
    size_t number() const { return number_; }
    bool at_end() const { return at_ >= file_.size(); }

private:
    std::span<const uint8_t> file_;
    size_t at_ = 0;
    size_t number_ = 0;
};

// Keeps a reference to the content it fills, so that content must outlive it.
class Reading {
public:
    Reading(HexTextFormat format, HexFileContent &content) : format_(format), content_(content) {}

    void count(int type) { ++counts_[type]; }

    // Adds one data record to the image, collecting in differing where it contradicts earlier
    // ones. An empty record is accepted at any address.
    void load(const Lines &lines, uint32_t address, const uint8_t *data, uint32_t length) {
        content_.data_bytes += length;
        if (length == 0) return;
        // Added in 64 bits, since a 32-bit sum would wrap: 16 bytes at FFFFFFF0h reach exactly
        // 2^32 and pass, 17 are refused.
        if (address + uint64_t{length} > ADDRESS_SPACE)
            raise_check_failure("line %zu: data past address FFFFFFFFh", lines.number());
        content_.memory.write(address, {data, length}, &content_.differing);
    }

    [[noreturn]] void refuse(const Lines &lines, int result, const hexrec_fault &fault) {
        raise_check_failure("line %zu: %s", lines.number(),
                            hex_line_fault(format_, result, fault).c_str());
    }

    // To be called once, after the last record: it appends to records, and the rising type number
    // gives their order.
    void finish() {
        content_.differing = merge_ranges(std::move(content_.differing));
        for (int type = 0; type < 10; ++type) {
            if (counts_[type] == 0) continue;
            // Two characters and the terminating null, enough because type stays below 10.
            char code[3];
            const bool ihex = format_ == HexTextFormat::intel_hex;
            std::snprintf(code, sizeof code, ihex ? "%02d" : "S%d", type);
            content_.records.push_back(
                {code, ihex ? IHEX_TYPE_NAMES[type] : SREC_TYPE_NAMES[type], counts_[type]});
        }
    }

private:
    HexTextFormat format_;
    HexFileContent &content_;
    uint64_t counts_[10] = {};
};

// Setting bit 0x20 turns a capital into its small letter, so B and b both give 11. Anything but a
// hex digit gives 0.
int hex_value(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) ? (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10)
                                                        : 0;
}

// One parser sees all the lines read, because an extended address record applies to the data
// records that follow it.
void read_intel_hex(std::span<const uint8_t> file, HexFileContent &content) {
    Reading reading(HexTextFormat::intel_hex, content);
    ihex_parser parser;
    ihex_parser_init(&parser);
    Lines lines(file);
    std::string line;
    uint8_t data[256];
    bool ended = false;
    while (lines.next(line)) {
        uint32_t address = 0, length = 0;
        const int result = ihex_parse_line(&parser, line.c_str(), &address, &length, data);
        if (result != HEXREC_OK && result != HEXREC_END) reading.refuse(lines, result, parser.fault);
        // The reader has checked the type digits.
        reading.count(hex_value(line[7]) * 16 + hex_value(line[8]));
        // Tested after counting, so the end-of-file record appears in the list of records too.
        if (result == HEXREC_END) {
            ended = true;
            break;
        }
        // Characters 7 and 8 hold the type, after the colon, two count digits and four address
        // digits. Only type 00 is loaded; the bytes of the address record types are not content.
        if (hex_value(line[7]) * 16 + hex_value(line[8]) == 0)
            reading.load(lines, address, data, length);
    }
    if (lines.number() == 0) raise_check_failure("the file holds no records");
    // A line end directly after the end-of-file record leaves nothing unread and gives no warning;
    // even one more blank line does.
    if (!ended)
        content.warnings.push_back("no end-of-file record: the file may be cut short");
    else if (!lines.at_end())
        content.warnings.push_back("text after the end-of-file record (line " +
                                   std::to_string(lines.number()) + ") is not read");
    if (parser.start_found) content.start_address = parser.start_address;
    reading.finish();
}

void read_s_records(std::span<const uint8_t> file, HexFileContent &content) {
    Reading reading(HexTextFormat::s_record, content);
    srec_parser parser, header_parser;
    srec_parser_init(&parser);
    srec_parser_init(&header_parser);
    Lines lines(file);
    std::string line;
    uint8_t data[256];
    while (lines.next(line)) {
        uint32_t address = 0, length = 0;
        if (line.size() >= 2 && line[0] == 'S' && line[1] == '0') {
            // A header record has a data record's layout with a 16-bit address: read as an S1
            // by a parser of its own, so that the file's counts stay those of its data.
            std::string as_data = line;
            // The checksum covers the count, address and data but not the type digit, so it still
            // holds after this change.
            as_data[1] = '1';
            const int result = srec_parse_line(&header_parser, as_data.c_str(), &address, &length, data);
            hexrec_fault fault = header_parser.fault;
            fault.type = 0;  // the fault is the header's, read as an S1
            if (result != HEXREC_OK) reading.refuse(lines, result, fault);
            reading.count(0);
            continue;
        }
        const int result = srec_parse_line(&parser, line.c_str(), &address, &length, data);
        if (result != HEXREC_OK) reading.refuse(lines, result, parser.fault);
        const int type = line[1] - '0';
        reading.count(type);
        // S1 to S3 differ in the width of their address and load alike; the count and termination
        // records are only counted.
        if (type >= 1 && type <= 3) reading.load(lines, address, data, length);
    }
    if (lines.number() == 0) raise_check_failure("the file holds no records");
    // A record_count of 0 gives no warning; a count of 5 with 4 data records does.
    if (parser.record_count != 0 && parser.record_count != parser.data_records)
        content.warnings.push_back("the record count record gives " +
                                   std::to_string(parser.record_count) + " data records; the file has " +
                                   std::to_string(parser.data_records));
    if (parser.start_found) content.start_address = parser.start_address;
    reading.finish();
}

}  // namespace

bool looks_like_hex_text(std::span<const uint8_t> file, HexTextFormat format) {
    const bool ihex = format == HexTextFormat::intel_hex;
    size_t at = 0;
    if (ihex) {
        if (file.empty() || file[0] != ':') return false;
        at = 1;
    } else {
        if (file.size() < 2 || file[0] != 'S' || !std::isdigit(file[1])) return false;
        at = 2;
    }
    size_t digits = 0;
    // Stops at the first line end or at the end of the bytes given, so a caller may pass just the
    // start of a file.
    for (; at < file.size() && file[at] != '\r' && file[at] != '\n'; ++at, ++digits)
        if (!std::isxdigit(file[at])) return false;
    return digits >= (ihex ? 10u : 6u);  // count, address, type, checksum; count, address, checksum
}

HexFileContent read_hex_file(std::span<const uint8_t> file, HexTextFormat format) {
    HexFileContent content;
    if (format == HexTextFormat::intel_hex)
        read_intel_hex(file, content);
    else
        read_s_records(file, content);
    return content;
}
