#include "jobs/target_size.h"

#include "base/types.h"

static bool is_power_of_two(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Largest power of two not above v (v >= 1); 1 for anything smaller.
static int32_t round_down(int32_t v)
{
    int32_t p = 1 << 30;
    while (p > v && p > 1)
        p >>= 1;
    return p;
}

// Smallest power of two not below v, capped at 2^30 so it cannot wrap; the
// side cap halves it long before that matters.
static int32_t round_up(int32_t v)
{
    int32_t p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}

static int32_t round_side(int32_t v, RoundMode mode)
{
    if (is_power_of_two(v))
        return v;
    int32_t hi = round_up(v);
    switch (mode) {
    case RoundMode::Down:
        return round_down(v);
    case RoundMode::Nearest: {
        int32_t lo = round_down(v);
        int32_t mid = (int32_t)(((int64_t)lo + hi) / 2);
        return v > mid ? hi : lo;
    }
    case RoundMode::Invalid:
    case RoundMode::Up:
        break;
    }
    return hi;
}

TargetCaps target_caps_of(const Settings& s)
{
    return TargetCaps{s.cap_side > 0 ? s.cap_side : TARGET_DEFAULT_SIDE,
                      s.cap_pixels > 0 ? s.cap_pixels : TARGET_DEFAULT_PIXELS};
}

// Called by work item processing for every decoded image.
TargetSize compute_target_size(int32_t width, int32_t height, RoundMode mode, TargetCaps caps)
{
    TargetSize t;
    t.width = round_side(width, mode);
    t.height = round_side(height, mode);
    while (t.width > caps.side || t.height > caps.side) {
        t.width /= 2;
        t.height /= 2;
    }
    // A side far shorter than the other halves to 0 above; keeping it at 1
    // still gives a valid texture with pixels in it.
    if (t.width < 1)
        t.width = 1;
    if (t.height < 1)
        t.height = 1;
    // The longer side gives way (the height on a tie), so 2048 x 2048
    // becomes 2048 x 1024 under the default caps; both sides are 1 before
    // any cap of at least one pixel is missed.
    while ((int64_t)t.width * t.height > caps.pixels) {
        if (t.height >= t.width)
            t.height /= 2;
        else
            t.width /= 2;
    }
    t.changed = t.width != width || t.height != height;
    return t;
}
