// A large hex record text read in pieces on several threads, whatever its format: the engine
// under the Intel HEX (ihex_text.h) and S-record (srec_text.h) text readers.
//
// The text is cut at line feeds into pieces of about `piece_size` bytes. Worker threads read
// pieces (each into a buffer of its own, never the whole text) and hand each to the format's
// reader, which parses its lines without knowing the file's state before the piece. The calling
// thread takes the finished pieces in text order and gives each back to the format's reader,
// which settles what crosses the cut (reading the piece again with the file's state where it
// must) and hands the data on. Pieces are read ahead of the calling thread by at most two per
// thread, so the memory in use stays about three piece sizes per thread whatever the size of
// the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Where the text comes from: any thread may read at any offset at any time.
class TextSource {
public:
    virtual uint64_t size() const = 0;
    // Reads the `length` bytes at `offset` (within size()) into `buffer`; false when they
    // cannot all be read.
    virtual bool read(uint64_t offset, char *buffer, size_t length) const = 0;

protected:
    ~TextSource() = default;
};

// Text in memory; the caller keeps it alive during the read.
class MemoryText final : public TextSource {
public:
    explicit MemoryText(std::span<const char> text) : text_(text) {}
    uint64_t size() const override { return text_.size(); }
    bool read(uint64_t offset, char *buffer, size_t length) const override;

private:
    std::span<const char> text_;
};

// The first `size` bytes of the file open on `fd` (the caller's), read with pread.
class FileText final : public TextSource {
public:
    FileText(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, char *buffer, size_t length) const override;

private:
    int fd_;
    uint64_t size_;
};

// Where the data of a text goes, always on the calling thread, in file order.
class HexRunSink {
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
    ~HexRunSink() = default;
};

// A line (before its line feed) that does not fit a 4096-byte line buffer with its NUL is
// refused as too long, as a reader that reads the text in 4096-byte pieces must.
inline constexpr size_t TEXT_LONGEST_LINE = 4095;

// The piece size is a trade: the read-ahead buffers of 8 threads take about 1 MiB with 32 KiB
// pieces (4 MiB with 128 KiB ones), while pieces of 16 KiB or less start to cost time in handing
// them over.
struct TextPieceOptions {
    unsigned threads = 1;                      // worker threads; 1 reads on the calling thread alone
    uint64_t piece_size = uint64_t{32} << 10;  // pieces end at the first line feed from here; 0 is 1
};

// The data records of a piece, gathered into runs of records that each begin where the one
// before ended. A run may be marked `relative` (its address still wants a base added); runs
// that differ in the mark are never merged.
class PieceRuns {
public:
    struct Run {
        uint32_t address;
        bool relative;
        size_t data_offset;   // into bytes()
        size_t size;
        size_t first_record;  // into lengths()
        size_t records;
    };

    // Makes room for the runs of `text_size` bytes of text in their usual shape: data of at most
    // half the text, records of 16 bytes or more, a few runs. Other shapes still fit; their
    // buffers grow as they are filled.
    void reserve(uint64_t text_size);
    // Forgets every run; the buffers stay for the next piece.
    void clear();
    // Room for the next record's data: at least 256 bytes, valid until add or clear.
    uint8_t *room();
    // Adds the record of `count` bytes (1 to 255) that room() received, at `address`.
    void add(uint32_t address, uint32_t count, bool relative);

    std::span<const Run> runs() const { return runs_; }
    std::span<const uint8_t> bytes(const Run &run) const { return {data_.data() + run.data_offset, run.size}; }
    std::span<const uint8_t> lengths(const Run &run) const {
        return {record_lengths_.data() + run.first_record, run.records};
    }

private:
    std::vector<uint8_t> data_;  // the records' bytes; `used_` of them are meaningful
    size_t used_ = 0;
    std::vector<uint8_t> record_lengths_;
    std::vector<Run> runs_;
};

// A piece of the text, as the engine hands it to the format's reader, which derives its own
// record from this one to keep what it found in the piece.
struct TextPiece {
    virtual ~TextPiece() = default;

    // The piece's lines, text offsets [begin, end); a piece starts at a line's start. An empty
    // piece (begin == end) holds no line: the line across it is too long, and the piece before
    // reports it.
    uint64_t begin = 0;
    uint64_t end = 0;
    bool ends_text = false;   // end is the text's end: the last line may lack its line feed
    bool read_failed = false;  // the source could not read the piece; nothing else is meaningful

    // The first byte of the piece's lines, followed by end - begin bytes and one byte more, which
    // a reader may overwrite (a NUL after the last line). A line whose line feed lies past the
    // piece's end is too long (unless ends_text). A reader may change the bytes while it reads
    // and must put them back if it may read the piece again.
    char *lines() { return text.data() + text_at; }

    std::vector<char> text;  // the bytes read, the piece's lines from `text_at` on
    size_t text_at = 0;
};

// What a format brings to the engine.
class TextPieceReader {
public:
    // A piece record of the format's type, empty, with room for what a piece of `piece_size`
    // bytes of text usually holds (PieceRuns::reserve); called on the calling thread. Room made
    // here keeps the worker threads from allocating: a thread that does takes a heap arena of
    // its own, whose memory stays with the process for the rest of the run.
    virtual std::unique_ptr<TextPiece> new_piece(uint64_t piece_size) const = 0;
    // Reads the lines of `piece` (read, not read_failed) on a worker thread, without the file's
    // state before it. Several threads call this at once, each with a piece of its own: it must
    // change nothing but the piece.
    virtual void read_ahead(TextPiece &piece) const = 0;
    // Takes the next piece in text order on the calling thread: one that read_ahead has read
    // when `read_ahead`, else one just read from the text (its lines still unread, perhaps
    // read_failed or empty). Returns true when the read ends with this piece.
    virtual bool take(TextPiece &piece, bool read_ahead) = 0;

protected:
    ~TextPieceReader() = default;
};

// Cuts `text` into pieces and gives them to `reader`, in text order, until its take returns
// true or the pieces run out. With one thread (or one piece), every piece is read on the calling
// thread and handed to take unread; else `options.threads` worker threads (at most one per
// piece) read ahead. take's exceptions pass through once the workers are stopped and joined;
// std::system_error when a thread cannot be started, std::bad_alloc.
void read_text_pieces(const TextSource &text, const TextPieceOptions &options, TextPieceReader &reader);
