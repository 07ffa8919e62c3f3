// The power-of-two size an image must have: each side rounded by the run's
// round mode, then shrunk to the caps (no side above 2048, at most
// 2048 x 1024 pixels). A side the cap would halve to 0 stays 1.
#pragma once

#include <cstdint>

#include "memory/types.h"

struct TargetSize {
    int32_t width;
    int32_t height;
    bool changed;
};

TargetSize compute_target_size(int32_t width, int32_t height, RoundMode mode);
