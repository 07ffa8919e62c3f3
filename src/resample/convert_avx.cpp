#include "resample/convert_avx.h"

#include <bit>
#include <cstdint>
#include <limits>

#if defined(__AVX__)
#include <immintrin.h>

namespace {

// The float nearest to 1/255, as in the plain loop.
constexpr float K = std::bit_cast<float>(0x3B808081u);

// One pixel per 128-bit lane: colour (v v) a, alpha v.
inline __m256 linear_two(__m256i bytes32)
{
    __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(bytes32), _mm256_set1_ps(K));
    __m256 a = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm256_blend_ps(_mm256_mul_ps(_mm256_mul_ps(v, v), a), v, 0x88);
}

inline __m128 linear_one(__m128i bytes32)
{
    __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(bytes32), _mm_set1_ps(K));
    __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm_blend_ps(_mm_mul_ps(_mm_mul_ps(v, v), a), v, 0x8);
}

inline __m256i join(__m128i low, __m128i high)
{
    return _mm256_insertf128_si256(_mm256_castsi128_si256(low), high, 1);
}

void to_linear(Image src, FloatImage dst)
{
    const int64_t count = int64_t(src.width) * src.height;
    const __m128i zero = _mm_setzero_si128();
    const uint8_t* in = src.pixels;
    float* out = dst.pixels;
    int64_t i = 0;
    // One pixel alone first where that makes the wide stores 32-byte aligned.
    if ((reinterpret_cast<uintptr_t>(out) & 31) && count > 0) {
        int32_t word;
        __builtin_memcpy(&word, in, 4);
        _mm_store_ps(out, linear_one(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word))));
        i = 1;
    }
    // Ordinary stores: the horizontal pass reads the band back at once.
    for (; i + 4 <= count; i += 4) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 4));
        __m128i lo = _mm_unpacklo_epi8(b, zero);
        __m128i hi = _mm_unpackhi_epi8(b, zero);
        _mm256_store_ps(out + i * 4, linear_two(join(_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero))));
        _mm256_store_ps(out + i * 4 + 8, linear_two(join(_mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero))));
    }
    for (; i < count; i++) {
        int32_t word;
        __builtin_memcpy(&word, in + i * 4, 4);
        _mm_store_ps(out + i * 4, linear_one(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word))));
    }
}

// One pixel back to bytes, the SSE2 loop's operations with VEX encoding.
inline void bytes_one(const float* in, uint8_t* out)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 scale = _mm_set1_ps(255.0f);
    __m128 v = _mm_loadu_ps(in);
    __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    __m128 has_colour = _mm_and_ps(_mm_cmpgt_ps(a, zero), _mm_cmplt_ps(a, infinity));
    __m128 colour = _mm_and_ps(has_colour, _mm_mul_ps(scale, _mm_sqrt_ps(_mm_div_ps(v, a))));
    __m128 y = _mm_blend_ps(colour, _mm_mul_ps(scale, v), 0x8);
    __m128i n = _mm_cvtps_epi32(y);
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(n, n), _mm_packs_epi32(n, n));
    int32_t word = _mm_cvtsi128_si32(bytes);
    __builtin_memcpy(out, &word, 4);
}

// Eight pixels as planes: R, G, B and A of pixels 0-3 in the low lanes and
// 4-7 in the high ones, so the division and square root run on colour lanes
// only (three vectors where pixel by pixel takes four).
inline void bytes_eight(const float* in, uint8_t* out)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256 scale = _mm256_set1_ps(255.0f);
    __m256 p0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(in + 0)), _mm_loadu_ps(in + 16), 1);
    __m256 p1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(in + 4)), _mm_loadu_ps(in + 20), 1);
    __m256 p2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(in + 8)), _mm_loadu_ps(in + 24), 1);
    __m256 p3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(in + 12)), _mm_loadu_ps(in + 28), 1);
    __m256 rg01 = _mm256_unpacklo_ps(p0, p1);   // r0 r1 g0 g1
    __m256 rg23 = _mm256_unpacklo_ps(p2, p3);
    __m256 ba01 = _mm256_unpackhi_ps(p0, p1);   // b0 b1 a0 a1
    __m256 ba23 = _mm256_unpackhi_ps(p2, p3);
    __m256 r = _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 g = _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 b = _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 a = _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(3, 2, 3, 2));
    __m256i nr, ng, nb;
    if (_mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_set1_ps(1.0f), _CMP_EQ_OQ)) == 0xFF) {
        // Eight opaque pixels: v / 1 is v exactly, so the division goes.
        nr = _mm256_cvtps_epi32(_mm256_mul_ps(scale, _mm256_sqrt_ps(r)));
        ng = _mm256_cvtps_epi32(_mm256_mul_ps(scale, _mm256_sqrt_ps(g)));
        nb = _mm256_cvtps_epi32(_mm256_mul_ps(scale, _mm256_sqrt_ps(b)));
    } else {
        // Colour only where alpha is positive and finite; NaN fails both tests.
        __m256 has_colour = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_GT_OQ), _mm256_cmp_ps(a, infinity, _CMP_LT_OQ));
        nr = _mm256_cvtps_epi32(_mm256_and_ps(has_colour, _mm256_mul_ps(scale, _mm256_sqrt_ps(_mm256_div_ps(r, a)))));
        ng = _mm256_cvtps_epi32(_mm256_and_ps(has_colour, _mm256_mul_ps(scale, _mm256_sqrt_ps(_mm256_div_ps(g, a)))));
        nb = _mm256_cvtps_epi32(_mm256_and_ps(has_colour, _mm256_mul_ps(scale, _mm256_sqrt_ps(_mm256_div_ps(b, a)))));
    }
    __m256i na = _mm256_cvtps_epi32(_mm256_mul_ps(scale, a));
    // Saturate to 16 then 8 bits as the plain loop does, then interleave the
    // planes back into pixels.
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i low = _mm_packus_epi16(
        _mm_packs_epi32(_mm256_castsi256_si128(nr), _mm256_castsi256_si128(ng)),
        _mm_packs_epi32(_mm256_castsi256_si128(nb), _mm256_castsi256_si128(na)));
    __m128i high = _mm_packus_epi16(
        _mm_packs_epi32(_mm256_extractf128_si256(nr, 1), _mm256_extractf128_si256(ng, 1)),
        _mm_packs_epi32(_mm256_extractf128_si256(nb, 1), _mm256_extractf128_si256(na, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(low, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(high, order));
}

void to_bytes(FloatImage src, Image dst)
{
    const int64_t count = int64_t(src.width) * src.height;
    int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        bytes_eight(src.pixels + i * 4, dst.pixels + i * 4);
    for (; i < count; i++)
        bytes_one(src.pixels + i * 4, dst.pixels + i * 4);
}

// Eight opaque pixels: their 24 floats in three loads, each lane the plain
// loop's sqrt(v / 1) = sqrt(v), then the bytes spread to four a pixel with
// alpha 255.
inline void opaque_eight(const float* in, uint8_t* out)
{
    const __m256 scale = _mm256_set1_ps(255.0f);
    __m256i n0 = _mm256_cvtps_epi32(_mm256_mul_ps(scale, _mm256_sqrt_ps(_mm256_loadu_ps(in))));
    __m256i n1 = _mm256_cvtps_epi32(_mm256_mul_ps(scale, _mm256_sqrt_ps(_mm256_loadu_ps(in + 8))));
    __m256i n2 = _mm256_cvtps_epi32(_mm256_mul_ps(scale, _mm256_sqrt_ps(_mm256_loadu_ps(in + 16))));
    __m128i w0 = _mm_packs_epi32(_mm256_castsi256_si128(n0), _mm256_extractf128_si256(n0, 1));
    __m128i w1 = _mm_packs_epi32(_mm256_castsi256_si128(n1), _mm256_extractf128_si256(n1, 1));
    __m128i w2 = _mm_packs_epi32(_mm256_castsi256_si128(n2), _mm256_extractf128_si256(n2, 1));
    __m128i first = _mm_packus_epi16(w0, w1);    // bytes 0-15 of the 24
    __m128i last = _mm_packus_epi16(w2, w2);     // bytes 16-23
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(first, spread), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(last, first, 12), spread), alpha));
}

// One opaque pixel: its three floats and whatever follows, that lane 255.
inline void opaque_one(const float* in, uint8_t* out)
{
    const __m128 scale = _mm_set1_ps(255.0f);
    __m128 y = _mm_blend_ps(_mm_mul_ps(scale, _mm_sqrt_ps(_mm_loadu_ps(in))), scale, 0x8);
    __m128i n = _mm_cvtps_epi32(y);
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(n, n), _mm_packs_epi32(n, n));
    int32_t word = _mm_cvtsi128_si32(bytes);
    __builtin_memcpy(out, &word, 4);
}

bool aligned16(const float* pixels)
{
    return (reinterpret_cast<uintptr_t>(pixels) & 15) == 0;
}

} // namespace

bool convert_avx_built() { return true; }

bool bytes_to_linear_avx(Image src, FloatImage dst)
{
    if (!aligned16(dst.pixels))
        return false;
    to_linear(src, dst);
    return true;
}

bool linear_to_bytes_avx(FloatImage src, Image dst)
{
    to_bytes(src, dst);
    return true;
}

bool linear_opaque_to_bytes_avx(FloatImage src, Image dst)
{
    for (int32_t y = 0; y < src.height; y++) {
        const float* in = src.pixels + int64_t(y) * src.width * 4;
        uint8_t* out = dst.pixels + int64_t(y) * dst.width * 4;
        int32_t x = 0;
        for (; x + 8 <= src.width; x += 8)
            opaque_eight(in + int64_t(x) * 3, out + int64_t(x) * 4);
        for (; x < src.width; x++)
            opaque_one(in + int64_t(x) * 3, out + int64_t(x) * 4);
    }
    return true;
}

#else

bool convert_avx_built() { return false; }
bool linear_opaque_to_bytes_avx(FloatImage, Image) { return false; }
bool bytes_to_linear_avx(Image, FloatImage) { return false; }
bool linear_to_bytes_avx(FloatImage, Image) { return false; }

#endif
