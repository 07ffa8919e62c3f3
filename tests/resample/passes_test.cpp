#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <algorithm>
#include <string>

#include "memory/arena.h"
#include "resample/convert.h"
#include "resample/kernels.h"
#include "resample/passes.h"
#include "support/resize_filters.h"
#include "support/support.h"

namespace {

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

template <PassPath P>
void horizontal_on(StageArena* arena, FloatImage dst, FloatImage src, ResizeFilter filter)
{
    resample_horizontal_on(P, arena, dst, src, filter);
}

template <PassPath P>
void vertical_on(StageArena* arena, FloatImage dst, FloatImage src, ResizeFilter filter)
{
    resample_vertical_on(P, arena, dst, src, filter);
}

// Each vector path forced (AVX falls back to SSE2 on a processor without
// it), and the pick the tool makes.
const PassPair passes[] = {
    {"horizontal", resample_horizontal, resample_horizontal_scalar, true},
    {"vertical", resample_vertical, resample_vertical_scalar, false},
    {"horizontal sse2", horizontal_on<PassPath::Sse2>, resample_horizontal_scalar, true},
    {"vertical sse2", vertical_on<PassPath::Sse2>, resample_vertical_scalar, false},
    {"horizontal avx", horizontal_on<PassPath::Avx>, resample_horizontal_scalar, true},
    {"vertical avx", vertical_on<PassPath::Avx>, resample_vertical_scalar, false},
};

// Lengths along the resampled axis: up and down, odd factors. With the
// four filters in both geometries they give tap counts from 1 to past 16:
// counts with a loop of their own and the general loop, which also runs
// groups of four taps.
struct Lengths {
    int32_t src, dst;
};
// 96 -> 64 and 48 -> 64 repeat their weights every 2 and 4 destinations;
// 97 -> 13 has more taps than any loop of its own. 64 -> 32 and 41 -> 28
// have neighbouring destinations two source pixels apart, with the clamp
// window on their middle taps (the AVX pass's pairs).
const Lengths lengths[] = {{37, 61}, {61, 23}, {97, 29}, {5, 7},   {2, 1},   {1, 3},
                           {43, 43}, {96, 64}, {48, 64}, {97, 13}, {64, 32}, {41, 28}};

TEST(Passes, VectorMatchesScalarToTheBit)
{
    // The axis that stays: 7 leaves rows over after groups of four and
    // pairs, and an odd pixel after pairs; 261 spans more than one run of
    // the vertical pass.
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

// The opaque form's rows (three floats a pixel at the start of each
// four-channel row), made from a four-channel image's colour; the unused
// quarter holds awkward floats that must not leak into any pixel. `shift`
// pixels (16 bytes) off the arena's 32-byte alignment.
FloatImage opaque_of(FloatImage wide, int32_t shift, uint32_t seed)
{
    FloatImage o = arena_image(wide.width * wide.height + 1, 1);
    fill_awkward(o, seed);
    o.pixels += 4 * shift;
    o.width = wide.width;
    o.height = wide.height;
    for (int64_t y = 0; y < wide.height; y++)
        for (int64_t x = 0; x < wide.width; x++)
            for (int c = 0; c < 3; c++)
                o.pixels[y * wide.width * 4 + x * 3 + c] = wide.pixels[(y * wide.width + x) * 4 + c];
    return o;
}

// The opaque form's colour against the four-channel result's.
bool same_colour_bits(FloatImage opaque, FloatImage wide)
{
    for (int64_t y = 0; y < wide.height; y++)
        for (int64_t x = 0; x < wide.width; x++)
            for (int c = 0; c < 3; c++) {
                float a = opaque.pixels[y * wide.width * 4 + x * 3 + c], b = wide.pixels[(y * wide.width + x) * 4 + c];
                if (!(std::isnan(a) && std::isnan(b)) && std::memcmp(&a, &b, 4) != 0)
                    return false;
            }
    return true;
}

// The opaque passes on every path, with every filter (the colour's
// arithmetic is the same in both geometries, though the tool takes the
// form in the centred one only) and both edge modes, over the lengths
// above and both alignments: the colour of the four-channel plain loop.
TEST(Passes, OpaqueFormMatchesTheFourChannelPlainLoopToTheBit)
{
    const int32_t acrosses[] = {7, 261};
    const PassPath paths[] = {PassPath::Scalar, PassPath::Sse2, PassPath::Avx, pass_best_path()};
    uint32_t seed = 1000;
    for (int32_t across : acrosses)
    for (bool horizontal : {true, false})
    for (PassPath path : paths)
        for (const NamedFilter& f : filters)
            for (Lengths len : lengths)
                for (int32_t shift = 0; shift < 2; shift++) {
                    test_arena_init();
                    FloatImage src = horizontal ? arena_image(len.src, across) : arena_image(across, len.src);
                    FloatImage want = horizontal ? arena_image(len.dst, across) : arena_image(across, len.dst);
                    fill_awkward(src, seed++);
                    FloatImage src3 = opaque_of(src, shift, seed++);
                    FloatImage got = opaque_of(want, shift, seed++);
                    if (horizontal) {
                        // Four channels in, as the tool's band holds them.
                        FloatImage shifted = src;
                        if (shift) {
                            shifted = arena_image(src.width * src.height + 1, 1);
                            shifted.pixels += 4 * shift;
                            shifted.width = src.width;
                            shifted.height = src.height;
                            std::memcpy(shifted.pixels, src.pixels, size_t(float_count(src)) * 4);
                        }
                        resample_horizontal_scalar(test_arena(), want, src, f.filter);
                        resample_horizontal_opaque_on(path, test_arena(), got, shifted, f.filter);
                    } else {
                        resample_vertical_scalar(test_arena(), want, src, f.filter);
                        resample_vertical_opaque_on(path, test_arena(), got, src3, f.filter);
                    }
                    EXPECT_TRUE(same_colour_bits(got, want))
                        << (horizontal ? "horizontal" : "vertical") << " path " << int(path) << " " << f.name << " "
                        << len.src << "->" << len.dst << " across " << across << " shift " << shift;
                }
}

TEST(Passes, VectorMatchesScalarOnAPaddedList)
{
    // 6827 -> 2048 at radius 3 has destinations padded with zero-weight
    // taps, so their weights differ from destination 0's; in the centred
    // geometry every destination has a phase of its own.
    const ResizeFilter l3s[] = {{lanczos3, 3.0f, ResizeGeometry::Classic}, {lanczos3, 3.0f}};
    for (const ResizeFilter& l3 : l3s)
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

TEST(Passes, VectorMatchesScalarOnADestinationLargeEnoughToStream)
{
    // 8 MiB and more of destination goes past the cache: another store.
    const ResizeFilter l4s[] = {{lanczos4, 4.0f, ResizeGeometry::Classic}, {lanczos4, 4.0f}};
    for (const ResizeFilter& l4 : l4s)
    for (const PassPair& p : passes) {
        test_arena_init();
        FloatImage src = p.horizontal ? arena_image(301, 1024) : arena_image(1025, 301);
        FloatImage a = p.horizontal ? arena_image(512, 1024) : arena_image(1025, 512);
        FloatImage b = p.horizontal ? arena_image(512, 1024) : arena_image(1025, 512);
        fill_awkward(src, 11);
        p.vector(test_arena(), a, src, l4);
        p.scalar(test_arena(), b, src, l4);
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
    // Classic geometry: taps at -3, -1, 1 and 3 all fall on the second
    // pixel; the centre tap (weight 0.524) on the first.
    const ResizeFilter l4{lanczos4, 4.0f, ResizeGeometry::Classic};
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
    const ResizeFilter l4{lanczos4, 4.0f, ResizeGeometry::Classic};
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

// What a user sees of a resize: bytes in, both passes in the default
// geometry, bytes out.
Image byte_image(int32_t width, int32_t height)
{
    return Image{static_cast<uint8_t*>(arena_alloc(test_arena(), int64_t(width) * height * 4)), width, height, 4};
}

uint8_t* pixel(Image img, int32_t x, int32_t y)
{
    return img.pixels + (int64_t(y) * img.width + x) * 4;
}

Image resize_bytes(Image in, int32_t tw, int32_t th, ResizeFilter f)
{
    FloatImage f0 = arena_image(in.width, in.height);
    bytes_to_linear(in, f0);
    FloatImage f1 = f0;
    if (tw != in.width) {
        f1 = arena_image(tw, in.height);
        resample_horizontal(test_arena(), f1, f0, f);
    }
    FloatImage f2 = f1;
    if (th != in.height) {
        f2 = arena_image(tw, th);
        resample_vertical(test_arena(), f2, f1, f);
    }
    Image out = byte_image(tw, th);
    linear_to_bytes(f2, out);
    return out;
}

// Each behaviour returns an empty text when it holds, else what went wrong.
using Behaviour = std::string (*)(ResizeFilter f);

// A grey ramp 0, 5, 10, ... along one axis, enlarged 48 -> 64: the values
// rise strictly except near the edges, where the tile wraps from the top
// of the ramp back to 0.
std::string ramp_rises(ResizeFilter f)
{
    for (int axis = 0; axis < 2; axis++) {
        test_arena_init();
        Image in = axis == 0 ? byte_image(48, 3) : byte_image(3, 48);
        for (int32_t y = 0; y < in.height; y++)
            for (int32_t x = 0; x < in.width; x++) {
                uint8_t v = uint8_t(5 * (axis == 0 ? x : y));
                uint8_t* p = pixel(in, x, y);
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        Image out = axis == 0 ? resize_bytes(in, 64, 3, f) : resize_bytes(in, 3, 64, f);
        for (int32_t i = 4; i < 64 - 4; i++) {
            uint8_t a = axis == 0 ? pixel(out, i - 1, 1)[0] : pixel(out, 1, i - 1)[0];
            uint8_t b = axis == 0 ? pixel(out, i, 1)[0] : pixel(out, 1, i)[0];
            if (!(b > a))
                return "axis " + std::to_string(axis) + ": " + std::to_string(a) + " then " +
                       std::to_string(b) + " at " + std::to_string(i);
        }
    }
    return "";
}

std::string constant_stays(ResizeFilter f)
{
    const int32_t sizes[][4] = {{37, 23, 64, 32}, {300, 200, 256, 128}, {3, 5, 8, 2}};
    for (const int32_t* z : sizes) {
        test_arena_init();
        Image in = byte_image(z[0], z[1]);
        for (int64_t i = 0; i < int64_t(z[0]) * z[1]; i++) {
            const uint8_t c[4] = {200, 100, 50, 255};
            std::memcpy(in.pixels + i * 4, c, 4);
        }
        Image out = resize_bytes(in, z[2], z[3], f);
        for (int64_t i = 0; i < int64_t(z[2]) * z[3] * 4; i++)
            if (out.pixels[i] != in.pixels[i % 4])
                return std::to_string(z[0]) + "x" + std::to_string(z[1]) + " byte " + std::to_string(i);
    }
    return "";
}

// Noise shifted by `shift` source pixels along one axis comes out shifted
// by shift * dst / src pixels, to the bit: 256 -> 512 by 2, 512 -> 256 by 1.
std::string shift_follows(ResizeFilter f)
{
    const int32_t cases[][3] = {{256, 512, 1}, {512, 256, 2}};
    for (const int32_t* c : cases)
        for (int axis = 0; axis < 2; axis++) {
            test_arena_init();
            int32_t across = 5, src = c[0], dst = c[1], shift = c[2], moved = shift * dst / src;
            Image a = axis == 0 ? byte_image(src, across) : byte_image(across, src);
            Image b = axis == 0 ? byte_image(src, across) : byte_image(across, src);
            std::mt19937 rng(uint32_t(src + axis));
            for (int64_t i = 0; i < int64_t(src) * across * 4; i++)
                a.pixels[i] = uint8_t(rng());
            for (int32_t k = 0; k < across; k++)
                for (int32_t i = 0; i < src; i++) {
                    int32_t to = (i + shift) % src;
                    std::memcpy(axis == 0 ? pixel(b, to, k) : pixel(b, k, to),
                                axis == 0 ? pixel(a, i, k) : pixel(a, k, i), 4);
                }
            Image ra = axis == 0 ? resize_bytes(a, dst, across, f) : resize_bytes(a, across, dst, f);
            Image rb = axis == 0 ? resize_bytes(b, dst, across, f) : resize_bytes(b, across, dst, f);
            for (int32_t k = 0; k < across; k++)
                for (int32_t i = 0; i < dst; i++) {
                    int32_t to = (i + moved) % dst;
                    const uint8_t* want = axis == 0 ? pixel(ra, i, k) : pixel(ra, k, i);
                    const uint8_t* got = axis == 0 ? pixel(rb, to, k) : pixel(rb, k, to);
                    if (std::memcmp(want, got, 4) != 0)
                        return std::to_string(src) + "->" + std::to_string(dst) + " axis " +
                               std::to_string(axis) + " at " + std::to_string(i);
                }
        }
    return "";
}

// Single-pixel checks halved: every destination sits between two columns
// and two rows, so each takes the two colours alike.
std::string checkerboard_halves_flat(ResizeFilter f)
{
    test_arena_init();
    Image in = byte_image(64, 64);
    const uint8_t colours[2][4] = {{250, 20, 100, 255}, {10, 200, 30, 255}};
    for (int32_t y = 0; y < 64; y++)
        for (int32_t x = 0; x < 64; x++)
            std::memcpy(pixel(in, x, y), colours[(x + y) & 1], 4);
    Image out = resize_bytes(in, 32, 32, f);
    for (int64_t i = 4; i < 32 * 32 * 4; i++)
        if (out.pixels[i] != out.pixels[i % 4])
            return "byte " + std::to_string(i) + " is " + std::to_string(out.pixels[i]) + ", byte " +
                   std::to_string(i % 4) + " " + std::to_string(out.pixels[i % 4]);
    return "";
}

TEST(Passes, ResizesLookRight)
{
    struct Case {
        const char* name;
        Behaviour holds;
    };
    const Case cases[] = {
        {"a ramp enlarged keeps rising", ramp_rises},
        {"a constant image stays constant", constant_stays},
        {"a shifted source gives a shifted result", shift_follows},
        {"a halved checkerboard is one flat colour", checkerboard_halves_flat},
    };
    for (const Case& c : cases)
        for (const NamedFilter& f : filters) {
            if (f.filter.geometry != ResizeGeometry::Centred || f.filter.edges != EdgeMode::Wrap)
                continue;
            EXPECT_EQ(c.holds(f.filter), "") << c.name << ", " << f.name;
        }
}

// A step between a dark and a bright level, along either axis, enlarged
// and reduced: no output below the dark level or above the bright one
// (the anti-ringing clamp), with each filter; the tile's wrap makes a
// second step, bright to dark.
TEST(Passes, StepsStayWithinTheirLevels)
{
    const int dark_levels[] = {40, 80, 0};
    const Lengths sizes[] = {{28, 32}, {96, 128}, {365, 512}, {1280, 2048}, {4096, 2048}, {3000, 2048}};
    for (const NamedFilter& f : filters) {
        if (f.filter.geometry != ResizeGeometry::Centred)
            continue;
        for (int dark : dark_levels)
            for (Lengths z : sizes)
                for (int axis = 0; axis < 2; axis++) {
                    test_arena_init();
                    Image in = axis == 0 ? byte_image(z.src, 2) : byte_image(2, z.src);
                    for (int32_t k = 0; k < 2; k++)
                        for (int32_t i = 0; i < z.src; i++) {
                            uint8_t v = uint8_t(i < z.src / 2 ? dark : 255);
                            uint8_t* p = axis == 0 ? pixel(in, i, k) : pixel(in, k, i);
                            p[0] = p[1] = p[2] = v;
                            p[3] = 255;
                        }
                    Image out = axis == 0 ? resize_bytes(in, z.dst, 2, f.filter) : resize_bytes(in, 2, z.dst, f.filter);
                    int lowest = 255, highest = 0;
                    for (int64_t i = 0; i < int64_t(z.dst) * 2; i++) {
                        lowest = std::min(lowest, int(out.pixels[i * 4]));
                        highest = std::max(highest, int(out.pixels[i * 4]));
                    }
                    EXPECT_EQ(lowest, dark) << f.name << " " << z.src << "->" << z.dst << " axis " << axis;
                    EXPECT_EQ(highest, 255) << f.name << " " << z.src << "->" << z.dst << " axis " << axis;
                }
    }
}

// A tiling texture's edge pixels: with wrapped edges they take in the
// opposite edge, with clamped ones nothing of it. Two sources share their
// near half (noise) and differ in the far half (black or white); the
// output's edge pixel on the near side must be the same under clamp and
// differ under wrap. Enlarged and reduced, both axes, both geometries,
// each edge in turn.
TEST(Passes, ClampedEdgesIgnoreTheOppositeEdge)
{
    const Lengths sizes[] = {{48, 64}, {100, 64}, {37, 61}, {300, 128}};
    for (ResizeGeometry g : {ResizeGeometry::Centred, ResizeGeometry::Classic})
        for (Lengths z : sizes)
            for (int axis = 0; axis < 2; axis++)
                for (int near_end = 0; near_end < 2; near_end++) {
                    bool same[2];
                    for (EdgeMode edges : {EdgeMode::Wrap, EdgeMode::Clamp}) {
                        uint8_t edge_pixel[2][4];
                        for (int far_level = 0; far_level < 2; far_level++) {
                            test_arena_init();
                            ResizeFilter f{lanczos4, 4.0f, g, edges};
                            Image in = axis == 0 ? byte_image(z.src, 1) : byte_image(1, z.src);
                            std::mt19937 rng(uint32_t(z.src));
                            for (int32_t i = 0; i < z.src; i++) {
                                bool far = near_end == 0 ? i >= z.src / 2 : i < z.src / 2;
                                uint8_t* p = axis == 0 ? pixel(in, i, 0) : pixel(in, 0, i);
                                for (int c = 0; c < 3; c++)
                                    p[c] = far ? uint8_t(far_level * 255) : uint8_t(80 + rng() % 90);
                                p[3] = 255;
                            }
                            Image out = axis == 0 ? resize_bytes(in, z.dst, 1, f) : resize_bytes(in, 1, z.dst, f);
                            std::memcpy(edge_pixel[far_level], out.pixels + (near_end == 0 ? 0 : (z.dst - 1) * 4), 4);
                        }
                        same[int(edges)] = std::memcmp(edge_pixel[0], edge_pixel[1], 4) == 0;
                    }
                    std::string name = std::string(g == ResizeGeometry::Classic ? "classic " : "") +
                                       std::to_string(z.src) + "->" + std::to_string(z.dst) + " axis " +
                                       std::to_string(axis) + (near_end == 0 ? " first" : " last");
                    EXPECT_TRUE(same[int(EdgeMode::Clamp)]) << name;
                    EXPECT_FALSE(same[int(EdgeMode::Wrap)]) << name;
                }
}

} // namespace
