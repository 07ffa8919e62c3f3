// The status line of a run on a terminal: files examined of the total,
// findings so far, megabytes read per second, the elapsed time and an
// estimate of the time left, on standard error, redrawn in place at most
// ten times a second. It is shown only when standard error is a terminal
// and TERM is not "dumb"; NO_COLOR (or a console without escapes) keeps it
// plain text, otherwise it is drawn dim. It is erased before every ordinary
// line and at the end, so what stays on the screen is exactly what a
// redirected run writes. Owns the line's counters and what is on screen;
// never prints an ordinary line. Workers report without ever waiting: a
// redraw that would have to wait for the screen is skipped.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint64_t PROGRESS_REDRAW_MS = 100;

struct Progress {
    bool active;
    bool dim;                          // drawn dim: escapes allowed and wanted
    int32_t columns;                   // the line is cut to columns - 1
    int32_t total;
    uint64_t start_ms;
    std::atomic<int32_t> done;
    std::atomic<int32_t> findings;
    std::atomic<int64_t> bytes;
    std::atomic<uint64_t> last_draw_ms;
    std::atomic<bool> screen;          // held while anything is written to it
    int32_t drawn;                     // columns on screen now, 0 when erased; under `screen`
};

// Whether a status line belongs on this standard error: a terminal, and
// TERM (may be null) not "dumb". `dim` is set when it may be drawn dim:
// escapes work and NO_COLOR (may be null) is unset or empty.
bool progress_wanted(bool is_terminal, bool escapes, const char* term, const char* no_color,
                     bool* dim);

// The line's text, at most `columns` - 1 characters (80 when `columns` is
// 0), NUL-terminated in `out` of `size` bytes; returns its length.
int32_t progress_format(char* out, int32_t size, int32_t done, int32_t total, int32_t findings,
                        int64_t bytes, uint64_t elapsed_ms, int32_t columns);

// Called by the run driver once the work list is full, with the findings
// the walk already printed: decides whether the line is shown and draws it.
void progress_begin(Progress* p, int32_t total, int32_t findings);

// Called by whoever finishes an item, on any thread: its findings (lines
// printed) and the bytes read for it. Redraws when the last draw is
// PROGRESS_REDRAW_MS old and nothing else is writing.
void progress_item_done(Progress* p, int32_t findings, int64_t bytes);

// The hooks around every ordinary write (`context` is the Progress):
// before takes the screen, waiting for a draw in progress, and erases the
// line; after redraws it when due and gives the screen back.
void progress_before_write(void* context);
void progress_after_write(void* context);

// Called by the run driver when the last item is done: erases the line for
// good; later writes pass untouched.
void progress_end(Progress* p);
