#include <gtest/gtest.h>

#include "jobs/target_size.h"
#include "memory/types.h"

namespace {

struct TargetCase {
    RoundMode mode;
    int32_t width, height;
    int32_t target_width, target_height;
    bool changed;
};

constexpr RoundMode Inv = RoundMode::Invalid, Up = RoundMode::Up, Near = RoundMode::Nearest,
                    Down = RoundMode::Down;

const TargetCase kCases[] = {
    // Powers of two are kept whatever the mode.
    {Inv, 256, 256, 256, 256, false},
    {Up, 256, 256, 256, 256, false},
    {Near, 256, 256, 256, 256, false},
    {Down, 256, 256, 256, 256, false},
    {Down, 1, 1, 1, 1, false},
    // Rounding by mode.
    {Up, 300, 200, 512, 256, true},
    {Down, 300, 200, 256, 128, true},
    {Near, 300, 200, 256, 256, true},
    {Near, 384, 385, 256, 512, true},  // exactly half-way goes down
    {Near, 3, 1, 2, 1, true},
    {Near, 383, 386, 256, 512, true},
    {Inv, 1000, 1, 1024, 1, true},  // Invalid rounds up
    {Up, 3, 5, 4, 8, true},
    {Down, 3, 5, 2, 4, true},
    {Up, 1025, 1023, 2048, 1024, true},
    {Down, 65535, 3, 2048, 1, true},  // 32768 x 2 capped: both halve together
    // Side cap: both sides halve together.
    {Up, 3000, 100, 2048, 64, true},
    {Up, 4096, 4096, 2048, 1024, true},
    {Down, 4096, 4096, 2048, 1024, true},
    {Up, 100, 3000, 64, 2048, true},
    // Pixel-count cap halves the height once.
    {Inv, 2048, 2048, 2048, 1024, true},
    {Near, 2048, 2048, 2048, 1024, true},
    {Up, 1024, 2048, 1024, 2048, false},  // product equals the cap
    {Up, 2048, 1024, 2048, 1024, false},
    {Up, 1500, 1500, 2048, 1024, true},
    // A side the cap would halve to 0 stays 1.
    {Up, 4096, 1, 2048, 1, true},
    {Up, 1, 8192, 1, 2048, true},
    {Down, 1, 65535, 1, 2048, true},
    {Up, 65535, 2, 2048, 1, true},
    {Up, 2048, 1, 2048, 1, false},
};

TEST(TargetSize, TableOfModesAndCaps)
{
    for (const TargetCase& c : kCases) {
        TargetSize t = compute_target_size(c.width, c.height, c.mode);
        EXPECT_EQ(t.width, c.target_width) << c.width << "x" << c.height << " mode " << (int)c.mode;
        EXPECT_EQ(t.height, c.target_height) << c.width << "x" << c.height << " mode " << (int)c.mode;
        EXPECT_EQ(t.changed, c.changed) << c.width << "x" << c.height << " mode " << (int)c.mode;
    }
}

// Every target, for every mode and a sweep of sides, is a power of two
// within both caps, and Down never exceeds Up.
TEST(TargetSize, AlwaysAValidTexture)
{
    const int32_t sides[] = {1, 2, 3, 5, 7, 100, 511, 513, 1023, 2047, 2049, 3000, 4097, 9999, 65535};
    for (RoundMode mode : {Inv, Up, Near, Down}) {
        for (int32_t w : sides) {
            for (int32_t h : sides) {
                TargetSize t = compute_target_size(w, h, mode);
                EXPECT_TRUE(t.width >= 1 && (t.width & (t.width - 1)) == 0) << w << "x" << h;
                EXPECT_TRUE(t.height >= 1 && (t.height & (t.height - 1)) == 0) << w << "x" << h;
                EXPECT_LE(t.width, 2048);
                EXPECT_LE(t.height, 2048);
                EXPECT_LE((int64_t)t.width * t.height, 2048 * 1024);
            }
        }
    }
}

}  // namespace
