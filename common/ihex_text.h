// A whole Intel HEX text in memory (a mapped file), read on several threads at once with the
// exact outcome of reading it line by line with ihex_parse_line (ihex.h).
//
// The text is cut at line feeds into pieces of about `piece_size` bytes. Worker threads read
// pieces (each into a buffer of its own, never the whole text) and parse them at once, each with a parser of its own; the calling thread takes the finished pieces
// in file order, settles what crosses a cut and hands the data to the caller's sink:
//   - an extended address record (02, 04) sets the base for the data lines after it, wherever
//     they fall: a piece reads the data before its first such record relative to a base of 0,
//     and the calling thread adds the base in force when the piece is taken;
//   - a start address record (03, 05) may stand anywhere; one in a piece taken after another
//     was found makes that piece be read again with the file's state, so that the fault is
//     the one line-by-line reading finds (a second start address, or something before it);
//   - the end-of-file record ends the data: what follows it is not handed over or reported.
// Pieces are read ahead of the calling thread by at most two per thread, so the memory in use
// stays about three piece sizes per thread whatever the size of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "submodules/hexrec/src/hexrec_parser.h"

// Where the text comes from: any thread may read at any offset at any time.
class IhexTextSource {
public:
    virtual uint64_t size() const = 0;
    // Reads the `length` bytes at `offset` (within size()) into `buffer`; false when they
    // cannot all be read.
    virtual bool read(uint64_t offset, char *buffer, size_t length) const = 0;

protected:
    ~IhexTextSource() = default;
};

// Text in memory; the caller keeps it alive during the read.
class MemoryText final : public IhexTextSource {
public:
    explicit MemoryText(std::span<const char> text) : text_(text) {}
    uint64_t size() const override { return text_.size(); }
    bool read(uint64_t offset, char *buffer, size_t length) const override;

private:
    std::span<const char> text_;
};

// The first `size` bytes of the file open on `fd` (the caller's), read with pread.
class FileText final : public IhexTextSource {
public:
    FileText(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, char *buffer, size_t length) const override;

private:
    int fd_;
    uint64_t size_;
};

// Where the data of the text goes, always on the calling thread, in file order.
class IhexRunSink {
public:
    // A run of data records (none of them empty), each beginning at the address where the one
    // before it ended: `bytes` belong at `address` on; `record_lengths` holds each record's
    // byte count in order (their sum is bytes.size()), for a receiver whose rule depends on
    // where records begin. address + size never passes 2^32. The spans are valid only during
    // the call. May throw, which ends the read (worker threads are stopped and joined first)
    // and passes the exception on.
    virtual void add_run(uint32_t address, std::span<const uint8_t> bytes,
                         std::span<const uint8_t> record_lengths) = 0;
    // The runs that follow come from text at offset `offset` or later (a receiver may size its
    // buffers by what is left). Called before each piece's runs.
    virtual void reached(uint64_t offset) = 0;

protected:
    ~IhexRunSink() = default;
};

// How the read ended.
enum class IhexTextEnd {
    end_record,          // the end-of-file record, line `line`
    no_end_record,       // the text ended without one; every line was accepted
    bad_line,            // ihex_parse_line refused line `line` with `error` and `fault`
    line_too_long,       // line `line` has IHEX_TEXT_LONGEST_LINE + 1 or more characters
    past_address_space,  // a data record would put bytes past address 0xFFFFFFFF
    read_failed,         // the source could not read a piece
};

// A line (before its line feed) that does not fit a 4096-byte line buffer with its NUL is
// refused as too long, as a reader that reads the text in 4096-byte pieces must.
inline constexpr size_t IHEX_TEXT_LONGEST_LINE = 4095;

// What the read found. `records` counts the lines read up to the one that ended the read (that
// one included), as ihex_parser::records does; `data_bytes`, `start_found` and `start_address`
// are those of ihex_parser after the same lines. With past_address_space, the counts are
// meaningless, as with read_failed. `line` is 1-based; `error` and `fault` are meaningful only with bad_line.
struct IhexTextResult {
    IhexTextEnd end = IhexTextEnd::no_end_record;
    uint32_t line = 0;
    int error = 0;
    hexrec_fault fault{};
    uint32_t records = 0;
    uint32_t data_bytes = 0;
    bool start_found = false;
    uint32_t start_address = 0;
};

struct IhexTextOptions {
    unsigned threads = 1;                 // worker threads; 1 reads on the calling thread alone
    uint64_t piece_size = uint64_t{128} << 10;  // pieces end at the first line feed from here; 0 is 1
};

// Reads `text` (any bytes; lines end at LF, a CR before it is the reader's business, and a last
// line needs none) and hands every non-empty data record to `sink`, in file order, merged into
// runs. Stops at the first of: the end-of-file record, a refused line, a line too long, a
// record past the address space, a failed read, the end of the text. The sink's exceptions pass
// through; std::system_error when a thread cannot be started, std::bad_alloc.
IhexTextResult read_ihex_text(const IhexTextSource &text, IhexRunSink &sink, const IhexTextOptions &options);
