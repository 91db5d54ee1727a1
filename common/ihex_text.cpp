#include "ihex_text.h"

#include <cstring>
#include <memory>

#include "submodules/hexrec/src/ihex.h"

namespace {

constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;

// The file's state before a piece. A piece read ahead does not know it: it starts with a fresh
// parser, and its data before its first extended address record is relative to base 0.
struct PieceStart {
    bool known = false;
    uint32_t base = 0;
    bool start_found = false;
    uint32_t start_address = 0;
};

struct Piece final : TextPiece {
    PieceRuns runs;           // a run is `relative` to the base in force when the piece begins
    ihex_parser parser{};     // after the piece's last line read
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

// Reads the lines of the piece, as ihex_parse_line would after `start`.
void read_piece(Piece &piece, const PieceStart &start) {
    piece.runs.clear();
    ihex_parser &parser = piece.parser;
    ihex_parser_init(&parser);
    parser.base_address = start.base;
    parser.start_found = start.start_found;
    parser.start_address = start.start_address;
    piece.base_known = start.known;
    piece.start_read = false;
    piece.stopped = false;

    char *at = piece.lines();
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

        uint32_t address = 0;
        uint32_t count = 0;
        const int result = ihex_parse_line(&parser, line, &address, &count, piece.runs.room());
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
            piece.runs.add(address, count, !piece.base_known);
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
    for (const PieceRuns::Run &run : piece.runs.runs()) {
        // The base of a relative run is at most 0xFFFF0000 and its address at most 0xFFFF: no
        // wrap, and a record past the address space shows as the run's end past it.
        const uint32_t address = run.relative ? state.base + run.address : run.address;
        if (uint64_t{address} + run.size > ADDRESS_SPACE) {
            result.end = IhexTextEnd::past_address_space;
            return true;
        }
        sink.add_run(address, piece.runs.bytes(run), piece.runs.lengths(run));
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

// The Intel HEX side of the piece engine.
class IhexReader final : public TextPieceReader {
public:
    explicit IhexReader(IhexRunSink &sink) : sink_(sink) {}

    std::unique_ptr<TextPiece> new_piece(uint64_t piece_size) const override {
        auto piece = std::make_unique<Piece>();
        piece->runs.reserve(piece_size);
        return piece;
    }

    void read_ahead(TextPiece &piece) const override { read_piece(static_cast<Piece &>(piece), {}); }

    bool take(TextPiece &text_piece, bool read_ahead) override {
        Piece &piece = static_cast<Piece &>(text_piece);
        // On one thread the file's state is known: no piece is read twice.
        if (!read_ahead && !piece.read_failed)
            read_piece(piece, {true, state_.base, state_.start_found, state_.start_address});
        return take_piece(piece, state_, sink_, result_);
    }

    const IhexTextResult &result() const { return result_; }

private:
    IhexRunSink &sink_;
    FileState state_;
    IhexTextResult result_;
};

}  // namespace

IhexTextResult read_ihex_text(const IhexTextSource &text, IhexRunSink &sink, const IhexTextOptions &options) {
    IhexReader reader(sink);
    read_text_pieces(text, options, reader);
    return reader.result();
}
