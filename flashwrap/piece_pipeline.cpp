#include "piece_pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/thread_count.h"

namespace {

struct FreeBuffer {
    void operator()(uint8_t *bytes) const { std::free(bytes); }
};
using Buffer = std::unique_ptr<uint8_t, FreeBuffer>;

// Room for `slots` placed pieces, or none when the source needs none or the caller gave it.
Buffer ring_room(const PieceSource &source, uint8_t *whole, size_t slots) {
    if (source.piece_room() == 0 || whole != nullptr) return nullptr;
    // Small, and reused over and over, so that its pages stay mapped and in the TLB: a ring of
    // a few pieces adds well under 1 MiB to a run whose segments are the image.
    void *bytes = std::malloc(source.piece_room() * slots);
    if (bytes == nullptr) throw std::bad_alloc();
    return Buffer(static_cast<uint8_t *>(bytes));
}

// The pieces the ring holds: one for each stage and three for the workers to fill ahead. The
// cipher sets the pace; placing a piece takes a fraction of the time it takes to encrypt it, so
// more room ahead would add memory, not speed.
size_t ring_slots(size_t stages) { return stages + 3; }

bool run_serially(PieceSource &source, const std::vector<PieceStage> &stages, uint8_t *whole) {
    const Buffer ring = ring_room(source, whole, 1);
    for (size_t k = 0; k < source.piece_count(); ++k) {
        const uint64_t offset = source.piece_offset(k);
        const size_t size = size_t(source.piece_offset(k + 1) - offset);
        uint8_t *room = whole != nullptr ? whole + offset : ring.get();
        uint8_t *bytes = source.make_piece(k, room);
        for (const PieceStage &stage : stages)
            if (!stage(k, bytes, size)) return false;
    }
    return true;
}

// The shared state of a run on several threads. Every field after `lock_` is guarded by it.
class ParallelRun {
public:
    ParallelRun(PieceSource &source, const std::vector<PieceStage> &stages, uint8_t *whole)
        : source_(source), stages_(stages), whole_(whole), slots_(ring_slots(stages.size())),
          ring_(ring_room(source, whole, slots_)), taken_(stages.size()), ready_(source.piece_count(), nullptr),
          done_(stages.size(), 0) {}

    // Runs the stages; the calling thread takes stage 0.
    bool run(size_t workers) {
        {
            Threads threads(*this);
            for (size_t w = 0; w < workers; ++w) threads.start([this] { make_pieces(); });
            for (size_t s = 1; s < stages_.size(); ++s) threads.start([this, s] { take_pieces(s); });
            guarded([this] { take_pieces(0); });
        }
        if (error_) std::rethrow_exception(error_);
        return !stopped_;
    }

private:
    // Joins every thread it started, whatever way the scope is left.
    class Threads {
    public:
        explicit Threads(ParallelRun &run) : run_(run) {}
        ~Threads() {
            if (std::uncaught_exceptions() > 0) run_.stop(false);
            for (std::thread &thread : threads_) thread.join();
        }
        template <class Body> void start(Body body) {
            threads_.emplace_back([this, body] { run_.guarded(body); });
        }

    private:
        ParallelRun &run_;
        std::vector<std::thread> threads_;
    };

    template <class Body> void guarded(Body body) {
        try {
            body();
        } catch (...) {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (!error_) error_ = std::current_exception();
            }
            stop(false);
        }
    }

    void stop(bool by_stage) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ended_ = true;
            stopped_ = stopped_ || by_stage;
        }
        room_freed_.notify_all();
        for (std::condition_variable &taken : taken_) taken.notify_all();
    }

    size_t count() const { return ready_.size(); }

    void make_pieces() {
        for (;;) {
            size_t k;
            {
                std::unique_lock<std::mutex> hold(lock_);
                // In the ring, piece k takes the room of piece k - slots, which the last stage
                // must have finished with. Into a whole buffer the workers keep the same
                // distance: the buffer then fills, and a source that empties as it is read
                // empties, at the pace of the stages, so that the two together stay the size of
                // one payload.
                room_freed_.wait(hold, [&] {
                    return ended_ || next_ >= count() || source_.piece_room() == 0 ||
                           next_ < done_.back() + slots_;
                });
                if (ended_ || next_ >= count()) return;
                k = next_++;
            }
            // The last piece is handed out: the workers still waiting for room would wait for
            // ever, as only the room a stage frees wakes them, one at a time.
            if (k + 1 == count()) room_freed_.notify_all();
            uint8_t *room = whole_ != nullptr ? whole_ + source_.piece_offset(k)
                            : ring_ != nullptr ? ring_.get() + (k % slots_) * source_.piece_room()
                                               : nullptr;
            uint8_t *bytes = source_.make_piece(k, room);
            {
                const std::lock_guard<std::mutex> hold(lock_);
                ready_[k] = bytes;
            }
            taken_[0].notify_one();
        }
    }

    void take_pieces(size_t stage) {
        for (size_t k = 0; k < count(); ++k) {
            uint8_t *bytes;
            {
                std::unique_lock<std::mutex> hold(lock_);
                taken_[stage].wait(hold, [&] { return ended_ || (stage == 0 ? ready_[k] != nullptr : done_[stage - 1] > k); });
                if (ended_) return;
                bytes = ready_[k];
            }
            const uint64_t offset = source_.piece_offset(k);
            if (!stages_[stage](k, bytes, size_t(source_.piece_offset(k + 1) - offset))) {
                stop(true);
                return;
            }
            {
                const std::lock_guard<std::mutex> hold(lock_);
                done_[stage] = k + 1;
            }
            if (stage + 1 < stages_.size())
                taken_[stage + 1].notify_one();
            else
                room_freed_.notify_one();  // room for one more piece
        }
    }

    PieceSource &source_;
    const std::vector<PieceStage> &stages_;
    uint8_t *const whole_;
    const size_t slots_;
    const Buffer ring_;

    std::mutex lock_;
    // Waited on by the workers for room in the ring, and per stage for its next piece: each
    // thread is woken only by what it waits for.
    std::condition_variable room_freed_;
    std::vector<std::condition_variable> taken_;
    std::vector<uint8_t *> ready_;  // per piece: its bytes once made ready, else null
    std::vector<size_t> done_;      // per stage: the pieces it has finished, in order
    size_t next_ = 0;               // the next piece for a worker to make ready
    bool ended_ = false;            // stopped by a stage or an exception: every thread leaves
    bool stopped_ = false;          // stopped by a stage
    std::exception_ptr error_;
};

}  // namespace

bool run_piece_stages(PieceSource &source, const std::vector<PieceStage> &stages, uint8_t *whole) {
    const size_t threads = worker_thread_count();
    if (threads < 2 || source.piece_count() < 2) return run_serially(source, stages, whole);
    // The stages take a thread each; the others make pieces ready, at least one of them.
    const size_t workers = std::max<size_t>(1, threads > stages.size() ? threads - stages.size() : 1);
    ParallelRun run(source, stages, whole);
    return run.run(workers);
}

void run_in_parallel(size_t count, const std::function<void(size_t)> &task) {
    const size_t threads = std::min<size_t>(worker_thread_count(), count);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) task(i);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers) helper.join();
}
