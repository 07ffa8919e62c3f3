#include "codec/tga_fast.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static constexpr int64_t ENCODE_MIN_BYTES = 16 * 1024 * 1024;

static bool reserve(EncodeBuffer* b, int64_t more)
{
    if (b->size + more <= b->capacity)
        return true;
    if (b->failed)
        return false;
    int64_t cap = b->capacity * 2;
    if (cap < ENCODE_MIN_BYTES)
        cap = ENCODE_MIN_BYTES;
    if (cap < b->size + more)
        cap = b->size + more;
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(b->bytes, size_t(cap)));
    if (!grown) {
        b->failed = true;
        return false;
    }
    b->bytes = grown;
    b->capacity = cap;
    return true;
}

// RGBA to BGRA: swap bytes 0 and 2 of every pixel.
static void row_bgra(const uint8_t* src, uint8_t* dst, int32_t width)
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(int32_t(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; i + 4 <= width; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        __m128i s = _mm_or_si128(_mm_and_si128(v, keep),
                                 _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                              _mm_slli_epi32(_mm_and_si128(v, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), s);
    }
#endif
    for (; i < width; i++) {
        dst[4 * i] = src[4 * i + 2];
        dst[4 * i + 1] = src[4 * i + 1];
        dst[4 * i + 2] = src[4 * i];
        dst[4 * i + 3] = src[4 * i + 3];
    }
}

// RGB(x) at `stride` bytes per pixel to packed BGR.
static void row_bgr(const uint8_t* src, uint8_t* dst, int32_t width, int32_t stride)
{
    int32_t i = 0;
    if (stride == 4) {
        // Four pixels in, three words out.
        for (; i + 4 <= width; i += 4) {
            uint32_t p[4];
            std::memcpy(p, src + 4 * i, 16);
            uint32_t b[4];
            for (int k = 0; k < 4; k++)
                b[k] = ((p[k] >> 16) & 0xFF) | (p[k] & 0xFF00) | ((p[k] & 0xFF) << 16);
            uint32_t o[3] = {b[0] | (b[1] << 24), (b[1] >> 8) | (b[2] << 16),
                             (b[2] >> 16) | (b[3] << 8)};
            std::memcpy(dst + 3 * i, o, 12);
        }
    }
    for (; i < width; i++) {
        const uint8_t* p = src + int64_t(i) * stride;
        dst[3 * i] = p[2];
        dst[3 * i + 1] = p[1];
        dst[3 * i + 2] = p[0];
    }
}

// Called by the encoder for every TGA; the row order and pixel layout are
// stb's.
bool tga_encode_fast(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                     int32_t comp, int32_t stride)
{
    if (width < 0 || height < 0 || comp < 1 || comp > 4)
        return false;
    if (stride != comp && !(comp == 3 && stride == 4))
        return false;
    bool has_alpha = comp == 2 || comp == 4;
    int32_t colour_bytes = has_alpha ? comp - 1 : comp;
    uint8_t header[18] = {0,
                          0,
                          uint8_t(colour_bytes < 2 ? 3 : 2),
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          uint8_t(width),
                          uint8_t(width >> 8),
                          uint8_t(height),
                          uint8_t(height >> 8),
                          uint8_t((colour_bytes + has_alpha) * 8),
                          uint8_t(has_alpha * 8)};
    int64_t row_bytes = int64_t(width) * comp;
    if (!reserve(buffer, 18 + row_bytes * height))
        return false;
    std::memcpy(buffer->bytes + buffer->size, header, 18);
    uint8_t* out = buffer->bytes + buffer->size + 18;
    for (int32_t y = height - 1; y >= 0; y--) {
        const uint8_t* src = data + int64_t(y) * width * stride;
        if (comp == 4)
            row_bgra(src, out, width);
        else if (comp == 3)
            row_bgr(src, out, width, stride);
        else
            std::memcpy(out, src, size_t(row_bytes));   // grey (and alpha) as they are
        out += row_bytes;
    }
    buffer->size += 18 + row_bytes * height;
    return true;
}
