// Per-axis contribution lists: for every destination sample, the source
// byte offsets and weights that make it, and (centred geometry) the window
// of source samples its value is clamped to. Beyond an edge an offset
// wraps round the axis (so textures tile) or repeats the edge sample, as
// the filter's edge mode says. Built in the stage arena at its current
// side, in the geometry the filter names. Every destination has the same
// number of taps (shorter ones are padded with zero weights) and the same
// number of window samples, and the list records after how many
// destinations its weights repeat, so a pass can keep them in registers.
// Never reads or writes pixels.
#pragma once

#include <cstdint>

#include "base/types.h"

struct Tap {
    int32_t offset;   // bytes from the start of the source line
    float weight;
};

constexpr int32_t TAP_BYTES = 8;
static_assert(sizeof(Tap) == TAP_BYTES, "a tap is an offset and a weight, packed");

struct ContributionList {
    Tap* taps;
    int32_t* starts;        // first tap of each destination, in taps
    int32_t taps_per_dest;
    // Destination i has the weights of destination i mod period, bit for
    // bit; only the offsets differ. 1: one set for all; dst_len: none repeat.
    int32_t period;
    // Anti-ringing, centred geometry only. A pass clamps destination i,
    // channel by channel, to the smallest and the largest value of the
    // source samples at the byte offsets window[i * window_per_dest + k]
    // (offsets like the taps', wrapped or clamped alike): the two samples
    // its centre lies between, widened to its footprint when the axis is
    // reduced, from min(floor(c), ceil(c - scale / 2)) to
    // max(floor(c) + 1, floor(c + scale / 2)). A destination with fewer
    // repeats its last offset (min and max do not mind). At least 2 when
    // present; 0 (and window null or unused): no clamp, as in the classic
    // geometry.
    int32_t* window;
    int32_t window_per_dest;
};

struct StageArena;

ContributionList build_contribution_list(StageArena* arena, int32_t src_len, int32_t dst_len,
                                         int32_t stride, ResizeFilter filter);

// The arena bytes build_contribution_list takes for these lengths: its own
// requests, made against a counting arena (which it leaves before it
// writes), so the two cannot drift apart.
int64_t contribution_list_bytes(int32_t src_len, int32_t dst_len, float radius);

// The source samples destination i may read, before any wrapping: every
// tap it gets lies at some j in lo .. hi, wrapped round the axis. What a
// pass fed a few source rows at a time plans its rows with; needs no
// memory, and follows the list's own arithmetic.
struct SourceSpan {
    int64_t lo, hi;
};
SourceSpan contribution_span(int32_t src_len, int32_t dst_len, ResizeFilter filter, int32_t i);
