// The SSSE3 kernels of the fast writers: the TGA writer's row conversions
// by byte shuffle, for processors with SSSE3 but not AVX2 (the JPEG
// encoder keeps the SSE2 set there). Built with -mssse3; called only after
// tga_cpu_has_ssse3(). Everything here has internal linkage, so no body
// built for SSSE3 reaches a plain caller.
#include "codec/tga_fast.h"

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
    for (; i < width; i++) {
        dst[4 * i] = src[4 * i + 2];
        dst[4 * i + 1] = src[4 * i + 1];
        dst[4 * i + 2] = src[4 * i];
        dst[4 * i + 3] = src[4 * i + 3];
    }
}

// Four pixels to twelve bytes by one shuffle; each store of sixteen
// overlaps the next by four, which the next store overwrites.
void row_bgr(const uint8_t* src, uint8_t* dst, int32_t width)
{
    const Vi order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int32_t i = 0;
    for (; i + 4 <= width; i += 4) {
        Vi v = _mm_loadu_si128(reinterpret_cast<const Vi*>(src + 4 * i));
        _mm_storeu_si128(reinterpret_cast<Vi*>(dst + 3 * i), _mm_shuffle_epi8(v, order));
    }
    for (; i < width; i++) {
        dst[3 * i] = src[4 * i + 2];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i];
    }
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
