// The SSE2 kernels of the fast writers: the JPEG encoder's four blocks per
// vector and the TGA writer's row conversions.
#include "codec/write/jpeg_fast.h"
#include "codec/write/tga_fast.h"
#include "codec/write/tga_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <cstring>

namespace {

// Defines the four-lane primitives first, because the two .inl files are pasted into this
// anonymous namespace and supply group_444, group_420 and encode_mcus on top of them. Beside these
// stand the TGA row converters, which do four pixels at a time and leave the remainder to the
// scalar row functions. The two functions at the end hand all of it out as tables of function
// pointers. Without SSE2 they return null pointers and zero lanes, which jpeg_encode_fast refuses.
constexpr int LANES = 4;
using Vf = __m128;
using Vi = __m128i;

inline Vf f_set(float v) { return _mm_set1_ps(v); }
inline Vf f_add(Vf a, Vf b) { return _mm_add_ps(a, b); }
inline Vf f_sub(Vf a, Vf b) { return _mm_sub_ps(a, b); }
inline Vf f_mul(Vf a, Vf b) { return _mm_mul_ps(a, b); }
// v < 0 ? v - 0.5f : v + 0.5f, as one add of 0.5 carrying v's sign.
inline Vf f_round_away(Vf v)
{
    const Vf sign = _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u)));
    // For -2.3 the sign bit is or'ed into 0.5, giving -0.5 and a sum of -2.8, which truncates to
    // -2.
    return _mm_add_ps(v, _mm_or_ps(_mm_set1_ps(0.5f), _mm_and_ps(v, sign)));
}
inline Vi f_trunc(Vf v) { return _mm_cvttps_epi32(v); }
inline Vi i_set(int32_t v) { return _mm_set1_epi32(v); }
inline Vi i_and(Vi a, Vi b) { return _mm_and_si128(a, b); }
inline Vi i_srl(Vi a, int n) { return _mm_srli_epi32(a, n); }
inline Vf i_to_f(Vi a) { return _mm_cvtepi32_ps(a); }

inline void transpose4(Vi& a, Vi& b, Vi& c, Vi& d)
{
    Vi t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    Vi t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// 32 RGBA pixels: block l is pixels 8l..8l+7.
inline void load_transposed(const uint8_t* row, Vi* p)
{
    Vi n[8];
    for (int k = 0; k < 8; k++)
        n[k] = _mm_loadu_si128(reinterpret_cast<const Vi*>(row + 16 * k));
    // Block l has its left half in n[2l] and its right half in n[2l + 1]. After the transposes
    // p[x] holds column x of all four blocks, one per lane: p[5] is pixels 5, 13, 21 and 29.
    p[0] = n[0], p[1] = n[2], p[2] = n[4], p[3] = n[6];
    p[4] = n[1], p[5] = n[3], p[6] = n[5], p[7] = n[7];
    transpose4(p[0], p[1], p[2], p[3]);
    transpose4(p[4], p[5], p[6], p[7]);
}

inline void store_transposed(Vi* T, int32_t* const* outs)
{
    // T[j] holds coefficient j of four blocks, one per lane, so each transpose yields four
    // consecutive coefficients for each block.
    for (int j = 0; j < 64; j += 4) {
        Vi a = T[j], b = T[j + 1], c = T[j + 2], d = T[j + 3];
        transpose4(a, b, c, d);
        _mm_storeu_si128(reinterpret_cast<Vi*>(outs[0] + j), a);
        _mm_storeu_si128(reinterpret_cast<Vi*>(outs[1] + j), b);
        _mm_storeu_si128(reinterpret_cast<Vi*>(outs[2] + j), c);
        _mm_storeu_si128(reinterpret_cast<Vi*>(outs[3] + j), d);
    }
}

inline Vf pick_even(Vf a, Vf b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
inline Vf pick_odd(Vf a, Vf b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }

#include "codec/write/jpeg_kernels.inl"
#include "codec/write/jpeg_entropy.inl"

// B, G, R, A from R, G, B, A: bytes 0 and 2 of every pixel swap.
inline Vi swap_red_blue(Vi v)
{
    const Vi keep = _mm_set1_epi32(int32_t(0xFF00FF00u));
    const Vi low = _mm_set1_epi32(0xFF);
    return _mm_or_si128(_mm_and_si128(v, keep),
                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                     _mm_slli_epi32(_mm_and_si128(v, low), 16)));
}

void row_bgra(const uint8_t* src, uint8_t* dst, int32_t width)
{
    int32_t i = 0;
    for (; i + 4 <= width; i += 4)
        _mm_storeu_si128(reinterpret_cast<Vi*>(dst + 4 * i),
                         swap_red_blue(_mm_loadu_si128(reinterpret_cast<const Vi*>(src + 4 * i))));
    tga_row_bgra_from(src, dst, i, width);
}

// Four pixels to twelve bytes: alpha dropped, each 64-bit half packed to
// six bytes, the halves joined. Stores sixteen.
void row_bgr(const uint8_t* src, uint8_t* dst, int32_t width)
{
    const Vi rgb = _mm_set1_epi32(0x00FFFFFF);
    const Vi low32 = _mm_set_epi32(0, -1, 0, -1);
    const Vi low64 = _mm_set_epi32(0, 0, -1, -1);
    int32_t i = 0;
    for (; i + 4 <= width; i += 4) {
        Vi v = swap_red_blue(_mm_loadu_si128(reinterpret_cast<const Vi*>(src + 4 * i)));
        v = _mm_and_si128(v, rgb);
        // In each half the first pixel stays in bytes 0 to 2, and the second moves down from bytes
        // 4 to 6 to bytes 3 to 5, over the cleared alpha.
        Vi q = _mm_or_si128(_mm_and_si128(v, low32), _mm_srli_epi64(_mm_andnot_si128(low32, v), 8));
        Vi r = _mm_or_si128(_mm_and_si128(q, low64), _mm_slli_si128(_mm_srli_si128(q, 8), 6));
        // Only twelve bytes are pixels; the four zeros after them are overwritten by whatever
        // comes next. After the last vector nothing may follow, so dst needs 3 * i + 16 writable
        // bytes there.
        _mm_storeu_si128(reinterpret_cast<Vi*>(dst + 3 * i), r);
    }
    tga_row_bgr_from(src, dst, i, width);
}

}  // namespace

JpegKernels jpeg_kernels_sse2()
{
    // LANES must match the width the kernels work at, since jpeg_encode_fast sizes its groups by
    // it.
    return JpegKernels{LANES, group_444, group_420, encode_mcus};
}

TgaKernels tga_kernels_sse2()
{
    return TgaKernels{row_bgr, row_bgra};
}

#else

JpegKernels jpeg_kernels_sse2()
{
    return JpegKernels{0, nullptr, nullptr, nullptr};
}

TgaKernels tga_kernels_sse2()
{
    return TgaKernels{nullptr, nullptr};
}

#endif
