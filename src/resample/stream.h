// The streamed resize: source rows are converted a band at a time and fed
// straight into the horizontal pass; the rows that pass makes (F1) wait in
// a small buffer only as long as the vertical pass's taps need them, and
// every finished destination row is converted straight into the output.
// No image of floats is ever whole, except F1 of an image so small that
// its edge rows and one band of rows (256 KiB of floats) cover it. The
// per-pixel arithmetic is that of the whole-image passes and conversions,
// in their order, so the bits are too.
//
// F1's buffer: the rows at the top that destinations at the bottom read
// round the edge, and the rows at the bottom that destinations at the top
// read, are made first and kept to the end; the rows between take turns in
// a ring just long enough for the taps in flight. A plan says how many of
// each from the sizes and filter alone, so an item's memory is known
// before its first stage; the stages are then built once in the arena and
// may be run more than once (another pair of conversions over the same
// lists and buffers).
#pragma once

#include <cstdint>

#include "base/types.h"
#include "resample/contributions.h"
#include "resample/passes.h"

struct StageArena;

struct StreamPlan {
    int32_t sw, sh, tw, th;
    int32_t band;       // source rows converted at once
    int32_t out_band;   // destination rows resampled and converted at once
    int32_t top;        // F1 rows [0, top) kept to the end
    int32_t bottom;     // F1 rows [sh - bottom, sh), made first and kept
    int32_t ring;       // F1 slots the rows between take turns in
    ResizeFilter filter;     // the horizontal pass's
    ResizeFilter vertical;   // the vertical pass's: the same but for its edge mode
    // F1 and the finished rows in the opaque form (convert.h), three
    // floats a pixel: only for an opaque image in the centred geometry,
    // run with opaque_rows_in and linear_opaque_to_bytes. The buffers are
    // the four-channel ones.
    bool opaque;
};

// Pure: the same sizes and filter give the same plan. Bands of about
// 256 KiB of floats each.
StreamPlan plan_stream(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter filter);
// The same with each pass's own filter, which may differ in edge mode only.
StreamPlan plan_stream_axes(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter horizontal,
                            ResizeFilter vertical);
// The same with bands of the given rows (at least 1 each), for tests that
// put band edges where small images have them.
StreamPlan plan_stream_banded(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter filter,
                              int32_t band, int32_t out_band);
// The arena bytes stream_stages takes at one end: its own requests, made
// against a counting arena.
int64_t stream_stage_bytes(const StreamPlan* plan);

struct StreamStages {
    StreamPlan plan;
    HorizontalPlan horizontal;   // when the width changes
    ContributionList vertical;   // when the height changes; offsets into `rows`
    FloatImage band;             // converted source rows (width changes)
    FloatImage rows;             // F1's buffer: top + bottom + ring rows
    FloatImage out;              // finished destination rows (height changes)
    uint8_t* marks;              // th destination rows, then sh F1 rows: which a partial run makes
};

// Builds the lists and buffers at the arena's current end, nothing else;
// on a counting arena only the requests, nothing written.
StreamStages stream_stages(StageArena* arena, const StreamPlan* plan);

// The two ends: source rows to floats, finished float rows into the
// output's rows. Same width and height on both sides.
using RowsIn = void (*)(Image src, FloatImage dst);
using RowsOut = void (*)(FloatImage src, Image dst);

// An opaque plan's rows in: four channels into the band where the width
// changes (the horizontal pass reads four and writes the opaque form), the
// opaque form straight into F1 where it stays.
RowsIn opaque_rows_in(const StreamPlan* plan);

// source: plan.sw x plan.sh; out: plan.tw x plan.th, already allocated.
// False when `stop` said so before a band: `out` is then incomplete.
bool stream_run(const StreamStages* stages, Image source, Image out, RowsIn in, RowsOut write,
                StopAsked stop = nullptr);
// The same over only the destination rows `wanted` picks (asked of `out`
// before anything is written) and the F1 rows their taps reach; every
// other row of `out` stays as it is. For a second run whose writes touch
// few rows.
using RowWanted = bool (*)(Image out, int32_t y);
bool stream_run_rows(const StreamStages* stages, Image source, Image out, RowsIn in, RowsOut write,
                     RowWanted wanted, StopAsked stop = nullptr);
