#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "memory/arena.h"
#include "resample/kernels.h"
#include "resample/passes.h"
#include "support/support.h"

namespace {

struct NamedFilter {
    const char* name;
    ResizeFilter filter;
};

const NamedFilter filters[] = {
    {"lanczos4", {lanczos4, 4.0f}},
    {"lanczos3", {lanczos3, 3.0f}},
    {"blackman_harris4", {blackman_harris4, 4.0f}},
    {"blackman_harris3", {blackman_harris3, 3.0f}},
};

FloatImage arena_image(int32_t width, int32_t height)
{
    FloatImage img;
    img.pixels = static_cast<float*>(arena_alloc(test_arena(), int64_t(width) * height * 16));
    img.width = width;
    img.height = height;
    return img;
}

int64_t float_count(FloatImage img)
{
    return int64_t(img.width) * img.height * 4;
}

// Mostly ordinary values of both signs, sprinkled with the ones that show a
// reordered sum or a fused multiply-add: NaN, infinities, huge and tiny.
void fill_awkward(FloatImage img, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> normal(-2.0f, 2.0f);
    const float specials[] = {
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, 1.0e-40f, -0.0f, 1.0e30f,
    };
    for (int64_t i = 0; i < float_count(img); i++) {
        uint32_t pick = rng() % 64;
        img.pixels[i] = pick < 8 ? specials[pick] : normal(rng) * (pick < 16 ? 1.0e6f : 1.0f);
    }
}

void fill_constant(FloatImage img, const float rgba[4])
{
    for (int64_t i = 0; i < float_count(img); i++)
        img.pixels[i] = rgba[i % 4];
}

// Bit-identical, except that any two NaNs match: when two NaNs meet in an
// add, which one's sign and payload survives depends on the operand order
// the compiler picks, and every NaN becomes byte 0 in the end anyway.
bool same_bits(FloatImage a, FloatImage b)
{
    for (int64_t i = 0; i < float_count(a); i++) {
        if (std::isnan(a.pixels[i]) && std::isnan(b.pixels[i]))
            continue;
        if (std::memcmp(&a.pixels[i], &b.pixels[i], 4) != 0)
            return false;
    }
    return true;
}

using Pass = void (*)(StageArena*, FloatImage, FloatImage, ResizeFilter);

struct PassPair {
    const char* name;
    Pass vector;
    Pass scalar;
    bool horizontal;
};

const PassPair passes[] = {
    {"horizontal", resample_horizontal, resample_horizontal_scalar, true},
    {"vertical", resample_vertical, resample_vertical_scalar, false},
};

// Lengths along the resampled axis: up and down, odd factors, none a
// multiple of four. With the four filters they give 1, 3, 5, 7, 9, 13 and
// 15 taps per destination: each count with a loop of its own and the
// general loop, which also runs groups of four taps.
struct Lengths {
    int32_t src, dst;
};
const Lengths lengths[] = {{37, 61}, {61, 23}, {97, 29}, {5, 7}, {2, 1}, {1, 3}, {43, 43}};

TEST(Passes, VectorMatchesScalarToTheBit)
{
    // The axis that stays: 7 leaves rows over after groups of four; 261
    // spans more than one run of the vertical pass.
    const int32_t acrosses[] = {7, 261};
    uint32_t seed = 1;
    for (int32_t across : acrosses)
    for (const PassPair& p : passes)
        for (const NamedFilter& f : filters)
            for (Lengths len : lengths) {
                test_arena_init();
                FloatImage src = p.horizontal ? arena_image(len.src, across) : arena_image(across, len.src);
                FloatImage a = p.horizontal ? arena_image(len.dst, across) : arena_image(across, len.dst);
                FloatImage b = p.horizontal ? arena_image(len.dst, across) : arena_image(across, len.dst);
                fill_awkward(src, seed++);
                p.vector(test_arena(), a, src, f.filter);
                p.scalar(test_arena(), b, src, f.filter);
                EXPECT_TRUE(same_bits(a, b))
                    << p.name << " " << f.name << " " << len.src << "->" << len.dst << " across " << across;
            }
}

TEST(Passes, VectorMatchesScalarOnAPaddedList)
{
    // 6827 -> 2048 at radius 3 has destinations padded with zero-weight
    // taps, so their weights differ from destination 0's.
    const ResizeFilter l3{lanczos3, 3.0f};
    for (const PassPair& p : passes) {
        test_arena_init();
        FloatImage src = p.horizontal ? arena_image(6827, 1) : arena_image(1, 6827);
        FloatImage a = p.horizontal ? arena_image(2048, 1) : arena_image(1, 2048);
        FloatImage b = p.horizontal ? arena_image(2048, 1) : arena_image(1, 2048);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> normal(-1.0f, 1.0f);
        for (int64_t i = 0; i < float_count(src); i++)
            src.pixels[i] = normal(rng);
        p.vector(test_arena(), a, src, l3);
        p.scalar(test_arena(), b, src, l3);
        EXPECT_TRUE(same_bits(a, b)) << p.name;
    }
}

TEST(Passes, ConstantImageStaysConstant)
{
    const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (const PassPair& p : passes)
        for (const NamedFilter& f : filters)
            for (Lengths len : lengths) {
                test_arena_init();
                FloatImage src = p.horizontal ? arena_image(len.src, 3) : arena_image(3, len.src);
                FloatImage dst = p.horizontal ? arena_image(len.dst, 3) : arena_image(3, len.dst);
                fill_constant(src, rgba);
                p.vector(test_arena(), dst, src, f.filter);
                for (int64_t i = 0; i < float_count(dst); i++)
                    ASSERT_NEAR(dst.pixels[i], rgba[i % 4], 2e-6f)
                        << p.name << " " << f.name << " " << len.src << "->" << len.dst << " at " << i;
            }
}

TEST(Passes, HalvingTwoPixels)
{
    // Taps at -3, -1, 1 and 3 all fall on the second pixel; the centre tap
    // (weight 0.524) on the first.
    const ResizeFilter l4{lanczos4, 4.0f};
    test_arena_init();
    FloatImage row = arena_image(2, 1), col = arena_image(1, 2);
    float values[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    std::memcpy(row.pixels, values, sizeof values);
    std::memcpy(col.pixels, values, sizeof values);
    FloatImage h = arena_image(1, 1), v = arena_image(1, 1);
    resample_horizontal(test_arena(), h, row, l4);
    resample_vertical(test_arena(), v, col, l4);
    for (int c = 0; c < 4; c++) {
        EXPECT_NEAR(h.pixels[c], 0.4758736f, 2e-6f);
        EXPECT_EQ(h.pixels[c], v.pixels[c]);
    }
}

TEST(Passes, VerticalRowZeroWrapsToTheBottom)
{
    const ResizeFilter l4{lanczos4, 4.0f};
    test_arena_init();
    FloatImage src = arena_image(3, 16), dst = arena_image(3, 8);
    std::memset(src.pixels, 0, size_t(float_count(src)) * 4);
    for (int32_t i = 0; i < 12; i++)
        src.pixels[15 * 3 * 4 + i] = 1.0f;   // the last source row only
    resample_vertical(test_arena(), dst, src, l4);
    // Row 0 takes the tap at relative -1, source row 15 (weight 0.325).
    for (int32_t i = 0; i < 12; i++)
        EXPECT_NEAR(dst.pixels[i], 0.3251604f, 2e-6f);
}

TEST(Passes, ScaleOneCopiesWithLanczosAndBlursWithBlackmanHarris)
{
    test_arena_init();
    FloatImage src = arena_image(9, 5), a = arena_image(9, 5), b = arena_image(9, 5);
    fill_awkward(src, 99);
    // Accumulation starts from +0, so -0 would come out +0: leave it out
    // with the non-finite values.
    for (int64_t i = 0; i < float_count(src); i++)
        if (!std::isfinite(src.pixels[i]) || src.pixels[i] == 0.0f)
            src.pixels[i] = 0.5f;
    resample_horizontal(test_arena(), a, src, ResizeFilter{lanczos4, 4.0f});
    resample_vertical(test_arena(), b, src, ResizeFilter{lanczos3, 3.0f});
    EXPECT_EQ(std::memcmp(a.pixels, src.pixels, size_t(float_count(src)) * 4), 0);
    EXPECT_EQ(std::memcmp(b.pixels, src.pixels, size_t(float_count(src)) * 4), 0);
    resample_horizontal(test_arena(), a, src, ResizeFilter{blackman_harris4, 4.0f});
    EXPECT_NE(std::memcmp(a.pixels, src.pixels, size_t(float_count(src)) * 4), 0);
}

TEST(Passes, UnalignedImagesTakeThePlainLoop)
{
    // Not arena memory: the vector form must not fault on it.
    test_arena_init();
    const ResizeFilter l4{lanczos4, 4.0f};
    FloatImage src = arena_image(13, 3), want = arena_image(9, 3);
    fill_awkward(src, 5);
    uint8_t* raw = static_cast<uint8_t*>(arena_alloc(test_arena(), 9 * 3 * 16 + 16));
    FloatImage odd{reinterpret_cast<float*>(raw + 4), 9, 3};
    resample_horizontal(test_arena(), odd, src, l4);
    resample_horizontal_scalar(test_arena(), want, src, l4);
    EXPECT_TRUE(same_bits(odd, want));
}

} // namespace
