// The TGA reader's SSSE3 kernels: stored rows to RGBA by byte shuffle.
// Built with -mssse3; called only after cpu_has_ssse3(). Everything here
// has internal linkage, so no body built for SSSE3 reaches a plain caller.
// No load reaches past the count's stored bytes.
#include "codec/read/tga_read.h"
#include "codec/read/tga_read_tails.h"

#include <cstring>

#if defined(__SSSE3__)
#include <tmmintrin.h>

namespace {

using Vi = __m128i;

Vi load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vi*>(p)); }
Vi load4(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
void store(uint8_t* p, Vi v) { _mm_storeu_si128(reinterpret_cast<Vi*>(p), v); }

void grey(const uint8_t* in, uint8_t* out, int32_t count)
{
    const Vi alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    const Vi spread[4] = {
        _mm_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1),
        _mm_setr_epi8(4, 4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1),
        _mm_setr_epi8(8, 8, 8, -1, 9, 9, 9, -1, 10, 10, 10, -1, 11, 11, 11, -1),
        _mm_setr_epi8(12, 12, 12, -1, 13, 13, 13, -1, 14, 14, 14, -1, 15, 15, 15, -1),
    };
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Vi g = load(in + i);
        for (int k = 0; k < 4; k++)
            store(out + 4 * i + 16 * k, _mm_or_si128(_mm_shuffle_epi8(g, spread[k]), alpha));
    }
    if (i == count)
        return;
    if (count < 4) {
        grey_tail(in, out, i, count);
        return;
    }
    // Four at a time, the last four overlapping the ones before.
    for (;; i += 4) {
        if (i + 4 > count)
            i = count - 4;
        store(out + 4 * i, _mm_or_si128(_mm_shuffle_epi8(load4(in + i), spread[0]), alpha));
        if (i + 4 == count)
            break;
    }
}

// Sixteen pixels from three loads: each four pixels' twelve bytes brought
// to the front by byte shifts, then spread by one shuffle.
void bgr(const uint8_t* in, uint8_t* out, int32_t count)
{
    const Vi alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    const Vi order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t* s = in + 3 * i;
        Vi a = load(s), b = load(s + 16), c = load(s + 32);
        Vi p0 = a;
        Vi p1 = _mm_alignr_epi8(b, a, 12);
        Vi p2 = _mm_alignr_epi8(c, b, 8);
        Vi p3 = _mm_srli_si128(c, 4);
        uint8_t* o = out + 4 * i;
        store(o, _mm_or_si128(_mm_shuffle_epi8(p0, order), alpha));
        store(o + 16, _mm_or_si128(_mm_shuffle_epi8(p1, order), alpha));
        store(o + 32, _mm_or_si128(_mm_shuffle_epi8(p2, order), alpha));
        store(o + 48, _mm_or_si128(_mm_shuffle_epi8(p3, order), alpha));
    }
    // Four at a time while a 16-byte load stays inside the run, then the
    // last four from the run's last 16 bytes (the shuffle skips their
    // first four), overlapping what is done; at most one pixel between.
    for (; i + 6 <= count; i += 4)
        store(out + 4 * i, _mm_or_si128(_mm_shuffle_epi8(load(in + 3 * i), order), alpha));
    if (i == count)
        return;
    if (count < 6) {
        bgr_tail(in, out, i, count);
        return;
    }
    bgr_tail(in, out, i, count - 4);
    const Vi last = _mm_setr_epi8(6, 5, 4, -1, 9, 8, 7, -1, 12, 11, 10, -1, 15, 14, 13, -1);
    store(out + 4 * (count - 4),
          _mm_or_si128(_mm_shuffle_epi8(load(in + 3 * count - 16), last), alpha));
}

void bgra(const uint8_t* in, uint8_t* out, int32_t count)
{
    const Vi order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 4; k++)
            store(out + 4 * i + 16 * k, _mm_shuffle_epi8(load(in + 4 * i + 16 * k), order));
    for (; i + 4 <= count; i += 4)
        store(out + 4 * i, _mm_shuffle_epi8(load(in + 4 * i), order));
    if (i == count)
        return;
    if (count < 4) {
        bgra_tail(in, out, i, count);
        return;
    }
    // The last four again, overlapping what is done.
    store(out + 4 * (count - 4), _mm_shuffle_epi8(load(in + 4 * (count - 4)), order));
}

}  // namespace

TgaReadKernels tga_read_kernels_ssse3() { return TgaReadKernels{grey, bgr, bgra}; }

#else

TgaReadKernels tga_read_kernels_ssse3() { return TgaReadKernels{nullptr, nullptr, nullptr}; }

#endif
