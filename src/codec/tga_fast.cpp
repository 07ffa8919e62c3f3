#include "codec/tga_fast.h"

#include <cstdlib>
#include <cstring>

// Packed RGB to BGR, for stb's own input layout.
static void row_bgr_packed(const uint8_t* src, uint8_t* dst, int32_t width)
{
    for (int32_t i = 0; i < width; i++) {
        dst[3 * i] = src[3 * i + 2];
        dst[3 * i + 1] = src[3 * i + 1];
        dst[3 * i + 2] = src[3 * i];
    }
}

// Called by the encoder for every TGA; the row order and pixel layout are
// stb's.
bool tga_encode_fast(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                     int32_t comp, int32_t stride, const TgaKernels& kernels)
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
    // The row kernels may store past a row's end: slack after the last.
    if (!encode_buffer_reserve(buffer, 18 + row_bytes * height + 64))
        return false;
    std::memcpy(buffer->bytes + buffer->size, header, 18);
    uint8_t* out = buffer->bytes + buffer->size + 18;
    for (int32_t y = height - 1; y >= 0; y--) {
        const uint8_t* src = data + int64_t(y) * width * stride;
        if (comp == 4)
            kernels.bgra(src, out, width);
        else if (comp == 3 && stride == 4)
            kernels.bgr(src, out, width);
        else if (comp == 3)
            row_bgr_packed(src, out, width);
        else
            std::memcpy(out, src, size_t(row_bytes));   // grey (and alpha) as they are
        out += row_bytes;
    }
    buffer->size += 18 + row_bytes * height;
    return true;
}
