#include "text_pieces.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// The most bytes a record of either format carries, and room to spare.
constexpr size_t RECORD_ROOM = 256;

// Where piece k begins: the start of the first line that starts at or after piece_size * k.
// With no line feed within a line's longest length of that point, the line across it is too
// long and the piece is cut right there (the piece before reports the line). `bytes` holds the
// text from offset `from` on, at least up to the window searched (or the text's end).
uint64_t cut(const char *bytes, uint64_t from, uint64_t size, uint64_t piece_size, uint64_t k) {
    if (k == 0) return 0;
    const uint64_t point = piece_size * k;
    if (point >= size) return size;
    const uint64_t search = point - 1;
    const uint64_t window = std::min<uint64_t>(size - search, TEXT_LONGEST_LINE + 2);
    const char *first = bytes + (search - from);
    const char *feed = static_cast<const char *>(std::memchr(first, '\n', size_t(window)));
    if (feed != nullptr) return search + uint64_t(feed - first) + 1;
    return search + window == size ? size : point;
}

// The most bytes load_piece reads for a piece: the piece, the window that finds its end, a NUL.
size_t text_room(uint64_t piece_size) { return size_t(piece_size) + TEXT_LONGEST_LINE + 3; }

// Reads piece k's text from `source` and finds its lines' range.
void load_piece(const TextSource &source, uint64_t piece_size, uint64_t k, TextPiece &piece) {
    const uint64_t size = source.size();
    const uint64_t from = k == 0 ? 0 : piece_size * k - 1;
    const uint64_t to = std::min(size, piece_size * (k + 1) - 1 + TEXT_LONGEST_LINE + 2);
    piece.text.resize(size_t(to - from) + 1);
    piece.read_failed = !source.read(from, piece.text.data(), size_t(to - from));
    piece.text[size_t(to - from)] = '\0';
    if (piece.read_failed) return;
    piece.begin = cut(piece.text.data(), from, size, piece_size, k);
    piece.end = std::max(piece.begin, cut(piece.text.data(), from, size, piece_size, k + 1));
    piece.ends_text = piece.end == size;
    piece.text_at = size_t(piece.begin - from);
}

// Pieces read ahead by worker threads, handed to the calling thread in order. Piece k goes to
// slot k % slots.size(), which piece k + slots.size() reuses once piece k has been taken.
class PieceQueue {
public:
    PieceQueue(const TextSource &text, const TextPieceReader &reader, uint64_t piece_size, uint64_t pieces,
               unsigned threads)
        : text_(text), reader_(reader), piece_size_(piece_size), pieces_(pieces), slots_(2 * size_t{threads}) {
        for (Slot &slot : slots_) {
            slot.piece = reader.new_piece(piece_size);
            slot.piece->text.reserve(text_room(piece_size));
        }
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
    TextPiece &wait_for(uint64_t k) {
        Slot &slot = slots_[k % slots_.size()];
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slot.ready; });
        if (slot.failure) std::rethrow_exception(slot.failure);
        return *slot.piece;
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
        std::unique_ptr<TextPiece> piece;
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
                load_piece(text_, piece_size_, k, *slot.piece);
                if (!slot.piece->read_failed) reader_.read_ahead(*slot.piece);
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

    const TextSource &text_;
    const TextPieceReader &reader_;
    uint64_t piece_size_;
    uint64_t pieces_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable ready_;  // a slot became ready
    std::condition_variable room_;   // a slot was given back, or stop
    uint64_t next_ = 0;              // the next piece a worker takes
    uint64_t taken_ = 0;             // pieces the calling thread is done with
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

void read_text_pieces(const TextSource &text, const TextPieceOptions &options, TextPieceReader &reader) {
    const uint64_t piece_size = std::max<uint64_t>(options.piece_size, 1);
    const uint64_t pieces = (text.size() + piece_size - 1) / piece_size;
    if (options.threads <= 1 || pieces <= 1) {
        const std::unique_ptr<TextPiece> piece = reader.new_piece(piece_size);
        for (uint64_t k = 0; k < pieces; ++k) {
            load_piece(text, piece_size, k, *piece);
            if (reader.take(*piece, false)) return;
        }
        return;
    }
    {
        PieceQueue queue(text, reader, piece_size, pieces, unsigned(std::min<uint64_t>(options.threads, pieces)));
        for (uint64_t k = 0; k < pieces; ++k) {
            if (reader.take(queue.wait_for(k), true)) break;
            queue.release(k);
        }
    }
    // The read-ahead buffers are free now: their pages go back to the system, so that they do not
    // stay on top of the memory the caller goes on to use (an image of the data just read).
    malloc_trim(0);
}

void PieceRuns::reserve(uint64_t text_size) {
    constexpr size_t USUAL_RUNS = 16;
    constexpr size_t SHORTEST_USUAL_RECORD = 16 * 2 + 12;  // ":10AAAA00" and 16 bytes, "CC\n"
    data_.resize(size_t(text_size / 2) + RECORD_ROOM);
    record_lengths_.reserve(size_t(text_size) / SHORTEST_USUAL_RECORD + 1);
    runs_.reserve(USUAL_RUNS);
}

void PieceRuns::clear() {
    used_ = 0;
    record_lengths_.clear();
    runs_.clear();
}

uint8_t *PieceRuns::room() {
    if (data_.size() < used_ + RECORD_ROOM) data_.resize(std::max(2 * data_.size(), used_ + RECORD_ROOM));
    return data_.data() + used_;
}

void PieceRuns::add(uint32_t address, uint32_t count, bool relative) {
    if (!runs_.empty()) {
        Run &last = runs_.back();
        if (last.relative == relative && uint64_t{last.address} + last.size == address) {
            last.size += count;
            ++last.records;
            record_lengths_.push_back(uint8_t(count));
            used_ += count;
            return;
        }
    }
    runs_.push_back({address, relative, used_, count, record_lengths_.size(), 1});
    record_lengths_.push_back(uint8_t(count));
    used_ += count;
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
