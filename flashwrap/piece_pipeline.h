// Ordered work over a payload in pieces, spread over threads: worker threads make pieces ready
// ahead of time, in any order, while a chain of stages takes them one after the other, each
// stage in payload order (the cipher, whose chain is one chain; the image CRC; the writer).
//
// A source says how the payload is cut and makes each piece ready: it places it into room the
// pipeline gives (ChunkedPayload, payload_layout.h), or names bytes already in memory. Placed
// pieces go into a ring of a few pieces' room that is reused as the last stage finishes with
// each, so a payload of any size needs a few MiB beyond its source; or, when the caller needs
// the finished payload whole (an output that can only be written front to back, after its
// header), each into its own place in one buffer of the whole payload.
//
// Threads: worker_thread_count() (thread_count.h) in all. With one, everything runs on the
// calling thread, piece by piece: make ready, then each stage. With more, stage 0 runs on the
// calling thread (so it may show progress, progress.h), every further stage on a thread of its
// own, and the rest make pieces ready. What a run computes never depends on the count: each
// stage sees every piece, in order, with the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The payload a pipeline runs over, cut into pieces.
class PieceSource {
public:
    // The number of pieces (0 for an empty payload).
    virtual size_t piece_count() const = 0;
    // The payload offset of piece `k`, for k from 0 to piece_count(); piece_offset(piece_count())
    // is the payload's size. Pieces follow each other without gaps.
    virtual uint64_t piece_offset(size_t k) const = 0;
    // The most bytes a piece takes, when make_piece places it into room the caller gives; 0 when
    // the pieces lie in memory already and need no room.
    virtual size_t piece_room() const = 0;
    // Makes piece `k` ready and returns its first byte: placed at `room` (piece_room() bytes, or
    // null when that is 0), or where it lies already. Called once per piece and run, from any
    // thread, for different pieces at the same time.
    virtual uint8_t *make_piece(size_t k, uint8_t *room) = 0;
    // The payload's bytes when they lie whole in memory, else null.
    virtual uint8_t *whole_payload() { return nullptr; }

protected:
    ~PieceSource() = default;
};

// A stage: takes piece `k` of `size` bytes at `bytes`. The first stage may change the bytes (the
// cipher encrypts in place); later stages see them as it left them. Returns false to stop the run
// (a write that failed): no stage then sees a later piece. A stage may throw; the run then stops
// the same way and the exception comes out of run_piece_stages once every thread has ended.
using PieceStage = std::function<bool(size_t k, uint8_t *bytes, size_t size)>;

// Runs `stages` (at least one) over every piece of `source`, each piece through the stages in
// order. `whole`: null to place pieces into a ring that is reused; otherwise room for the whole
// payload, each piece placed at its offset there and left in place. (A source whose pieces need
// no room ignores both.) Returns true when every stage took every piece, false when a stage
// stopped the run.
bool run_piece_stages(PieceSource &source, const std::vector<PieceStage> &stages, uint8_t *whole);

// Calls `task` once for each index from 0 to count - 1, spread over worker_thread_count()
// threads, the calling thread among them; returns when all are done. The tasks must not throw.
void run_in_parallel(size_t count, const std::function<void(size_t)> &task);
