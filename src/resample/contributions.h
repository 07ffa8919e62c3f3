// Per-axis contribution lists: for every destination sample, the source
// byte offsets (wrapped round the axis, so textures tile) and weights that
// make it. Built in the stage arena at its current side, in the geometry
// the filter names. Every destination has the same number of taps (shorter
// ones are padded with zero weights), and the list records after how many
// destinations its weights repeat, so a pass can keep them in registers.
// Never reads or writes pixels.
#pragma once

#include <cstdint>

#include "memory/types.h"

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
};

struct StageArena;

ContributionList build_contribution_list(StageArena* arena, int32_t src_len, int32_t dst_len,
                                         int32_t stride, ResizeFilter filter);

// The arena bytes build_contribution_list takes for these lengths, rounded
// as the arena rounds; kept beside it so the two cannot drift apart.
int64_t contribution_list_bytes(int32_t src_len, int32_t dst_len, float radius);

// The source samples destination i may read, before any wrapping: every
// tap it gets lies at some j in lo .. hi, wrapped round the axis. What a
// pass fed a few source rows at a time plans its rows with; needs no
// memory, and follows the list's own arithmetic.
struct SourceSpan {
    int64_t lo, hi;
};
SourceSpan contribution_span(int32_t src_len, int32_t dst_len, ResizeFilter filter, int32_t i);
