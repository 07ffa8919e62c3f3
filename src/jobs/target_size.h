// The power-of-two size an image must have: each side rounded by the run's
// round mode, then shrunk to the caps: while a side is above the side cap
// both sides halve (the shape kept), then while the pixels are more than
// the pixel cap the longer side halves (the height on a tie). A side the
// caps would halve to 0 stays 1. The default caps are 2048 and 2048 x 1024.
#pragma once

#include <cstdint>

#include "base/types.h"

constexpr int32_t TARGET_DEFAULT_SIDE = 2048;
constexpr int64_t TARGET_DEFAULT_PIXELS = 2048 * 1024;
// What --max-side and --max-pixels take: powers of two up to the largest
// texture a graphics interface takes (16384 on a side).
constexpr int32_t TARGET_LARGEST_SIDE = 16384;
constexpr int64_t TARGET_LARGEST_PIXELS = int64_t(16384) * 16384;

struct TargetCaps {
    int32_t side;     // a power of two
    int64_t pixels;   // a power of two
};

struct TargetSize {
    int32_t width;
    int32_t height;
    bool changed;
};

// The run's caps; a field left 0 is its default.
TargetCaps target_caps_of(const Settings& settings);

TargetSize compute_target_size(int32_t width, int32_t height, RoundMode mode, TargetCaps caps);
