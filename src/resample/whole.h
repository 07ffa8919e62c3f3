// The whole-image reference stages: convert the decoded bytes to floats
// (F0), resample the axes that change (F1, F2), convert back (B) and, when
// asked, keep the colour under transparent texels. Tests compare every
// streamed output with it (Settings.stages_whole). One function lays the
// buffers out and runs the stages: against a counting arena it allocates
// and stops before it writes, so its peak is the bytes an item needs and
// cannot drift from the allocations. Each stage takes its output at the
// arena's current end while its input lives at the other, then swaps;
// never frees, never reads the environment.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "resample/convert.h"

struct StageArena;

// How the stages treat one item: its data, whether the colour under
// transparent texels is kept, and each pass's filter.
struct WholeStagesHow {
    PixelData data;
    bool hidden;
    ResizeFilter horizontal, vertical;
};

// Called by the item's resize when the reference stages are asked for.
// Returns B in the arena (without pixels against a counting arena).
Image whole_stages_run(StageArena* arena, Image d, int32_t tw, int32_t th, const WholeStagesHow* how);
// The dry run's peak: what whole_stages_run takes of an arena, with the
// colour under transparent texels kept.
int64_t whole_stages_bytes(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter horizontal,
                           ResizeFilter vertical);
