// Per-axis contribution lists: for every destination sample, the source
// byte offsets (wrapped round the axis, so textures tile) and weights that
// make it. Built in the stage arena at its current side; every destination
// has the same number of taps.
#pragma once

#include <cstdint>

#include "memory/types.h"

struct Tap {
    int32_t offset;   // bytes from the start of the source line
    float weight;
};

struct ContributionList {
    Tap* taps;
    int32_t* starts;        // first tap of each destination, in taps
    int32_t taps_per_dest;
};

struct StageArena;

ContributionList build_contribution_list(StageArena* arena, int32_t src_len, int32_t dst_len,
                                         int32_t stride, ResizeFilter filter);

// The arena bytes build_contribution_list takes for these lengths, rounded
// as the arena rounds; kept beside it so the two cannot drift apart.
int64_t contribution_list_bytes(int32_t src_len, int32_t dst_len, float radius);
