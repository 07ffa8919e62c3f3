#include <gtest/gtest.h>

#include "jobs/target_size.h"
#include "base/types.h"

namespace {

struct TargetCase {
    RoundMode mode;
    int32_t width, height;
    int32_t target_width, target_height;
    bool changed;
};

const TargetCaps DEFAULTS = {TARGET_DEFAULT_SIDE, TARGET_DEFAULT_PIXELS};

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
        TargetSize t = compute_target_size(c.width, c.height, c.mode, DEFAULTS);
        EXPECT_EQ(t.width, c.target_width) << c.width << "x" << c.height << " mode " << (int)c.mode;
        EXPECT_EQ(t.height, c.target_height) << c.width << "x" << c.height << " mode " << (int)c.mode;
        EXPECT_EQ(t.changed, c.changed) << c.width << "x" << c.height << " mode " << (int)c.mode;
    }
}

// Other caps, as --max-side and --max-pixels give them.
struct CapsCase {
    int32_t side;
    int64_t pixels;
    int32_t width, height;
    int32_t target_width, target_height;
};

const CapsCase kCapsCases[] = {
    // A larger engine limit keeps what the defaults halve.
    {4096, 4096 * 4096, 4096, 4096, 4096, 4096},
    {4096, 4096 * 4096, 3000, 3000, 4096, 4096},
    {16384, 16384LL * 16384, 16384, 16384, 16384, 16384},
    {16384, 16384LL * 16384, 9000, 300, 16384, 512},
    // A larger side alone: the default pixel cap halves the longer side
    // until it holds, a square on a tie taller side first.
    {4096, TARGET_DEFAULT_PIXELS, 4096, 4096, 2048, 1024},
    {4096, TARGET_DEFAULT_PIXELS, 4096, 256, 4096, 256},
    {4096, TARGET_DEFAULT_PIXELS, 4096, 1024, 2048, 1024},
    {16384, TARGET_DEFAULT_PIXELS, 16384, 16384, 2048, 1024},
    // More pixels alone: the side cap still halves both sides.
    {2048, 2048 * 2048, 2048, 2048, 2048, 2048},
    {2048, 2048 * 2048, 4096, 4096, 2048, 2048},
    // Smaller caps, for a mobile engine or thumbnails.
    {512, 512 * 512, 2048, 1024, 512, 256},
    {512, 512 * 256, 512, 512, 512, 256},
    {256, 256 * 256, 300, 200, 256, 128},
    {256, 1024, 300, 200, 32, 32},   // 256 x 128, then the longer side
    // The smallest caps: one pixel.
    {1, 1, 300, 200, 1, 1},
    {2048, 1, 2048, 2048, 1, 1},
    {1, 16384LL * 16384, 1, 5, 1, 1},
};

TEST(TargetSize, TableOfOtherCaps)
{
    for (const CapsCase& c : kCapsCases) {
        TargetSize t = compute_target_size(c.width, c.height, RoundMode::Up, TargetCaps{c.side, c.pixels});
        EXPECT_EQ(t.width, c.target_width) << c.width << "x" << c.height << " caps " << c.side << ", " << c.pixels;
        EXPECT_EQ(t.height, c.target_height) << c.width << "x" << c.height << " caps " << c.side << ", " << c.pixels;
    }
    // Settings without caps get the defaults.
    Settings none = {};
    TargetCaps caps = target_caps_of(none);
    EXPECT_EQ(caps.side, TARGET_DEFAULT_SIDE);
    EXPECT_EQ(caps.pixels, TARGET_DEFAULT_PIXELS);
}

// Every target, for every mode, a sweep of sides and a sweep of caps, is a
// power of two within both caps. (Down can give a larger side than Up:
// 2049 x 2 is 2048 x 2 down, but 4096 x 2 halves to 2048 x 1.)
TEST(TargetSize, AlwaysAValidTexture)
{
    const int32_t sides[] = {1, 2, 3, 5, 7, 100, 511, 513, 1023, 2047, 2049, 3000, 4097, 9999, 65535};
    const TargetCaps caps[] = {DEFAULTS, {1, 1}, {1, 4096}, {64, 8}, {4096, 2048 * 1024},
                               {16384, 16384LL * 16384}, {256, 65536}};
    for (TargetCaps cap : caps) {
        for (RoundMode mode : {Inv, Up, Near, Down}) {
            for (int32_t w : sides) {
                for (int32_t h : sides) {
                    TargetSize t = compute_target_size(w, h, mode, cap);
                    EXPECT_TRUE(t.width >= 1 && (t.width & (t.width - 1)) == 0) << w << "x" << h;
                    EXPECT_TRUE(t.height >= 1 && (t.height & (t.height - 1)) == 0) << w << "x" << h;
                    EXPECT_LE(t.width, cap.side);
                    EXPECT_LE(t.height, cap.side);
                    EXPECT_LE((int64_t)t.width * t.height, cap.pixels);
                }
            }
        }
    }
}

}  // namespace
