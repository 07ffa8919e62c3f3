#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "memory/arena.h"
#include "resample/convert.h"
#include "resample/hidden_colour.h"
#include "support/support.h"

namespace {

// Nothing here fills the pixels, so a test must write a source completely before converting it.
// The size is widened to 64 bits before the multiplications, which keeps a large product from
// overflowing int32_t.
Image arena_bytes(int32_t width, int32_t height)
{
    Image img;
    img.pixels = static_cast<uint8_t*>(arena_alloc(test_arena(), int64_t(width) * height * 4));
    img.width = width;
    img.height = height;
    img.components = 4;
    return img;
}

FloatImage arena_floats(int32_t width, int32_t height)
{
    FloatImage img;
    // Four floats of 4 bytes make 16 bytes a pixel, and the rows follow one another without
    // padding.
    img.pixels = static_cast<float*>(arena_alloc(test_arena(), int64_t(width) * height * 16));
    img.width = width;
    img.height = height;
    return img;
}

using ToBytes = void (*)(FloatImage, Image);
using ToFloats = void (*)(Image, FloatImage);

// One implementation's two directions, so that a test can run there and back on the same path; the
// name only labels failures.
struct Forms {
    const char* name;
    ToFloats to_floats;
    ToBytes to_bytes;
};
// The order matters: vector_forms picks entries 0, 2 and 3 by index, so an entry inserted before
// them would change what is compared with the scalar loop. The lambdas capture nothing, which is
// what lets them convert to the plain function pointers.
const Forms forms[] = {
    {"best", bytes_to_linear, linear_to_bytes},
    {"scalar", bytes_to_linear_scalar, linear_to_bytes_scalar},
    {"sse2", [](Image s, FloatImage d) { bytes_to_linear_on(PassPath::Sse2, s, d); },
     [](FloatImage s, Image d) { linear_to_bytes_on(PassPath::Sse2, s, d); }},
    {"avx", [](Image s, FloatImage d) { bytes_to_linear_on(PassPath::Avx, s, d); },
     [](FloatImage s, Image d) { linear_to_bytes_on(PassPath::Avx, s, d); }},
};
// The vector forms, each checked against the plain loop.
const Forms* const vector_forms[] = {&forms[0], &forms[2], &forms[3]};

TEST(Convert, RoundTripIsExactForEveryValueAndVisibleAlpha)
{
    // One pixel per (value, alpha) pair; each channel sees every value.
    for (const Forms& f : forms) {
        test_arena_init();
        // 255 rows, one for each alpha from 1 up. Alpha 0 is left out because it clears the
        // colour, which cannot then come back.
        Image in = arena_bytes(256, 255), out = arena_bytes(256, 255);
        FloatImage mid = arena_floats(256, 255);
        for (int32_t a = 1; a <= 255; a++)
            for (int32_t v = 0; v < 256; v++) {
                uint8_t* p = in.pixels + ((a - 1) * 256 + v) * 4;
                p[0] = uint8_t(v);
                p[1] = uint8_t(255 - v);
                // 7 is odd, so multiplying by it modulo 256 repeats no value, and each row still
                // holds all 256 in a different order. For v = 40 and a = 10 this is 290 & 255 =
                // 34.
                p[2] = uint8_t((v * 7 + a) & 255);
                p[3] = uint8_t(a);
            }
        f.to_floats(in, mid);
        f.to_bytes(mid, out);
        for (int32_t i = 0; i < 256 * 255 * 4; i++)
            ASSERT_EQ(out.pixels[i], in.pixels[i]) << f.name << " pixel " << i / 4 << " channel " << i % 4;
    }
}

TEST(Convert, ZeroAlphaClearsColour)
{
    for (const Forms& f : forms) {
        test_arena_init();
        // Five pixels are one group of four and one left over.
        Image in = arena_bytes(5, 1), out = arena_bytes(5, 1);
        FloatImage mid = arena_floats(5, 1);
        for (int32_t i = 0; i < 5; i++) {
            uint8_t px[4] = {255, uint8_t(40 * i), 17, 0};
            std::memcpy(in.pixels + i * 4, px, 4);
        }
        f.to_floats(in, mid);
        // Compared by value, so a float of -0 would pass as well.
        for (int32_t i = 0; i < 20; i++)
            EXPECT_EQ(mid.pixels[i], 0.0f) << f.name;
        f.to_bytes(mid, out);
        for (int32_t i = 0; i < 20; i++)
            EXPECT_EQ(out.pixels[i], 0) << f.name;
    }
}

// A float pixel with its colour already multiplied by alpha, and the bytes it must become: 255
// sqrt(C / A) for colour and 255 A for alpha, rounded to nearest with ties to even.
struct FloatToBytes {
    const char* what;
    float rgba[4];
    uint8_t expected[4];
};

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// The division uses alpha as it stands, before saturation: 0.3 / 1.2 = 0.25 has root 0.5 and gives
// 127.5, hence 128, where an alpha cut to 1 first would give 140. Colour is cleared by the float
// alpha, not by its byte: at alpha 1.0e-12 the alpha byte is 0, yet red is 255.
const FloatToBytes float_cases[] = {
    {"127.5 ties to even 128", {0.125f, 0.0f, 0.5f, 0.5f}, {128, 0, 255, 128}},
    {"negative alpha clears all", {0.5f, 0.5f, 0.5f, -0.25f}, {0, 0, 0, 0}},
    {"alpha above 1 saturates", {0.0f, 1.2f, 0.3f, 1.2f}, {0, 255, 128, 255}},
    {"negative colour is 0", {-0.01f, 0.25f, 1.0f, 1.0f}, {0, 128, 255, 255}},
    {"-0 alpha clears colour", {0.5f, 0.5f, 0.5f, -0.0f}, {0, 0, 0, 0}},
    {"NaN alpha", {0.5f, 0.5f, 0.5f, NaN}, {0, 0, 0, 0}},
    {"infinite alpha", {0.5f, Inf, 0.5f, Inf}, {0, 0, 0, 0}},
    {"NaN colour", {NaN, 0.25f, -Inf, 1.0f}, {0, 128, 0, 255}},
    {"infinite colour is out of range", {Inf, 0.0f, 0.0f, 1.0f}, {0, 0, 0, 255}},
    // Tiny alpha: 255 sqrt(C / A) between 255 and 2^31 saturates, beyond
    // 2^31 the conversion gives 0.
    {"huge quotient below 2^31", {1.0f, 0.0f, 0.0f, 1.0e-12f}, {255, 0, 0, 0}},
    {"huge quotient beyond 2^31", {1.0f, 1.0e-3f, 0.0f, 1.0e-30f}, {0, 0, 0, 0}},
    // Alphas whose 255 A is exactly 126.5 and 254.5.
    {"126.5 ties to even 126", {0.0f, 0.0f, 0.0f, 0x1.fbfbfcp-2f}, {0, 0, 0, 126}},
    {"254.5 ties to even 254", {0.0f, 0.0f, 0.0f, 0x1.fefefep-1f}, {0, 0, 0, 254}},
};

TEST(Convert, ListedFloatPixels)
{
    for (const Forms& f : forms)
        for (const FloatToBytes& c : float_cases) {
            test_arena_init();
            FloatImage src = arena_floats(1, 1);
            Image dst = arena_bytes(1, 1);
            std::memcpy(src.pixels, c.rgba, 16);
            f.to_bytes(src, dst);
            // The casts to int make a failure print numbers instead of characters.
            for (int ch = 0; ch < 4; ch++)
                EXPECT_EQ(int(dst.pixels[ch]), int(c.expected[ch])) << f.name << ": " << c.what << " channel " << ch;
        }
}

TEST(Convert, BytesToLinearArithmetic)
{
    // k is the float nearest 1/255; colour is (c k)^2 (a k), alpha a k.
    test_arena_init();
    Image src = arena_bytes(1, 1);
    FloatImage dst = arena_floats(1, 1);
    uint8_t px[4] = {255, 128, 1, 51};
    std::memcpy(src.pixels, px, 4);
    // Only the best form is checked here; VectorMatchesScalarOnBytes ties it and the other vector
    // forms to the scalar loop.
    bytes_to_linear(src, dst);
    const float k = 0.003921569f;
    float a = 51.0f * k;
    // The comparison is exact, so the order of the products counts: the colour is squared first
    // and multiplied by alpha last. Another grouping could round differently.
    EXPECT_EQ(dst.pixels[0], (255.0f * k) * (255.0f * k) * a);
    EXPECT_EQ(dst.pixels[1], ((128.0f * k) * (128.0f * k)) * a);
    EXPECT_EQ(dst.pixels[2], (k * k) * a);
    EXPECT_EQ(dst.pixels[3], a);
}

// Pixel counts that leave every remainder after groups of four and eight,
// at float images starting on each 16-byte step of a 32-byte line.
const int32_t awkward_counts[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 37 * 3};

// One row of `count` float pixels, a pixel off the arena's alignment when
// `shift` is 1.
FloatImage shifted_row(int32_t count, int32_t shift)
{
    FloatImage row = arena_floats(count + 1, 1);
    row.pixels += shift * 4;
    row.width = count;
    return row;
}

// Ten times in `odds`, one of the values that need care (NaN, infinities,
// beyond 2^31, signed zeros, subnormal, tiny, one); otherwise an ordinary
// value in [-0.5, 1.5).
float awkward_float(std::mt19937& rng, uint32_t odds)
{
    static const float specials[] = {NaN, Inf, -Inf, 3.0e38f, -0.0f, 0.0f, 1.0e-40f, 1.0e-20f, 2.0e9f, 1.0f};
    std::uniform_real_distribution<float> normal(-0.5f, 1.5f);
    uint32_t pick = rng() % odds;
    return pick < 10 ? specials[pick] : normal(rng);
}

TEST(Convert, VectorMatchesScalarOnAwkwardFloats)
{
    std::mt19937 rng(3);
    for (const Forms* f : vector_forms)
        for (int32_t count : awkward_counts)
            for (int32_t shift = 0; shift < 2; shift++) {
                test_arena_init();
                FloatImage src = shifted_row(count, shift);
                Image a = arena_bytes(count, 1), b = arena_bytes(count, 1);
                for (int64_t i = 0; i < int64_t(count) * 4; i++)
                    src.pixels[i] = awkward_float(rng, 24);
                f->to_bytes(src, a);
                linear_to_bytes_scalar(src, b);
                EXPECT_EQ(std::memcmp(a.pixels, b.pixels, size_t(count) * 4), 0) << f->name << " " << count << " pixels, shift " << shift;
            }
}

TEST(Convert, VectorMatchesScalarOnEdgeAlphas)
{
    // Every colour byte's float under each alpha that needs care: none,
    // tiny (quotients beyond 255 and beyond 2^31), every byte's own, one,
    // just above one. A row of alpha one is all opaque blocks of eight.
    std::vector<float> alphas = {0.0f, -0.0f, 1.0e-45f, 1.0e-38f, 1.0e-30f, 1.0e-12f, 1.0e-6f,
                                 1.0f, std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f)};
    // Stops at 254 because the alpha of byte 255, which is 1, is already listed.
    for (int32_t v = 1; v < 255; v++)
        alphas.push_back(float(v) * 0.003921569f);
    const int32_t width = 256 + 3;   // not a multiple of eight pixels
    for (const Forms* f : vector_forms) {
        test_arena_init();
        FloatImage src = arena_floats(width, int32_t(alphas.size()));
        Image a = arena_bytes(width, src.height), b = arena_bytes(width, src.height);
        for (int32_t y = 0; y < src.height; y++)
            for (int32_t x = 0; x < width; x++) {
                float c = float(x & 255) * 0.003921569f, alpha = alphas[size_t(y)];
                float* p = src.pixels + (int64_t(y) * width + x) * 4;
                // Dividing by alpha gives back c * c, so for ordinary alphas this channel lands on
                // a byte's own value.
                p[0] = (c * c) * alpha;
                p[1] = c * c;   // straight: a quotient above 1 for tiny alpha
                // Quotients from 0 to 0.258 that mostly fall between two bytes: x = 100 gives 255
                // sqrt(0.1), about 80.6, so the rounding is tested too.
                p[2] = float(x) * 1.0e-3f * alpha;
                p[3] = alpha;
            }
        f->to_bytes(src, a);
        linear_to_bytes_scalar(src, b);
        EXPECT_EQ(std::memcmp(a.pixels, b.pixels, size_t(width) * src.height * 4), 0) << f->name;
    }
}

// Opaque pixels in blocks of four (SSE2) and eight (AVX) skip the
// division (v / 1 is v), so their colour lanes must give the plain loop's
// bytes whatever they hold: awkward floats under alpha exactly 1, in rows
// where every block is opaque and in rows where one pixel of some blocks
// is not (alpha just below 1, or 0), at every count round the block sizes
// and both alignments.
TEST(Convert, VectorMatchesScalarOnOpaqueBlocks)
{
    std::mt19937 rng(5);
    const float breakers[] = {1.0f, std::nextafter(1.0f, 0.0f), 0.0f};
    for (const Forms* f : vector_forms)
        for (float breaker : breakers)
            for (int32_t count : awkward_counts)
                for (int32_t shift = 0; shift < 2; shift++) {
                    test_arena_init();
                    FloatImage src = shifted_row(count, shift);
                    Image a = arena_bytes(count, 1), b = arena_bytes(count, 1);
                    for (int64_t i = 0; i < count; i++) {
                        float* p = src.pixels + i * 4;
                        for (int c = 0; c < 3; c++)
                            p[c] = awkward_float(rng, 20);
                        p[3] = i % 11 == 5 ? breaker : 1.0f;
                    }
                    f->to_bytes(src, a);
                    linear_to_bytes_scalar(src, b);
                    EXPECT_EQ(std::memcmp(a.pixels, b.pixels, size_t(count) * 4), 0)
                        << f->name << " " << count << " pixels, shift " << shift << ", breaker " << breaker;
                }
}

// The opaque form on every path against the four-channel plain loops:
// forward, every colour byte with alpha 255 must give bytes_to_linear's
// colour floats; back, awkward colour floats under alpha exactly 1 (and
// awkward floats in each row's unused quarter, which must not leak) must
// give linear_to_bytes's bytes. Rows of every count round the blocks of
// four and eight, three rows, both alignments.
TEST(Convert, OpaqueFormMatchesTheFourChannelPlainLoopsToTheBit)
{
    std::mt19937 rng(7);
    for (PassPath path : {PassPath::Scalar, PassPath::Sse2, PassPath::Avx, convert_best_path()})
        for (int32_t count : awkward_counts)
            for (int32_t shift = 0; shift < 2; shift++) {
                SCOPED_TRACE(testing::Message() << "path " << int(path) << ", " << count << " pixels, shift " << shift);
                test_arena_init();
                const int32_t rows = 3;
                FloatImage wide = arena_floats(count, rows);
                FloatImage opaque = arena_floats(count * rows + 1, 1);
                opaque.pixels += shift;
                opaque.width = count;
                opaque.height = rows;
                Image bytes = arena_bytes(count, rows);
                for (int64_t i = 0; i < int64_t(count) * rows * 4; i++)
                    bytes.pixels[i] = i % 4 == 3 ? 255 : uint8_t(rng());
                bytes.pixels[0] = 255, bytes.pixels[1] = 0;
                for (int64_t i = 0; i < int64_t(count) * rows * 4; i++)
                    opaque.pixels[i] = awkward_float(rng, 12);
                bytes_to_linear_scalar(bytes, wide);
                bytes_to_linear_opaque_on(path, bytes, opaque);
                bool same = true;
                for (int64_t y = 0; y < rows; y++)
                    for (int64_t x = 0; x < count; x++)
                        for (int c = 0; c < 3; c++)
                            same = same && std::memcmp(&opaque.pixels[y * count * 4 + x * 3 + c],
                                                       &wide.pixels[(y * count + x) * 4 + c], 4) == 0;
                EXPECT_TRUE(same) << "to floats";

                for (int64_t i = 0; i < int64_t(count) * rows * 4; i++)
                    opaque.pixels[i] = awkward_float(rng, 20);
                for (int64_t y = 0; y < rows; y++)
                    for (int64_t x = 0; x < count; x++) {
                        for (int c = 0; c < 3; c++)
                            wide.pixels[(y * count + x) * 4 + c] = opaque.pixels[y * count * 4 + x * 3 + c];
                        wide.pixels[(y * count + x) * 4 + 3] = 1.0f;
                    }
                Image a = arena_bytes(count, rows), b = arena_bytes(count, rows);
                linear_opaque_to_bytes_on(path, opaque, a);
                linear_to_bytes_scalar(wide, b);
                EXPECT_EQ(std::memcmp(a.pixels, b.pixels, size_t(count) * rows * 4), 0) << "to bytes";
            }
}

// Opaque means every alpha byte 255, wherever the one that is not lies.
TEST(Convert, OpaqueOnlyWithEveryAlpha255)
{
    struct Case {
        int32_t width, height, at;   // the pixel whose alpha is `alpha`; -1: none
        uint8_t alpha;
        bool opaque;
    };
    const Case cases[] = {
        {1, 1, -1, 0, true}, {37, 5, -1, 0, true}, {37, 5, 0, 254, false}, {37, 5, 184, 0, false},
        {37, 5, 92, 127, false}, {64, 64, 4095, 254, false}, {64, 64, 2048, 255, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(size_t(c.width) * c.height * 4, 0);
        for (size_t i = 3; i < pixels.size(); i += 4)
            pixels[i] = 255;
        if (c.at >= 0)
            pixels[size_t(c.at) * 4 + 3] = c.alpha;
        EXPECT_EQ(is_opaque(Image{pixels.data(), c.width, c.height, 4}), c.opaque) << c.width << "x" << c.height << " at " << c.at;
    }
}

// The colour kept under transparent texels comes back by one vector per
// texel: the plain loop's bytes for awkward values (NaN, infinities,
// negatives, beyond 2^31, subnormals, every rounding edge of a byte), and
// only the texels of alpha 0 are written, their alpha staying 0.
TEST(Convert, HiddenColourVectorMatchesScalar)
{
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> normal(-0.1f, 1.2f);
    std::vector<float> values = {NaN, Inf, -Inf, 3.0e38f, 1.0e10f, -0.0f, 0.0f, 1.0e-40f, -1.0e-3f, 1.0f};
    for (int32_t k = 0; k < 256; k++) {
        // (k + 0.5) / 255 squared: the square root lands on a rounding edge.
        float edge = (float(k) + 0.5f) / 255.0f;
        values.push_back(edge * edge);
        values.push_back(std::nextafter(edge * edge, 0.0f));
        values.push_back(std::nextafter(edge * edge, 2.0f));
    }
    for (int32_t count : awkward_counts) {
        test_arena_init();
        const int32_t height = 3;
        FloatImage colour = arena_floats(count, height);
        Image plain = arena_bytes(count, height), vector = arena_bytes(count, height);
        for (int64_t i = 0; i < int64_t(count) * height; i++) {
            for (int c = 0; c < 4; c++)
                colour.pixels[i * 4 + c] = rng() % 3 ? values[rng() % values.size()] : normal(rng);
            for (int c = 0; c < 3; c++)
                plain.pixels[i * 4 + c] = uint8_t(rng());
            plain.pixels[i * 4 + 3] = rng() % 2 ? 0 : uint8_t(rng() | 1);
        }
        std::memcpy(vector.pixels, plain.pixels, size_t(count) * height * 4);
        std::vector<uint8_t> before(plain.pixels, plain.pixels + size_t(count) * height * 4);
        write_hidden_colour_on(PassPath::Scalar, colour, plain);
        for (PassPath path : {PassPath::Sse2, PassPath::Avx}) {
            std::memcpy(vector.pixels, before.data(), before.size());
            write_hidden_colour_on(path, colour, vector);
            EXPECT_EQ(std::memcmp(vector.pixels, plain.pixels, before.size()), 0)
                << count << " pixels, path " << int(path);
        }
        for (size_t i = 0; i < before.size(); i += 4) {
            if (before[i + 3] != 0) {
                EXPECT_EQ(std::memcmp(plain.pixels + i, before.data() + i, 4), 0) << i / 4;
            } else {
                EXPECT_EQ(plain.pixels[i + 3], 0) << i / 4;
            }
        }
    }
}

TEST(Convert, VectorMatchesScalarOnBytes)
{
    std::mt19937 rng(4);
    for (const Forms* f : vector_forms)
        for (int32_t count : awkward_counts)
            for (int32_t shift = 0; shift < 2; shift++) {
                test_arena_init();
                Image src = arena_bytes(count, 1);
                // Here the float destination is the image that gets shifted, with a spare pixel
                // for it; the scalar result stays at its own start.
                FloatImage a = arena_floats(count + 1, 1), b = arena_floats(count, 1);
                a.pixels += shift * 4;
                a.width = count;
                for (int32_t i = 0; i < count * 4; i++)
                    src.pixels[i] = uint8_t(rng());
                f->to_floats(src, a);
                bytes_to_linear_scalar(src, b);
                // Comparing memory tells -0 from +0, which comparing values would not.
                EXPECT_EQ(std::memcmp(a.pixels, b.pixels, size_t(count) * 16), 0) << f->name << " " << count << " pixels, shift " << shift;
            }
}

TEST(Convert, VectorMatchesScalarOnEveryByte)
{
    // Every value in every channel, each beside every alpha.
    for (const Forms* f : vector_forms) {
        test_arena_init();
        Image src = arena_bytes(256, 256);
        FloatImage a = arena_floats(256, 256), b = arena_floats(256, 256);
        for (int32_t y = 0; y < 256; y++)
            for (int32_t x = 0; x < 256; x++) {
                uint8_t* p = src.pixels + (y * 256 + x) * 4;
                p[0] = uint8_t(x);
                p[1] = uint8_t(255 - x);
                // For a fixed y the exclusive or only reorders the values of x, so blue also takes
                // every value beside every alpha, including alpha 0.
                p[2] = uint8_t(x ^ y);
                p[3] = uint8_t(y);
            }
        f->to_floats(src, a);
        bytes_to_linear_scalar(src, b);
        EXPECT_EQ(std::memcmp(a.pixels, b.pixels, size_t(256) * 256 * 16), 0) << f->name;
    }
}

// Normals: the vector 2 v - 1 renormalised and written back rounded to
// nearest, checked against the same arithmetic in double; a zero vector
// becomes (0, 0, 1); a flat map's bytes stay themselves; the plain form
// rounds each channel alone.
TEST(Convert, NormalsComeBackUnitAndRoundedToNearest)
{
    struct Case {
        float in[4];
        uint8_t want[4];
    };
    // The fourth channel takes no part in the length and does not divide the others: it is scaled
    // by 255 on its own, and an alpha of 0 leaves the normal intact. In the fourth case (0.5, 0,
    // 0.5) has length 0.7071, so x becomes 0.7071 and its byte 255 * 0.85355 = 217.7, written as
    // 218.
    const Case cases[] = {
        {{128.0f / 255, 128.0f / 255, 1.0f, 0.0f}, {128, 128, 255, 0}},   // flat stays flat
        {{0.5f, 0.5f, 0.5f, 0.5f}, {128, 128, 255, 128}},                 // the zero vector
        {{1.0f, 0.5f, 0.5f, 1.0f}, {255, 128, 128, 255}},
        {{0.75f, 0.5f, 0.75f, 0.3f}, {218, 128, 218, 76}},                // (0.5, 0, 0.5); 0.3 * 255 just below 76.5
        {{0.5f, 0.5f, 0.6f, 1.0f}, {128, 128, 255, 255}},                 // short: lengthened
    };
    test_arena_init();
    FloatImage f = arena_floats(1, 1);
    Image b = arena_bytes(1, 1);
    for (const Case& c : cases) {
        std::memcpy(f.pixels, c.in, 16);
        normals_to_bytes(f, b);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(int(b.pixels[k]), int(c.want[k])) << c.in[0] << " " << c.in[1] << " " << c.in[2] << " channel " << k;
    }
    // Every unit direction on a grid: each byte is the double answer
    // rounded to nearest (within a last-place tie).
    for (int i = 0; i <= 20; i++)
        for (int j = 0; j <= 20; j++) {
            // The fixed 0.9 makes z 0.8, so the length is never below 0.8 and the zero vector
            // stays out of this loop.
            float v[4] = {i / 20.0f, j / 20.0f, 0.9f, 1.0f};
            std::memcpy(f.pixels, v, 16);
            normals_to_bytes(f, b);
            // Starts from the stored floats, not from i / 20, so that the rounding of the inputs
            // is not counted as an error of the conversion.
            double n[3] = {2.0 * v[0] - 1.0, 2.0 * v[1] - 1.0, 2.0 * v[2] - 1.0};
            double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int k = 0; k < 3; k++) {
                double want = 255.0 * (n[k] / length * 0.5 + 0.5);
                // At i = 10 the exact answer is 127.5, and either 127 or 128 passes.
                EXPECT_LE(std::fabs(b.pixels[k] - want), 0.5 + 1e-4) << i << " " << j << " channel " << k;
            }
        }
    // These scale to 51, 127.5, 254.49 and 382.5: an ordinary value, a tie that goes to even, one
    // rounded down and one that saturates.
    float plain[4] = {0.2f, 0.5f, 0.998f, 1.5f};
    std::memcpy(f.pixels, plain, 16);
    plain_to_bytes(f, b);
    EXPECT_EQ(std::vector<int>(b.pixels, b.pixels + 4), (std::vector<int>{51, 128, 254, 255}));
}

} // namespace
