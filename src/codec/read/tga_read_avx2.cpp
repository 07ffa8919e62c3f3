// The TGA reader's AVX2 kernels: stored rows to RGBA by byte shuffle, eight
// pixels a register, the ends of a run four at a time. Built with -mavx2
// (no FMA); called only after cpu_has_avx2_bmi2(). Everything here has
// internal linkage, so no body built for AVX2 reaches a plain caller. No
// load reaches past the count's stored bytes. Each kernel clears the upper
// register halves itself once its wide loop ends: GCC left them dirty on
// the paths through the scalar tails, and the caller's plain SSE code (the
// conversion to floats right after the decode) then ran at half speed.
#include "codec/read/tga_read.h"
#include "codec/read/tga_read_tails.h"

#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

using Vi = __m256i;
using Vh = __m128i;

Vi load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Vi*>(p)); }
void store(uint8_t* p, Vi v) { _mm256_storeu_si256(reinterpret_cast<Vi*>(p), v); }
Vh load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vh*>(p)); }
void store16(uint8_t* p, Vh v) { _mm_storeu_si128(reinterpret_cast<Vh*>(p), v); }
Vh load4(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

void grey(const uint8_t* in, uint8_t* out, int32_t count)
{
    const Vi alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    const Vi low = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1,  //
                                    4, 4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1);
    const Vi high = _mm256_setr_epi8(8, 8, 8, -1, 9, 9, 9, -1, 10, 10, 10, -1, 11, 11, 11, -1,  //
                                     12, 12, 12, -1, 13, 13, 13, -1, 14, 14, 14, -1, 15, 15, 15, -1);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Vi g = _mm256_broadcastsi128_si256(load16(in + i));
        store(out + 4 * i, _mm256_or_si256(_mm256_shuffle_epi8(g, low), alpha));
        store(out + 4 * i + 32, _mm256_or_si256(_mm256_shuffle_epi8(g, high), alpha));
    }
    _mm256_zeroupper();
    if (i == count)
        return;
    if (count < 4) {
        grey_tail(in, out, i, count);
        return;
    }
    // Four at a time, the last four overlapping the ones before.
    const Vh spread = _mm_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1);
    const Vh alpha4 = _mm_set1_epi32(int32_t(0xFF000000u));
    for (;; i += 4) {
        if (i + 4 > count)
            i = count - 4;
        store16(out + 4 * i, _mm_or_si128(_mm_shuffle_epi8(load4(in + i), spread), alpha4));
        if (i + 4 == count)
            break;
    }
}

// Eight pixels a register: the first four's twelve bytes in the low lane,
// the next four's in the high lane, one shuffle spreads both.
void bgr(const uint8_t* in, uint8_t* out, int32_t count)
{
    const Vi alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    const Vi order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,  //
                                      2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    auto eight = [&](const uint8_t* s) {
        Vi v = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(s)), load16(s + 12), 1);
        return _mm256_or_si256(_mm256_shuffle_epi8(v, order), alpha);
    };
    int32_t i = 0;
    // The second load of the second eight ends 4 bytes past 16 pixels.
    for (; i + 18 <= count; i += 16) {
        store(out + 4 * i, eight(in + 3 * i));
        store(out + 4 * i + 32, eight(in + 3 * i + 24));
    }
    _mm256_zeroupper();
    // Four at a time while a 16-byte load stays inside the run, then the
    // last four from the run's last 16 bytes (the shuffle skips their
    // first four), overlapping what is done; at most one pixel between.
    const Vh order4 = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const Vh alpha4 = _mm_set1_epi32(int32_t(0xFF000000u));
    for (; i + 6 <= count; i += 4)
        store16(out + 4 * i, _mm_or_si128(_mm_shuffle_epi8(load16(in + 3 * i), order4), alpha4));
    if (i == count)
        return;
    if (count < 6) {
        bgr_tail(in, out, i, count);
        return;
    }
    bgr_tail(in, out, i, count - 4);
    const Vh last = _mm_setr_epi8(6, 5, 4, -1, 9, 8, 7, -1, 12, 11, 10, -1, 15, 14, 13, -1);
    store16(out + 4 * (count - 4),
            _mm_or_si128(_mm_shuffle_epi8(load16(in + 3 * count - 16), last), alpha4));
}

void bgra(const uint8_t* in, uint8_t* out, int32_t count)
{
    const Vi order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                      2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        store(out + 4 * i, _mm256_shuffle_epi8(load(in + 4 * i), order));
        store(out + 4 * i + 32, _mm256_shuffle_epi8(load(in + 4 * i + 32), order));
    }
    for (; i + 8 <= count; i += 8)
        store(out + 4 * i, _mm256_shuffle_epi8(load(in + 4 * i), order));
    _mm256_zeroupper();
    const Vh order4 = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    for (; i + 4 <= count; i += 4)
        store16(out + 4 * i, _mm_shuffle_epi8(load16(in + 4 * i), order4));
    if (i == count)
        return;
    if (count < 4) {
        bgra_tail(in, out, i, count);
        return;
    }
    // The last four again, overlapping what is done.
    store16(out + 4 * (count - 4), _mm_shuffle_epi8(load16(in + 4 * (count - 4)), order4));
}

}  // namespace

TgaReadKernels tga_read_kernels_avx2() { return TgaReadKernels{grey, bgr, bgra}; }

#else

TgaReadKernels tga_read_kernels_avx2() { return TgaReadKernels{nullptr, nullptr, nullptr}; }

#endif
