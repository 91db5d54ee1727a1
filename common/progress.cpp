#include "progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

struct ProgressState {
    bool enabled = false;
    bool in_step = false;
    bool drawn = false;
    const char *what = "";
    uint64_t total = 0;
    uint64_t started_ms = 0;
    uint64_t drawn_ms = 0;
};

ProgressState state;

uint64_t now_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// "84.0 MiB" or "512.0 KiB"; the unit of the total is used for both numbers of a line.
void print_amount(uint64_t bytes, bool mebibytes) {
    std::fprintf(stderr, "%.1f", double(bytes) / (mebibytes ? 1048576.0 : 1024.0));
}

void draw(uint64_t done, uint64_t elapsed_ms) {
    const bool mebibytes = state.total >= 1048576;
    // Report lines begin with their line feed, so the cursor stands at the end of the last one:
    // the first drawing takes a line of its own below it, which progress_end gives back.
    if (!state.drawn) std::fputc('\n', stderr);
    std::fprintf(stderr, "\r%s: ", state.what);
    print_amount(done, mebibytes);
    std::fprintf(stderr, " of ");
    print_amount(state.total, mebibytes);
    const double rate = double(done) / 1048576.0 / (double(elapsed_ms) / 1000.0);
    // Erase what a longer line before left behind.
    std::fprintf(stderr, " %s, %.1f MiB/s\033[K", mebibytes ? "MiB" : "KiB", rate);
    std::fflush(stderr);
    state.drawn = true;
}

}  // namespace

void progress_enable(bool enabled) {
    state.enabled = enabled && isatty(STDERR_FILENO) == 1;
}

void progress_begin(const char *what, uint64_t total) {
    progress_end();
    std::fflush(stdout);
    if (!state.enabled) return;
    state.in_step = true;
    state.what = what;
    state.total = total;
    state.started_ms = now_ms();
    state.drawn_ms = 0;
}

void progress_update(uint64_t done) {
    if (!state.in_step) return;
    const uint64_t now = now_ms();
    const uint64_t elapsed = now - state.started_ms;
    if (elapsed <= PROGRESS_DELAY_MS || (state.drawn && now - state.drawn_ms < PROGRESS_REDRAW_MS))
        return;
    state.drawn_ms = now;
    draw(done < state.total ? done : state.total, elapsed);
}

void progress_end() {
    if (state.drawn) {
        std::fputs("\r\033[K\033[A", stderr);  // erased, and back up to the last report line
        std::fflush(stderr);
    }
    state.in_step = false;
    state.drawn = false;
}
