// What the vector passes share about a destination's clamp window. Static
// inline, so each unit builds its own copy with its own flags and none can
// hand a plain caller code built for a wider processor.
#pragma once

#include <cstdint>

#include "resample/contributions.h"

// Whether a destination's clamp window is the samples of its two middle
// taps, in order, as it is wherever its taps run unbroken: their loads then
// serve the clamp as well.
static inline bool window_in_middle_taps(const Tap* taps, int32_t count, const int32_t* window, int32_t n)
{
    return n == 2 && count >= 2 && window[0] == taps[count / 2 - 1].offset && window[1] == taps[count / 2].offset;
}
