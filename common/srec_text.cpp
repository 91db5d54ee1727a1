#include "srec_text.h"

#include <cstring>
#include <memory>

#include "input_kind.h"
#include "submodules/hexrec/src/srec.h"

namespace {

constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;
constexpr uint32_t NO_LINE = UINT32_MAX;  // no blank line waits for a record

// The file's state before a piece. A piece read ahead does not know it, but for the first
// piece: it is read as if a record, and no blank line or termination record, came before it,
// and its record count records are checked against the data records before it when it is taken.
struct PieceStart {
    bool known = false;
    bool records_before = true;  // a record came before the piece
    bool blank_pending = false;  // a blank line came after the last record
    bool terminated = false;
    uint32_t data_records = 0;   // data records before the piece, when known
};

struct Piece final : TextPiece {
    PieceRuns runs;
    srec_parser parser{};         // the data, count and termination records of the piece
    srec_parser header_parser{};  // header records, checked as S1 records
    bool known = false;           // read with the file's state
    uint32_t line_count = 0;      // lines read, the one that stopped the read included
    uint32_t records = 0;
    bool records_before = false;  // a record came before the current line, in the file
    uint32_t first_blank = NO_LINE;  // the blank line after the last record; 0: before the piece
    bool terminated = false;
    // Read ahead: the data records before the piece that its count records ask for, and
    // whether two of them ask for different numbers.
    bool count_read = false;
    bool count_conflict = false;
    uint32_t count_asks = 0;
    bool stopped = false;  // the piece ends the read: `stop` at local line `stop_line`
    SrecTextEnd stop = SrecTextEnd::complete;
    uint32_t stop_line = 0;
    int error = HEXREC_OK;
    hexrec_fault fault{};
    uint32_t record_count = 0;  // with count_mismatch, the count and the data records before it
    uint32_t data_records = 0;
};

// Ends the piece's read at local line `line`; returns false, so that a line's reader can end
// with it.
bool stop_piece(Piece &piece, SrecTextEnd stop, uint32_t line) {
    piece.stopped = true;
    piece.stop = stop;
    piece.stop_line = line;
    return false;
}

bool is_blank(const char *line, size_t length) {
    return length == 0 || (length == 1 && line[0] == '\r');
}

// A record count record just read: checked now with the file's state, else remembered.
bool check_count(Piece &piece, const PieceStart &start) {
    const srec_parser &parser = piece.parser;
    if (piece.known) {
        const uint32_t before = start.data_records + parser.data_records;
        if (parser.record_count == before) return true;
        piece.record_count = parser.record_count;
        piece.data_records = before;
        return stop_piece(piece, SrecTextEnd::count_mismatch, piece.line_count);
    }
    const uint32_t asks = parser.record_count - parser.data_records;
    if (piece.count_read && asks != piece.count_asks) piece.count_conflict = true;
    piece.count_read = true;
    piece.count_asks = asks;
    return true;
}

// Reads one line (NUL-terminated at `length`, in the piece's text, which it may change for the
// while) as read_s_record_section does. Returns false when the line ends the piece's read.
bool read_line(Piece &piece, const PieceStart &start, char *line, size_t length) {
    const uint32_t number = piece.line_count;
    if (piece.begin == 0 && number == 1) {
        // The byte-order mark is the lead-in of the text's first line alone.
        if (text_lead_in({reinterpret_cast<const uint8_t *>(line), length}) == 3) {
            line += 3;
            length -= 3;
        }
    }
    if (std::memchr(line, '\0', length) != nullptr) return stop_piece(piece, SrecTextEnd::nul_character, number);
    if (is_blank(line, length)) {
        if (piece.records_before && piece.first_blank == NO_LINE) piece.first_blank = number;
        return true;
    }
    if (piece.first_blank != NO_LINE) return stop_piece(piece, SrecTextEnd::empty_line, piece.first_blank);
    if (piece.terminated) return stop_piece(piece, SrecTextEnd::after_termination, number);
    ++piece.records;
    piece.records_before = true;

    if (line[0] == 'S' && line[1] == '0') {
        uint32_t address = 0, count = 0;
        line[1] = '1';
        const int result = srec_parse_line(&piece.header_parser, line, &address, &count, nullptr);
        line[1] = '0';
        if (result == HEXREC_OK) return true;
        piece.error = result;
        piece.fault = piece.header_parser.fault;
        piece.fault.type = 0;
        return stop_piece(piece, SrecTextEnd::bad_line, number);
    }
    uint32_t address = 0, count = 0;
    const int result = srec_parse_line(&piece.parser, line, &address, &count, piece.runs.room());
    if (result != HEXREC_OK) {
        piece.error = result;
        piece.fault = piece.parser.fault;
        return stop_piece(piece, SrecTextEnd::bad_line, number);
    }
    switch (line[1]) {
    case '1': case '2': case '3':
        if (count == 0) return true;
        if (address + uint64_t{count} > ADDRESS_SPACE) return stop_piece(piece, SrecTextEnd::past_address_space, number);
        piece.runs.add(address, count, false);
        return true;
    case '5': case '6':
        return check_count(piece, start);
    default:  // S7, S8, S9: the reader accepts no other type
        piece.terminated = true;
        return true;
    }
}

// Reads the lines of the piece after `start`.
void read_piece(Piece &piece, const PieceStart &start) {
    piece.runs.clear();
    srec_parser_init(&piece.parser);
    srec_parser_init(&piece.header_parser);
    piece.known = start.known;
    piece.line_count = 0;
    piece.records = 0;
    piece.records_before = start.records_before;
    piece.first_blank = start.blank_pending ? 0 : NO_LINE;
    piece.terminated = start.terminated;
    piece.count_read = false;
    piece.count_conflict = false;
    piece.stopped = false;

    char *at = piece.lines();
    char *const end = at + (piece.end - piece.begin);
    while (at < end) {
        char *feed = static_cast<char *>(std::memchr(at, '\n', size_t(end - at)));
        const size_t length = size_t((feed != nullptr ? feed : end) - at);
        ++piece.line_count;
        // A piece ends after a line feed or at the text's end, except where no line feed came
        // near the cut: then the line across it is too long anyway.
        if (length > TEXT_LONGEST_LINE || (feed == nullptr && !piece.ends_text))
            return void(stop_piece(piece, SrecTextEnd::line_too_long, piece.line_count));
        // The line is cut in place and its line feed put back, as a piece may be read twice.
        char *const line = at;
        char *const line_end = line + length;
        const char kept = *line_end;
        *line_end = '\0';
        at = line_end + 1;
        const bool go_on = read_line(piece, start, line, length);
        *line_end = kept;
        if (!go_on) return;
    }
}

// The file's state between pieces, on the calling thread.
struct FileState {
    uint32_t lines = 0;
    uint32_t records = 0;
    uint32_t data_records = 0;
    uint32_t data_bytes = 0;
    uint32_t first_blank = NO_LINE;  // the blank line after the last record, if any
    bool terminated = false;
    uint32_t start_address = 0;
};

// The S-record side of the piece engine.
class SrecReader final : public TextPieceReader {
public:
    explicit SrecReader(HexRunSink &sink) : sink_(sink) {}

    std::unique_ptr<TextPiece> new_piece(uint64_t piece_size) const override {
        auto piece = std::make_unique<Piece>();
        piece->runs.reserve(piece_size);
        return piece;
    }

    void read_ahead(TextPiece &piece) const override {
        PieceStart start;
        if (piece.begin == 0) start = {true, false, false, false, 0};  // the text's start is known
        read_piece(static_cast<Piece &>(piece), start);
    }

    bool take(TextPiece &text_piece, bool read_ahead) override {
        Piece &piece = static_cast<Piece &>(text_piece);
        if (piece.read_failed) {
            result_.end = SrecTextEnd::read_failed;
            return true;
        }
        if (piece.begin == piece.end) return false;
        const PieceStart state{true, state_.records > 0, state_.first_blank != NO_LINE, state_.terminated,
                               state_.data_records};
        if (!read_ahead || (!piece.known && !read_as_if(piece, state))) read_piece(piece, state);

        sink_.reached(piece.begin);
        for (const PieceRuns::Run &run : piece.runs.runs())
            sink_.add_run(run.address, piece.runs.bytes(run), piece.runs.lengths(run));

        const uint32_t lines_before = state_.lines;
        state_.lines += piece.line_count;
        state_.records += piece.records;
        state_.data_records += piece.parser.data_records;
        state_.data_bytes += piece.parser.data_bytes;
        if (piece.terminated && !state_.terminated) state_.start_address = piece.parser.start_address;
        state_.terminated = piece.terminated;
        if (piece.first_blank == NO_LINE) state_.first_blank = NO_LINE;
        else if (piece.first_blank != 0) state_.first_blank = lines_before + piece.first_blank;
        if (!piece.stopped) return false;

        result_.end = piece.stop;
        result_.line = piece.stop_line == 0 ? state_.first_blank : lines_before + piece.stop_line;
        result_.error = piece.error;
        result_.fault = piece.fault;
        result_.record_count = piece.record_count;
        result_.data_records = piece.data_records;
        return true;
    }

    // The outcome once the pieces are all taken, or one ended the read.
    SrecTextResult result() const {
        if (result_.end != SrecTextEnd::complete) return result_;
        SrecTextResult whole;
        whole.end = state_.records == 0 ? SrecTextEnd::no_records : SrecTextEnd::complete;
        whole.records = state_.records;
        whole.data_records = state_.data_records;
        whole.data_bytes = state_.data_bytes;
        whole.terminated = state_.terminated;
        whole.start_address = state_.start_address;
        return whole;
    }

private:
    // Whether a piece read ahead was read as the file's state `state` would have it read.
    static bool read_as_if(const Piece &piece, const PieceStart &state) {
        if (!state.records_before || state.blank_pending || state.terminated) return false;
        return !piece.count_read || (!piece.count_conflict && piece.count_asks == state.data_records);
    }

    HexRunSink &sink_;
    FileState state_;
    SrecTextResult result_;
};

}  // namespace

SrecTextResult read_srec_text(const TextSource &text, HexRunSink &sink, const TextPieceOptions &options) {
    SrecReader reader(sink);
    read_text_pieces(text, options, reader);
    return reader.result();
}
