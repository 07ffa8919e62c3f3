/*
 * Turns images of four 8-bit channels per pixel into 32-bit floats and back. Colour is squared and
 * multiplied by alpha on the way in, then divided by alpha and square-rooted on the way out; plain
 * data is only scaled, and normals are brought back to unit length when written. The scalar loops
 * set the arithmetic and the SSE2 ones repeat it several lanes at a time. Each call for the colour
 * conversions caps its path at what the build and simd_paths() allow, then falls from AVX to SSE2
 * to scalar. The opaque form packs three floats per pixel and drops alpha, so it suits only images
 * that pass is_opaque.
 */
#include "resample/convert.h"

#include "base/simd_paths.h"
#include "resample/convert_avx.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The float nearest to 1/255, given by its bits so every build agrees.
static constexpr float K = std::bit_cast<float>(0x3B808081u);
// Ties the bit pattern to its decimal value. 255 * K rounds to exactly 1.0f, so a full alpha byte
// leaves colour unchanged when multiplied in and can later be recognised by an equality test.
static_assert(K == 0.003921569f);

// Squaring approximates the decoding to linear light, and alpha is already linear, so it is only
// scaled. With colour and alpha both 128, v = 0.50196, v * v = 0.25197, and the stored colour is
// 0.12648. At alpha 0 the colour becomes 0 and can't be recovered.
void bytes_to_linear_scalar(Image src, FloatImage dst)
{
    // Widened before the multiplication so a large image can't overflow 32 bits. The pixels are
    // walked as one run, so rows must follow each other without gaps.
    int64_t count = int64_t(src.width) * src.height;
    for (int64_t i = 0; i < count; i++) {
        const uint8_t* p = src.pixels + i * 4;
        float r = float(p[0]) * K, g = float(p[1]) * K, b = float(p[2]) * K, a = float(p[3]) * K;
        float* out = dst.pixels + i * 4;
        out[0] = (r * r) * a;
        out[1] = (g * g) * a;
        out[2] = (b * b) * a;
        out[3] = a;
    }
}

// What converting to a 32-bit integer under the default rounding and then
// saturating to 16 and to 8 bits does: NaN and anything at or beyond 2^31
// become the integer -2^31 and so 0, the rest round to nearest-even.
static inline uint8_t float_to_byte(float y)
{
    // Written as a negated range test so that NaN, which fails both comparisons, leaves here;
    // further down neither clamp would catch it before the cast. Positive infinity gives 0 too,
    // whereas 300 goes on and saturates to 255.
    if (!(y < 2147483648.0f && y >= -2147483648.0f))
        return 0;
    // Ties go to the even integer under the default rounding mode: 0.5 gives 0, 1.5 gives 2 and
    // 127.5 gives 128.
    float n = std::nearbyint(y);
    if (n <= 0.0f)
        return 0;
    if (n >= 255.0f)
        return 255;
    return uint8_t(n);
}

// Undoes bytes_to_linear_scalar: 0.12648 / 0.50196 = 0.25197, whose root times 255 is 128 again.
// Colour that exceeds its alpha saturates at 255, and a negative quotient has a NaN root and
// becomes 0.
void linear_to_bytes_scalar(FloatImage src, Image dst)
{
    int64_t count = int64_t(src.width) * src.height;
    for (int64_t i = 0; i < count; i++) {
        const float* p = src.pixels + i * 4;
        float a = p[3];
        // Keeps the division away from zero, negative, infinite and NaN alphas; such pixels come
        // out with black colour.
        bool has_colour = a > 0.0f && a < std::numeric_limits<float>::infinity();
        uint8_t* out = dst.pixels + i * 4;
        for (int c = 0; c < 3; c++)
            out[c] = has_colour ? float_to_byte(255.0f * std::sqrt(p[c] / a)) : 0;
        out[3] = float_to_byte(255.0f * a);
    }
}

// Tells whether every alpha byte is 255. An image without pixels counts as opaque, because the AND
// then keeps its initial ones.
bool is_opaque(Image image)
{
    // One AND over every word, no early exit, so the loop vectorises.
    int64_t count = int64_t(image.width) * image.height;
    uint32_t all = ~0u;
    for (int64_t i = 0; i < count; i++) {
        uint32_t word;
        // Copying the word avoids any alignment or aliasing demand on the byte pointer.
        __builtin_memcpy(&word, image.pixels + i * 4, 4);
        all &= word;
    }
    uint32_t alpha;
    // The mask is built from bytes in memory order, so it selects the fourth byte whatever the
    // machine's endianness. A single alpha of 254 clears its lowest bit in the AND and fails the
    // test below.
    const uint8_t opaque[4] = {0, 0, 0, 255};
    __builtin_memcpy(&alpha, opaque, 4);
    return (all & alpha) == alpha;
}

// The plain loops of the opaque form: bytes_to_linear_scalar's and
// linear_to_bytes_scalar's arithmetic, the alpha lane left out.
static void bytes_to_linear_opaque_scalar(Image src, FloatImage dst)
{
    for (int32_t y = 0; y < src.height; y++) {
        const uint8_t* in = src.pixels + int64_t(y) * src.width * 4;
        // Rows still start four floats per pixel apart although pixels are packed by three: at
        // width 100 a row fills 300 of its 400 floats. This is why the loop goes row by row and
        // not over one flat count.
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < src.width; x++) {
            const uint8_t* p = in + int64_t(x) * 4;
            float a = float(p[3]) * K;
            for (int c = 0; c < 3; c++) {
                float v = float(p[c]) * K;
                out[int64_t(x) * 3 + c] = (v * v) * a;
            }
        }
    }
}

// The float rows carry no alpha, so 255 is written outright. Dividing by 1 keeps the expression
// the same as the four-channel form's at full alpha.
static void linear_opaque_to_bytes_scalar(FloatImage src, Image dst)
{
    for (int32_t y = 0; y < src.height; y++) {
        const float* in = src.pixels + int64_t(y) * src.width * 4;
        uint8_t* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < src.width; x++) {
            for (int c = 0; c < 3; c++)
                out[int64_t(x) * 4 + c] = float_to_byte(255.0f * std::sqrt(in[int64_t(x) * 3 + c] / 1.0f));
            out[int64_t(x) * 4 + 3] = 255;
        }
    }
}

// Counts channels, not pixels: all four are scaled alike, with no squaring and no multiplication
// by alpha.
void bytes_to_plain(Image src, FloatImage dst)
{
    int64_t count = int64_t(src.width) * src.height * 4;
    for (int64_t i = 0; i < count; i++)
        dst.pixels[i] = float(src.pixels[i]) * K;
}

// The inverse of bytes_to_plain. Values that a filter pushed below 0 or above 1 saturate to 0 or
// 255.
void plain_to_bytes(FloatImage src, Image dst)
{
    int64_t count = int64_t(src.width) * src.height * 4;
    for (int64_t i = 0; i < count; i++)
        dst.pixels[i] = float_to_byte(255.0f * src.pixels[i]);
}

// Rounded to nearest, not truncated: truncation would darken flat areas by
// half a level per resize.
void normals_to_bytes(FloatImage src, Image dst)
{
    int64_t count = int64_t(src.width) * src.height;
    for (int64_t i = 0; i < count; i++) {
        const float* p = src.pixels + i * 4;
        float n[3];
        // Maps the stored 0 .. 1 range back to -1 .. 1 before measuring the length, since
        // averaging unit vectors shortens them.
        for (int c = 0; c < 3; c++)
            n[c] = p[c] * 2.0f - 1.0f;
        float length = std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]);
        uint8_t* out = dst.pixels + i * 4;
        // A zero, infinite or NaN length gives no direction to keep, so those pixels take the
        // fixed normal below. Otherwise (0.75, 0.5, 0.5) unpacks to (0.5, 0, 0), scales to (1, 0,
        // 0) and is written as 255, 128, 128.
        if (length > 0.0f && length < std::numeric_limits<float>::infinity()) {
            for (int c = 0; c < 3; c++)
                out[c] = float_to_byte(255.0f * ((n[c] / length) * 0.5f + 0.5f));
        } else {
            out[0] = 128, out[1] = 128, out[2] = 255;   // (0, 0, 1)
        }
        out[3] = float_to_byte(255.0f * p[3]);
    }
}

// Squares colour as bytes_to_linear does but leaves alpha out of it, so the colour of fully
// transparent pixels survives.
void bytes_to_straight(Image src, FloatImage dst)
{
    int64_t count = int64_t(src.width) * src.height;
    for (int64_t i = 0; i < count; i++) {
        const uint8_t* p = src.pixels + i * 4;
        float* out = dst.pixels + i * 4;
        for (int c = 0; c < 3; c++) {
            float v = float(p[c]) * K;
            out[c] = v * v;
        }
        out[3] = float(p[3]) * K;
    }
}

// Takes one colour channel of bytes_to_straight back to a byte. Alpha must not go through here, as
// it was never squared.
uint8_t straight_to_byte(float v)
{
    return float_to_byte(255.0f * std::sqrt(v));
}

// Normals share the plain conversion on the way in; they differ only on the way back, in
// floats_to_bytes_of.
BytesToFloats bytes_to_floats_of(PixelData data)
{
    return data == PixelData::Colour ? bytes_to_linear : bytes_to_plain;
}

FloatsToBytes floats_to_bytes_of(PixelData data)
{
    if (data == PixelData::Colour)
        return linear_to_bytes;
    if (data == PixelData::Normals)
        return normals_to_bytes;
    return plain_to_bytes;
}

void bytes_to_floats(PixelData data, Image src, FloatImage dst)
{
    bytes_to_floats_of(data)(src, dst);
}

void floats_to_bytes(PixelData data, FloatImage src, Image dst)
{
    floats_to_bytes_of(data)(src, dst);
}

#if defined(__SSE2__)

// Converts one pixel whose four bytes have already been widened to 32-bit lanes. The products are
// grouped as in the scalar loop, (v * v) * a, because another grouping could round differently.
static inline __m128 linear_pixel(__m128i bytes32)
{
    const __m128 k = _mm_set1_ps(K);
    // _mm_set_epi32 takes the highest lane first, so the ones land in lane 3, where alpha sits.
    const __m128 alpha_lane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(bytes32), k);
    __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    __m128 colour = _mm_mul_ps(_mm_mul_ps(v, v), a);
    // Lane 3 of the product holds alpha cubed, so the plain alpha is taken from v instead.
    return _mm_or_ps(_mm_andnot_ps(alpha_lane, colour), _mm_and_ps(alpha_lane, v));
}

static void bytes_to_linear_sse2(Image src, FloatImage dst)
{
    // The aligned stores below fault on an address that isn't a multiple of 16. One check is
    // enough, since each pixel advances by exactly 16 bytes.
    if (reinterpret_cast<uintptr_t>(dst.pixels) & 15) {
        bytes_to_linear_scalar(src, dst);
        return;
    }
    int64_t count = int64_t(src.width) * src.height;
    const __m128i zero = _mm_setzero_si128();
    int64_t i = 0;
    // Four pixels per load; each pixel is still one vector. Ordinary
    // stores: the band is read back by the horizontal pass at once, from
    // the cache that streaming stores would bypass.
    for (; i + 4 <= count; i += 4) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.pixels + i * 4));
        __m128i lo = _mm_unpacklo_epi8(b, zero);
        __m128i hi = _mm_unpackhi_epi8(b, zero);
        float* out = dst.pixels + i * 4;
        _mm_store_ps(out + 0, linear_pixel(_mm_unpacklo_epi16(lo, zero)));
        _mm_store_ps(out + 4, linear_pixel(_mm_unpackhi_epi16(lo, zero)));
        _mm_store_ps(out + 8, linear_pixel(_mm_unpacklo_epi16(hi, zero)));
        _mm_store_ps(out + 12, linear_pixel(_mm_unpackhi_epi16(hi, zero)));
    }
    // The last one to three pixels are loaded four bytes at a time, so nothing past the end of the
    // source is read.
    for (; i < count; i++) {
        int32_t word;
        __builtin_memcpy(&word, src.pixels + i * 4, 4);
        __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero);
        _mm_store_ps(dst.pixels + i * 4, linear_pixel(_mm_unpacklo_epi16(b, zero)));
    }
}

// One pixel: colour only where alpha is positive and finite; NaN fails
// both tests.
static inline void bytes_pixel_sse2(const float* in, uint8_t* out)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 scale = _mm_set1_ps(255.0f);
    const __m128 alpha_lane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    __m128 v = _mm_load_ps(in);
    __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    __m128 has_colour = _mm_and_ps(_mm_cmpgt_ps(a, zero), _mm_cmplt_ps(a, infinity));
    // The division runs in every lane even when alpha is 0; the mask then clears whatever infinity
    // or NaN came of it.
    __m128 colour = _mm_and_ps(has_colour, _mm_mul_ps(scale, _mm_sqrt_ps(_mm_div_ps(v, a))));
    __m128 y = _mm_or_ps(_mm_andnot_ps(alpha_lane, colour), _mm_and_ps(alpha_lane, _mm_mul_ps(scale, v)));
    __m128i n = _mm_cvtps_epi32(y);
    // The two saturating packs do the clamping: 300 stays 300 in 16 bits and becomes 255 in 8, and
    // -5 becomes 0.
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(n, n), _mm_packs_epi32(n, n));
    int32_t word = _mm_cvtsi128_si32(bytes);
    __builtin_memcpy(out, &word, 4);
}

// An opaque pixel's vector: v / 1 is v exactly, so the division goes; the
// alpha lane is 255 a = 255.
static inline __m128i opaque_pixel_sse2(__m128 v)
{
    const __m128 scale = _mm_set1_ps(255.0f);
    const __m128 alpha_lane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    __m128 colour = _mm_mul_ps(scale, _mm_sqrt_ps(v));
    return _mm_cvtps_epi32(_mm_or_ps(_mm_andnot_ps(alpha_lane, colour), _mm_and_ps(alpha_lane, scale)));
}

static void linear_to_bytes_sse2(FloatImage src, Image dst)
{
    // The loads below need 16-byte alignment; the byte side is written with unaligned stores and
    // has no such need.
    if (reinterpret_cast<uintptr_t>(src.pixels) & 15) {
        linear_to_bytes_scalar(src, dst);
        return;
    }
    int64_t count = int64_t(src.width) * src.height;
    const __m128 one = _mm_set1_ps(1.0f);
    int64_t i = 0;
    // Four pixels at a time; a block whose alphas are all exactly 1 takes
    // the opaque form, any other pixel by pixel.
    for (; i + 4 <= count; i += 4) {
        const float* in = src.pixels + i * 4;
        __m128 p0 = _mm_load_ps(in), p1 = _mm_load_ps(in + 4), p2 = _mm_load_ps(in + 8), p3 = _mm_load_ps(in + 12);
        // Each shuffle repeats two pixels' alphas, so the two results together cover all four, and
        // the combined mask is 0xF only if each equals 1. A NaN alpha compares unequal and sends
        // the block pixel by pixel.
        __m128 a01 = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 3, 3, 3));
        __m128 a23 = _mm_shuffle_ps(p2, p3, _MM_SHUFFLE(3, 3, 3, 3));
        uint8_t* out = dst.pixels + i * 4;
        if (_mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(a01, one), _mm_cmpeq_ps(a23, one))) == 0xF) {
            __m128i low = _mm_packs_epi32(opaque_pixel_sse2(p0), opaque_pixel_sse2(p1));
            __m128i high = _mm_packs_epi32(opaque_pixel_sse2(p2), opaque_pixel_sse2(p3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
        } else {
            for (int k = 0; k < 4; k++)
                bytes_pixel_sse2(in + k * 4, out + k * 4);
        }
    }
    for (; i < count; i++)
        bytes_pixel_sse2(src.pixels + i * 4, dst.pixels + i * 4);
}

// The opaque form's forward conversion: each pixel's vector stored at its
// three floats, in order along the row, so the alpha lane it spills onto
// the next pixel's red is overwritten by that pixel (the last one's falls
// in the row's unused quarter).
static void bytes_to_linear_opaque_sse2(Image src, FloatImage dst)
{
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < src.height; y++) {
        const uint8_t* in = src.pixels + int64_t(y) * src.width * 4;
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        int32_t x = 0;
        for (; x + 4 <= src.width; x += 4) {
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + int64_t(x) * 4));
            __m128i lo = _mm_unpacklo_epi8(b, zero);
            __m128i hi = _mm_unpackhi_epi8(b, zero);
            float* at = out + int64_t(x) * 3;
            // Unaligned, because pixels start 12 bytes apart. The four stores must stay in
            // ascending order, or a spilled alpha would overwrite a finished red.
            _mm_storeu_ps(at + 0, linear_pixel(_mm_unpacklo_epi16(lo, zero)));
            _mm_storeu_ps(at + 3, linear_pixel(_mm_unpackhi_epi16(lo, zero)));
            _mm_storeu_ps(at + 6, linear_pixel(_mm_unpacklo_epi16(hi, zero)));
            _mm_storeu_ps(at + 9, linear_pixel(_mm_unpackhi_epi16(hi, zero)));
        }
        for (; x < src.width; x++) {
            int32_t word;
            __builtin_memcpy(&word, in + int64_t(x) * 4, 4);
            __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero);
            _mm_storeu_ps(out + int64_t(x) * 3, linear_pixel(_mm_unpacklo_epi16(b, zero)));
        }
    }
}

// Each pixel's three floats and the next one's red (or the row's unused
// quarter) in one load; opaque_pixel_sse2 puts 255 in that lane.
static void linear_opaque_to_bytes_sse2(FloatImage src, Image dst)
{
    for (int32_t y = 0; y < src.height; y++) {
        const float* in = src.pixels + int64_t(y) * src.width * 4;
        uint8_t* out = dst.pixels + int64_t(y) * dst.width * 4;
        int32_t x = 0;
        for (; x + 4 <= src.width; x += 4) {
            const float* at = in + int64_t(x) * 3;
            // The load at at + 9 reaches one float past the block. At the end of a row that is
            // index 3 * width, still inside the row's 4 * width floats.
            __m128i low = _mm_packs_epi32(opaque_pixel_sse2(_mm_loadu_ps(at)), opaque_pixel_sse2(_mm_loadu_ps(at + 3)));
            __m128i high = _mm_packs_epi32(opaque_pixel_sse2(_mm_loadu_ps(at + 6)), opaque_pixel_sse2(_mm_loadu_ps(at + 9)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + int64_t(x) * 4), _mm_packus_epi16(low, high));
        }
        for (; x < src.width; x++) {
            __m128i n = opaque_pixel_sse2(_mm_loadu_ps(in + int64_t(x) * 3));
            __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(n, n), _mm_packs_epi32(n, n));
            int32_t word = _mm_cvtsi128_si32(bytes);
            __builtin_memcpy(out + int64_t(x) * 4, &word, 4);
        }
    }
}

#endif

// Takes the lower of the path compiled in and the one simd_paths() names. The integer comparison
// relies on PassPath's values rising from Scalar through Sse2 to Avx.
PassPath convert_best_path()
{
#if defined(__SSE2__)
    PassPath built = convert_avx_built() ? PassPath::Avx : PassPath::Sse2;
#else
    PassPath built = PassPath::Scalar;
#endif
    PassPath path = simd_paths().conversions;
    return int32_t(path) <= int32_t(built) ? path : built;
}

// Lowers a requested path to the best available one, so asking for AVX where only SSE2 can be used
// gives SSE2; a lower request is kept.
static PassPath usable(PassPath path)
{
    PassPath best = convert_best_path();
    return int32_t(path) <= int32_t(best) ? path : best;
}

void bytes_to_linear_on(PassPath path, Image src, FloatImage dst)
{
    path = usable(path);
#if defined(__SSE2__)
    // The AVX routine reports whether it did the work; on false the SSE2 loop below converts the
    // image instead.
    if (path == PassPath::Avx && bytes_to_linear_avx(src, dst))
        return;
    if (path != PassPath::Scalar) {
        bytes_to_linear_sse2(src, dst);
        return;
    }
#endif
    bytes_to_linear_scalar(src, dst);
}

void linear_to_bytes_on(PassPath path, FloatImage src, Image dst)
{
    path = usable(path);
#if defined(__SSE2__)
    if (path == PassPath::Avx && linear_to_bytes_avx(src, dst))
        return;
    if (path != PassPath::Scalar) {
        linear_to_bytes_sse2(src, dst);
        return;
    }
#endif
    linear_to_bytes_scalar(src, dst);
}

void bytes_to_linear(Image src, FloatImage dst)
{
    bytes_to_linear_on(convert_best_path(), src, dst);
}

void linear_to_bytes(FloatImage src, Image dst)
{
    linear_to_bytes_on(convert_best_path(), src, dst);
}

// The destination needs rows of four floats per pixel even though three are kept, as the SSE2 loop
// writes one float past the last pixel.
void bytes_to_linear_opaque_on(PassPath path, Image src, FloatImage dst)
{
    path = usable(path);
#if defined(__SSE2__)
    // The AVX path takes the SSE2 loop: the stores, not the lanes, bound it.
    if (path != PassPath::Scalar) {
        bytes_to_linear_opaque_sse2(src, dst);
        return;
    }
#endif
    bytes_to_linear_opaque_scalar(src, dst);
}

// Expects the three-float packing that bytes_to_linear_opaque_on writes; four-channel floats would
// be read out of step.
void linear_opaque_to_bytes_on(PassPath path, FloatImage src, Image dst)
{
    path = usable(path);
#if defined(__SSE2__)
    if (path == PassPath::Avx && linear_opaque_to_bytes_avx(src, dst))
        return;
    if (path != PassPath::Scalar) {
        linear_opaque_to_bytes_sse2(src, dst);
        return;
    }
#endif
    linear_opaque_to_bytes_scalar(src, dst);
}

void bytes_to_linear_opaque(Image src, FloatImage dst)
{
    bytes_to_linear_opaque_on(convert_best_path(), src, dst);
}

void linear_opaque_to_bytes(FloatImage src, Image dst)
{
    linear_opaque_to_bytes_on(convert_best_path(), src, dst);
}
