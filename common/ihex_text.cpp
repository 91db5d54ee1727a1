#include "ihex_text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "submodules/hexrec/src/ihex.h"

namespace {

constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;
constexpr size_t LARGEST_RECORD = 255;

// Data records of one piece, each starting where the one before ended.
struct Run {
    uint32_t address;     // relative to the base in force when the piece begins, when `relative`
    bool relative;
    size_t data_offset;   // into Piece::data
    size_t size;
    size_t first_record;  // into Piece::record_lengths
    size_t records;
};

// The file's state before a piece. A piece read ahead does not know it: it starts with a fresh
// parser, and its data before its first extended address record is relative to base 0.
struct PieceStart {
    bool known = false;
    uint32_t base = 0;
    bool start_found = false;
    uint32_t start_address = 0;
};

struct Piece {
    uint64_t begin = 0;  // text offsets; a piece starts at a line's start
    uint64_t end = 0;
    bool ends_text = false;   // end is the text's end
    std::vector<char> text;   // the piece's lines from `text_at` on, and one byte more
    size_t text_at = 0;
    bool read_failed = false;
    std::vector<uint8_t> data;  // the data records' bytes; `data_used` of them are meaningful
    size_t data_used = 0;
    std::vector<uint8_t> record_lengths;
    std::vector<Run> runs;
    ihex_parser parser{};    // after the piece's last line read
    bool base_known = false;  // parser.base_address is the file's base (an 02/04 record was read)
    bool start_read = false;  // a start address record was accepted, or refused after its count
    bool stopped = false;     // the piece ends the read: `stop` at local line `stop_line`
    IhexTextEnd stop = IhexTextEnd::no_end_record;
    uint32_t stop_line = 0;
    int error = HEXREC_OK;  // with bad_line: the reader's result; the fault is in `parser`
};

void stop_piece(Piece &piece, IhexTextEnd stop, uint32_t line, int error = HEXREC_OK) {
    piece.stopped = true;
    piece.error = error;
    piece.stop = stop;
    piece.stop_line = line;
}

void add_record(Piece &piece, uint32_t address, uint32_t count, bool relative) {
    if (!piece.runs.empty()) {
        Run &last = piece.runs.back();
        if (last.relative == relative && uint64_t{last.address} + last.size == address) {
            last.size += count;
            ++last.records;
            piece.record_lengths.push_back(uint8_t(count));
            piece.data_used += count;
            return;
        }
    }
    piece.runs.push_back({address, relative, piece.data_used, count, piece.record_lengths.size(), 1});
    piece.record_lengths.push_back(uint8_t(count));
    piece.data_used += count;
}

// Reads the lines of the piece, as ihex_parse_line would after `start`.
void read_piece(Piece &piece, const PieceStart &start) {
    piece.data_used = 0;
    piece.record_lengths.clear();
    piece.runs.clear();
    ihex_parser &parser = piece.parser;
    ihex_parser_init(&parser);
    parser.base_address = start.base;
    parser.start_found = start.start_found;
    parser.start_address = start.start_address;
    piece.base_known = start.known;
    piece.start_read = false;
    piece.stopped = false;

    char *at = piece.text.data() + piece.text_at;
    char *const end = at + (piece.end - piece.begin);
    while (at < end) {
        char *feed = static_cast<char *>(std::memchr(at, '\n', size_t(end - at)));
        const size_t length = size_t((feed != nullptr ? feed : end) - at);
        // A piece ends after a line feed or at the text's end, except where no line feed came
        // near the cut: then the line across it is too long anyway.
        if (length > IHEX_TEXT_LONGEST_LINE || (feed == nullptr && !piece.ends_text))
            return stop_piece(piece, IhexTextEnd::line_too_long, parser.records + 1);
        // The line is cut in place and its line feed put back, as a piece may be read twice.
        char *const line = at;
        char *const line_end = line + length;
        const char kept = *line_end;
        *line_end = '\0';
        at = line_end + 1;

        if (piece.data.size() < piece.data_used + LARGEST_RECORD)
            piece.data.resize(std::max(2 * piece.data.size(), piece.data_used + LARGEST_RECORD));
        uint32_t address = 0;
        uint32_t count = 0;
        const int result = ihex_parse_line(&parser, line, &address, &count, piece.data.data() + piece.data_used);
        *line_end = kept;
        if (result == HEXREC_END) return stop_piece(piece, IhexTextEnd::end_record, parser.records);
        if (result != HEXREC_OK) {
            // A start address record refused for what follows its byte count would have been
            // a second one after a start record in an earlier piece (fault.type may be left
            // from an earlier line; a needless second read changes nothing).
            if (parser.fault.type == 0x03 || parser.fault.type == 0x05) piece.start_read = true;
            return stop_piece(piece, IhexTextEnd::bad_line, parser.records, result);
        }
        // The fields of an accepted line are in its fault record.
        switch (parser.fault.type) {
        case 0x00:
            if (count == 0) break;
            if (piece.base_known && uint64_t{address} + count > ADDRESS_SPACE)
                return stop_piece(piece, IhexTextEnd::past_address_space, parser.records);
            add_record(piece, address, count, !piece.base_known);
            break;
        case 0x02:
        case 0x04:
            piece.base_known = true;
            break;
        case 0x03:
        case 0x05:
            piece.start_read = true;
            break;
        default:
            break;
        }
    }
}

// Where piece k begins: the start of the first line that starts at or after piece_size * k.
// With no line feed within a line's longest length of that point, the line across it is too
// long and the piece is cut right there (the piece before reports the line). `bytes` holds the
// text from offset `from` on, at least up to the window searched (or the text's end).
uint64_t cut(const char *bytes, uint64_t from, uint64_t size, uint64_t piece_size, uint64_t k) {
    if (k == 0) return 0;
    const uint64_t point = piece_size * k;
    if (point >= size) return size;
    const uint64_t search = point - 1;
    const uint64_t window = std::min<uint64_t>(size - search, IHEX_TEXT_LONGEST_LINE + 2);
    const char *first = bytes + (search - from);
    const char *feed = static_cast<const char *>(std::memchr(first, '\n', size_t(window)));
    if (feed != nullptr) return search + uint64_t(feed - first) + 1;
    return search + window == size ? size : point;
}

// Reads piece k's text from `source` and finds its lines' range.
void load_piece(const IhexTextSource &source, uint64_t piece_size, uint64_t k, Piece &piece) {
    const uint64_t size = source.size();
    const uint64_t from = k == 0 ? 0 : piece_size * k - 1;
    const uint64_t to = std::min(size, piece_size * (k + 1) - 1 + IHEX_TEXT_LONGEST_LINE + 2);
    piece.text.resize(size_t(to - from) + 1);
    piece.read_failed = !source.read(from, piece.text.data(), size_t(to - from));
    piece.text[size_t(to - from)] = '\0';
    if (piece.read_failed) return;
    piece.begin = cut(piece.text.data(), from, size, piece_size, k);
    piece.end = std::max(piece.begin, cut(piece.text.data(), from, size, piece_size, k + 1));
    piece.ends_text = piece.end == size;
    piece.text_at = size_t(piece.begin - from);
}

// The file's state between pieces, on the calling thread.
struct FileState {
    uint32_t base = 0;
    bool start_found = false;
    uint32_t start_address = 0;
    uint32_t records = 0;
    uint32_t data_bytes = 0;
};

// Hands a finished piece's data to the sink and carries the file's state over it. Returns true
// when the read ends with this piece, with `result` filled in.
bool take_piece(Piece &piece, FileState &state, IhexRunSink &sink, IhexTextResult &result) {
    if (piece.read_failed) {
        result.end = IhexTextEnd::read_failed;
        return true;
    }
    if (piece.begin == piece.end) return false;
    if (piece.start_read && state.start_found) {
        // A second start address record in the file: read the piece again knowing the first,
        // so that the fault reported is the first one a line-by-line read meets.
        read_piece(piece, {true, state.base, true, state.start_address});
    }
    sink.reached(piece.begin);
    for (const Run &run : piece.runs) {
        // The base of a relative run is at most 0xFFFF0000 and its address at most 0xFFFF: no
        // wrap, and a record past the address space shows as the run's end past it.
        const uint32_t address = run.relative ? state.base + run.address : run.address;
        if (uint64_t{address} + run.size > ADDRESS_SPACE) {
            result.end = IhexTextEnd::past_address_space;
            return true;
        }
        sink.add_run(address, {piece.data.data() + run.data_offset, run.size},
                     {piece.record_lengths.data() + run.first_record, run.records});
    }
    const ihex_parser &parser = piece.parser;
    if (piece.base_known) state.base = parser.base_address;
    if (parser.start_found) {
        state.start_found = true;
        state.start_address = parser.start_address;
    }
    const uint32_t lines_before = state.records;
    state.records += parser.records;
    state.data_bytes += parser.data_bytes;
    result.records = state.records;
    result.data_bytes = state.data_bytes;
    result.start_found = state.start_found;
    result.start_address = state.start_address;
    if (!piece.stopped) return false;
    result.end = piece.stop;
    result.line = lines_before + piece.stop_line;
    if (piece.stop == IhexTextEnd::bad_line) {
        result.error = piece.error;
        result.fault = parser.fault;
    }
    return true;
}

}  // namespace

namespace {

// Pieces read ahead by worker threads, handed to the calling thread in order. Piece k goes to
// slot k % slots.size(), which piece k + slots.size() reuses once piece k has been taken.
class PieceQueue {
public:
    PieceQueue(const IhexTextSource &text, uint64_t piece_size, uint64_t pieces, unsigned threads)
        : text_(text), piece_size_(piece_size), pieces_(pieces), slots_(2 * size_t{threads}) {
        workers_.reserve(threads);
        try {
            for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            finish();
            throw;
        }
    }
    ~PieceQueue() { finish(); }
    PieceQueue(const PieceQueue &) = delete;
    PieceQueue &operator=(const PieceQueue &) = delete;

    // Waits for piece k (taken in order) and returns it; a worker's exception passes on.
    Piece &wait_for(uint64_t k) {
        Slot &slot = slots_[k % slots_.size()];
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slot.ready; });
        if (slot.failure) std::rethrow_exception(slot.failure);
        return slot.piece;
    }

    // Gives piece k's slot back for a later piece.
    void release(uint64_t k) {
        {
            const std::lock_guard lock(mutex_);
            slots_[k % slots_.size()].ready = false;
            taken_ = k + 1;
        }
        room_.notify_one();  // one slot, one more piece
    }

private:
    struct Slot {
        Piece piece;
        bool ready = false;
        std::exception_ptr failure;
    };

    void work() {
        for (;;) {
            uint64_t k = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stop_ || next_ >= pieces_ || next_ < taken_ + slots_.size(); });
                if (stop_ || next_ >= pieces_) return;
                k = next_++;
            }
            Slot &slot = slots_[k % slots_.size()];
            try {
                load_piece(text_, piece_size_, k, slot.piece);
                if (!slot.piece.read_failed) read_piece(slot.piece, {});
            } catch (...) {
                slot.failure = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex_);
                slot.ready = true;
            }
            ready_.notify_one();  // only the calling thread waits for pieces
        }
    }

    void finish() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        for (std::thread &worker : workers_)
            if (worker.joinable()) worker.join();
    }

    const IhexTextSource &text_;
    uint64_t piece_size_;
    uint64_t pieces_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable ready_;  // a slot became ready
    std::condition_variable room_;   // a slot was given back, or stop
    uint64_t next_ = 0;              // the next piece a worker takes
    uint64_t taken_ = 0;              // pieces the calling thread is done with
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

IhexTextResult read_ihex_text(const IhexTextSource &text, IhexRunSink &sink, const IhexTextOptions &options) {
    const uint64_t piece_size = std::max<uint64_t>(options.piece_size, 1);
    const uint64_t pieces = (text.size() + piece_size - 1) / piece_size;
    IhexTextResult result;
    FileState state;
    if (options.threads <= 1 || pieces <= 1) {
        Piece piece;
        for (uint64_t k = 0; k < pieces; ++k) {
            load_piece(text, piece_size, k, piece);
            // On one thread the file's state is known: no piece is read twice.
            if (!piece.read_failed) read_piece(piece, {true, state.base, state.start_found, state.start_address});
            if (take_piece(piece, state, sink, result)) return result;
        }
        return result;
    }
    PieceQueue queue(text, piece_size, pieces, unsigned(std::min<uint64_t>(options.threads, pieces)));
    for (uint64_t k = 0; k < pieces; ++k) {
        if (take_piece(queue.wait_for(k), state, sink, result)) return result;
        queue.release(k);
    }
    return result;
}

bool MemoryText::read(uint64_t offset, char *buffer, size_t length) const {
    std::memcpy(buffer, text_.data() + offset, length);
    return true;
}

bool FileText::read(uint64_t offset, char *buffer, size_t length) const {
    while (length > 0) {
        const ssize_t got = pread(fd_, buffer, length, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        offset += uint64_t(got);
        length -= size_t(got);
    }
    return true;
}
