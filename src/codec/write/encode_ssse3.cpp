// The SSSE3 kernels of the fast writers: the TGA writer's row conversions
// by byte shuffle, for processors with SSSE3 but not AVX2 (the JPEG
// encoder keeps the SSE2 set there). Built with -mssse3; called only after
// cpu_has_ssse3(). Everything here has internal linkage, so no body
// built for SSSE3 reaches a plain caller.
#include "codec/write/tga_fast.h"
#include "codec/write/tga_rows.h"

#if defined(__SSSE3__)
#include <tmmintrin.h>

namespace {

using Vi = __m128i;

void row_bgra(const uint8_t* src, uint8_t* dst, int32_t width)
{
    const Vi order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t i = 0;
    for (; i + 4 <= width; i += 4) {
        Vi v = _mm_loadu_si128(reinterpret_cast<const Vi*>(src + 4 * i));
        _mm_storeu_si128(reinterpret_cast<Vi*>(dst + 4 * i), _mm_shuffle_epi8(v, order));
    }
    tga_row_bgra_from(src, dst, i, width);
}

// Sixteen pixels to 48 bytes: twelve per four pixels by one shuffle, the
// four pieces joined by byte shifts into three whole stores.
void row_bgr(const uint8_t* src, uint8_t* dst, int32_t width)
{
    const Vi order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int32_t i = 0;
    for (; i + 16 <= width; i += 16) {
        const Vi* s = reinterpret_cast<const Vi*>(src + 4 * i);
        Vi a = _mm_shuffle_epi8(_mm_loadu_si128(s), order);
        Vi b = _mm_shuffle_epi8(_mm_loadu_si128(s + 1), order);
        Vi c = _mm_shuffle_epi8(_mm_loadu_si128(s + 2), order);
        Vi d = _mm_shuffle_epi8(_mm_loadu_si128(s + 3), order);
        Vi* o = reinterpret_cast<Vi*>(dst + 3 * i);
        _mm_storeu_si128(o, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    // The rest four at a time, each store of sixteen overlapping the next.
    for (; i + 4 <= width; i += 4) {
        Vi v = _mm_loadu_si128(reinterpret_cast<const Vi*>(src + 4 * i));
        _mm_storeu_si128(reinterpret_cast<Vi*>(dst + 3 * i), _mm_shuffle_epi8(v, order));
    }
    tga_row_bgr_from(src, dst, i, width);
}

}  // namespace

TgaKernels tga_kernels_ssse3()
{
    return TgaKernels{row_bgr, row_bgra};
}

#else

TgaKernels tga_kernels_ssse3()
{
    return TgaKernels{nullptr, nullptr};
}

#endif
