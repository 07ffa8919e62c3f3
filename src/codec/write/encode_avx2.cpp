// The AVX2 kernels of the fast writers: the JPEG encoder's eight blocks
// per vector and the TGA writer's row conversions. Built with -mavx2 (and never -mfma); called only after
// cpu_has_avx2_bmi2(). Nothing here may be an inline function shared with
// other units, or the linker could hand an AVX2 body to a plain caller.
#include "codec/write/jpeg_fast.h"
#include "codec/write/tga_fast.h"
#include "codec/write/tga_rows.h"

#if defined(__AVX2__)
#include <immintrin.h>
#include <cstring>

namespace {

// The 32-bit lanes of Vf and Vi, so the blocks worked on at once. encode.cpp reads a nonzero count
// in JpegKernels as the kernels being built in.
constexpr int LANES = 8;
using Vf = __m256;
using Vi = __m256i;

inline Vf f_set(float v) { return _mm256_set1_ps(v); }
inline Vf f_add(Vf a, Vf b) { return _mm256_add_ps(a, b); }
inline Vf f_sub(Vf a, Vf b) { return _mm256_sub_ps(a, b); }
inline Vf f_mul(Vf a, Vf b) { return _mm256_mul_ps(a, b); }
inline Vf f_round_away(Vf v)
{
    const Vf sign = _mm256_castsi256_ps(_mm256_set1_epi32(int32_t(0x80000000u)));
    return _mm256_add_ps(v, _mm256_or_ps(_mm256_set1_ps(0.5f), _mm256_and_ps(v, sign)));
}
inline Vi f_trunc(Vf v) { return _mm256_cvttps_epi32(v); }
inline Vi i_set(int32_t v) { return _mm256_set1_epi32(v); }
inline Vi i_and(Vi a, Vi b) { return _mm256_and_si256(a, b); }
inline Vi i_srl(Vi a, int n) { return _mm256_srli_epi32(a, n); }
inline Vf i_to_f(Vi a) { return _mm256_cvtepi32_ps(a); }

// Transposes in place: lane j of r[i] ends as lane i of the old r[j]. Floats are only carriers
// here; the shuffles do no arithmetic, so integer bits pass through unchanged.
inline void transpose8(Vf* r)
{
    Vf t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    Vf t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    Vf t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    Vf t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    Vf s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    Vf s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    Vf s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    Vf s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    // Unpacks and shuffles stay within 128-bit halves, so s0 holds column 0 in its low half and
    // column 4 in its high half; 0x20 joins low halves, 0x31 high ones.
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// 64 RGBA pixels: block l is pixels 8l..8l+7.
inline void load_transposed(const uint8_t* row, Vi* p)
{
    Vf n[8];
    for (int k = 0; k < 8; k++)
        n[k] = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const Vi*>(row + 32 * k)));
    // Afterwards p[k] holds pixel k of every block, block l in lane l: lane 2 of p[3] is pixel 19.
    transpose8(n);
    for (int k = 0; k < 8; k++)
        p[k] = _mm256_castps_si256(n[k]);
}

// Undoes the lane layout: lane l of T[i] goes to outs[l][i], so lane 3 of T[10] is stored at
// outs[3][10]. Each output needs room for 64 values but no alignment.
inline void store_transposed(Vi* T, int32_t* const* outs)
{
    for (int j = 0; j < 64; j += 8) {
        Vf n[8];
        for (int k = 0; k < 8; k++)
            n[k] = _mm256_castsi256_ps(T[j + k]);
        transpose8(n);
        for (int l = 0; l < 8; l++)
            _mm256_storeu_si256(reinterpret_cast<Vi*>(outs[l] + j), _mm256_castps_si256(n[l]));
    }
}

inline Vf pick_even(Vf a, Vf b)
{
    Vf t = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    // The shuffle leaves a0 a2 b0 b2 | a4 a6 b4 b6; swapping the middle 64-bit pairs puts all of
    // a's picks before b's.
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(t), _MM_SHUFFLE(3, 1, 2, 0)));
}
inline Vf pick_odd(Vf a, Vf b)
{
    Vf t = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(t), _MM_SHUFFLE(3, 1, 2, 0)));
}

#include "codec/write/jpeg_kernels.inl"
#include "codec/write/jpeg_entropy.inl"

void row_bgra(const uint8_t* src, uint8_t* dst, int32_t width)
{
    // The byte shuffle cannot cross 128-bit halves, so the same four-pixel pattern is given twice.
    // Alpha keeps its place.
    const Vi order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0,
                                      3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        Vi v = _mm256_loadu_si256(reinterpret_cast<const Vi*>(src + 4 * i));
        _mm256_storeu_si256(reinterpret_cast<Vi*>(dst + 4 * i), _mm256_shuffle_epi8(v, order));
    }
    tga_row_bgra_from(src, dst, i, width);
}

// Eight pixels to 24 bytes: twelve per half by a byte shuffle, the halves
// joined by a dword permute. Stores 32.
void row_bgr(const uint8_t* src, uint8_t* dst, int32_t width)
{
    const Vi order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1,
                                      0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // Each shuffled half ends in four zero bytes (dwords 3 and 7); moving those last makes the 24
    // colour bytes contiguous.
    const Vi join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    int32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        Vi v = _mm256_loadu_si256(reinterpret_cast<const Vi*>(src + 4 * i));
        v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), join);
        // Steps 24 bytes but writes 32, so the next store covers the eight spare zeros. At width
        // 16 the last store ends at byte 56 of a 48-byte row: dst must have that room, and rows
        // must be written in ascending order.
        _mm256_storeu_si256(reinterpret_cast<Vi*>(dst + 3 * i), v);
    }
    tga_row_bgr_from(src, dst, i, width);
}

}  // namespace

JpegKernels jpeg_kernels_avx2()
{
    return JpegKernels{LANES, group_444, group_420, encode_mcus};
}

TgaKernels tga_kernels_avx2()
{
    return TgaKernels{row_bgr, row_bgra};
}

#else

// Built without AVX2, the zero lane count makes built_path choose a narrower path.
JpegKernels jpeg_kernels_avx2()
{
    return JpegKernels{0, nullptr, nullptr, nullptr};
}

TgaKernels tga_kernels_avx2()
{
    return TgaKernels{nullptr, nullptr};
}

#endif
