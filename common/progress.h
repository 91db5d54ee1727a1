// Progress of long work, on standard error, for a person watching a terminal.
//
// One line, redrawn in place: what is being done, the bytes done of the total, and the rate:
//     Compressing: 84.0 of 200.0 MiB, 11.2 MiB/s
// It appears only when
//   - the program switched it on (progress_enable: not with --quiet, not for a JSON report),
//   - standard error is a terminal (never in a pipe, a file or a CI log), and
//   - the step has run for more than PROGRESS_DELAY_MS, so that short runs print nothing;
// it takes a line of its own below the last report line (whose line feed has not come yet: report
// lines begin with theirs), is redrawn at most every PROGRESS_REDRAW_MS, and when the step ends
// is erased and the cursor put back on the report's last line, so the report goes on as if the
// line had never been. Sizes below 1 MiB are shown in KiB.
//
// The long loops call progress_update with the bytes done so far; while nothing is shown that
// costs one branch on a flag and a read of the monotonic clock (no system call on Linux), so it
// may be called once per block of any size down to a few KiB.
//
// progress_begin also flushes standard output, whatever else holds: a report written to a pipe
// or a file (a CI log) shows every line up to the step that is now running.
//
// One step at a time, per process; not thread-safe (the programs are single-threaded).
#pragma once

#include <cstdint>

inline constexpr unsigned PROGRESS_DELAY_MS = 1000;
inline constexpr unsigned PROGRESS_REDRAW_MS = 200;

// Lets the display appear, when standard error is a terminal; off until called with true.
void progress_enable(bool enabled);

// Starts a step: `what` (a short phrase such as "Compressing", kept by pointer, so a string
// that outlives the step) over `total` bytes. Ends a step still running first.
void progress_begin(const char *what, uint64_t total);

// `done` bytes of the step are done (at most its total; more is shown as the total).
void progress_update(uint64_t done);

// Ends the step, erasing the line when one was drawn. Harmless without a step.
void progress_end();

// A step that ends with its scope (errors included).
class ProgressStep {
public:
    ProgressStep(const char *what, uint64_t total) { progress_begin(what, total); }
    ~ProgressStep() { progress_end(); }
    ProgressStep(const ProgressStep &) = delete;
    ProgressStep &operator=(const ProgressStep &) = delete;
};
