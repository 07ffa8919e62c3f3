#include "codec/write/tga_fast.h"

#include <cstdlib>
#include <cstring>

#include "codec/write/tga_rows.h"

// Packed RGB to BGR, for stb's own input layout.
static void row_bgr_packed(const uint8_t* src, uint8_t* dst, int32_t width)
{
    for (int32_t i = 0; i < width; i++) {
        dst[3 * i] = src[3 * i + 2];
        dst[3 * i + 1] = src[3 * i + 1];
        dst[3 * i + 2] = src[3 * i];
    }
}

// RGBA to BGR and BGRA, where no kernel set is given.
static void row_bgr_plain(const uint8_t* src, uint8_t* dst, int32_t width)
{
    tga_row_bgr_from(src, dst, 0, width);
}

static void row_bgra_plain(const uint8_t* src, uint8_t* dst, int32_t width)
{
    tga_row_bgra_from(src, dst, 0, width);
}

// Grey (R) and grey with alpha (R, A) out of RGBA.
static void row_grey_of_rgba(const uint8_t* src, uint8_t* dst, int32_t width)
{
    for (int32_t i = 0; i < width; i++)
        dst[i] = src[4 * i];
}

static void row_grey_alpha_of_rgba(const uint8_t* src, uint8_t* dst, int32_t width)
{
    for (int32_t i = 0; i < width; i++) {
        dst[2 * i] = src[4 * i];
        dst[2 * i + 1] = src[4 * i + 3];
    }
}

// One source row as the file stores its pixels, `comp` bytes each.
static void row_as_stored(const uint8_t* src, uint8_t* out, int32_t width, int32_t comp,
                          int32_t stride, const TgaKernels& kernels)
{
    if (comp == 4)
        (kernels.bgra ? kernels.bgra : row_bgra_plain)(src, out, width);
    else if (comp == 3 && stride == 4)
        (kernels.bgr ? kernels.bgr : row_bgr_plain)(src, out, width);
    else if (comp == 3)
        row_bgr_packed(src, out, width);
    else if (stride == 4 && comp == 1)
        row_grey_of_rgba(src, out, width);
    else if (stride == 4)
        row_grey_alpha_of_rgba(src, out, width);
    else
        std::memcpy(out, src, size_t(width) * size_t(comp));   // grey (and alpha) as they are
}

template <int32_t COMP>
static bool same_pixel(const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b, COMP) == 0;
}

// stb's packets for one stored row, appended at `out`; returns the end.
// Its literal run stops where a pixel equals the one two before it (stb
// compares against a pointer one pixel behind), and that pixel is left for
// the next packet; the same rule here, or the bytes would differ.
template <int32_t COMP>
static uint8_t* rle_row(const uint8_t* row, int32_t x, uint8_t* out)
{
    int32_t len = 0;
    for (int32_t i = 0; i < x; i += len) {
        const uint8_t* begin = row + int64_t(i) * COMP;
        bool diff = true;
        len = 1;
        if (i < x - 1) {
            ++len;
            diff = !same_pixel<COMP>(begin, begin + COMP);
            if (diff) {
                const uint8_t* prev = begin;
                for (int32_t k = i + 2; k < x && len < 128; ++k) {
                    if (!same_pixel<COMP>(prev, row + int64_t(k) * COMP)) {
                        prev += COMP;
                        ++len;
                    } else {
                        --len;
                        break;
                    }
                }
            } else {
                for (int32_t k = i + 2; k < x && len < 128; ++k) {
                    if (!same_pixel<COMP>(begin, row + int64_t(k) * COMP))
                        break;
                    ++len;
                }
            }
        }
        if (diff) {
            *out++ = uint8_t(len - 1);
            std::memcpy(out, begin, size_t(len) * COMP);
            out += int64_t(len) * COMP;
        } else {
            *out++ = uint8_t((len - 129) & 0xFF);
            std::memcpy(out, begin, COMP);
            out += COMP;
        }
    }
    return out;
}

static uint8_t* rle_row_of(const uint8_t* row, int32_t x, int32_t comp, uint8_t* out)
{
    switch (comp) {
    case 1: return rle_row<1>(row, x, out);
    case 2: return rle_row<2>(row, x, out);
    case 3: return rle_row<3>(row, x, out);
    default: return rle_row<4>(row, x, out);
    }
}

// Called by the encoder for every TGA; the row order and pixel layout are
// stb's.
bool tga_encode_fast(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                     int32_t comp, int32_t stride, const TgaKernels& kernels, bool run_length)
{
    if (width < 0 || height < 0 || comp < 1 || comp > 4)
        return false;
    if (stride != comp && stride != 4)
        return false;
    bool has_alpha = comp == 2 || comp == 4;
    int32_t colour_bytes = has_alpha ? comp - 1 : comp;
    uint8_t format = uint8_t(colour_bytes < 2 ? 3 : 2);
    uint8_t header[18] = {0,
                          0,
                          uint8_t(run_length ? format + 8 : format),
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
    if (run_length) {
        // Stored rows go to the scratch (the kernels may store past a
        // row's end); a row's packets take at most one header per pixel.
        if (!encode_scratch_reserve(buffer, row_bytes + 64) ||
            !encode_buffer_reserve(buffer, 18))
            return false;
        std::memcpy(buffer->bytes + buffer->size, header, 18);
        buffer->size += 18;
        for (int32_t y = height - 1; y >= 0; y--) {
            if (!encode_buffer_reserve(buffer, row_bytes + width))
                return false;
            row_as_stored(data + int64_t(y) * width * stride, buffer->rgb, width, comp, stride,
                          kernels);
            uint8_t* out = buffer->bytes + buffer->size;
            buffer->size = rle_row_of(buffer->rgb, width, comp, out) - buffer->bytes;
        }
        return true;
    }
    // The row kernels may store past a row's end: slack after the last.
    if (!encode_buffer_reserve(buffer, 18 + row_bytes * height + 64))
        return false;
    std::memcpy(buffer->bytes + buffer->size, header, 18);
    uint8_t* out = buffer->bytes + buffer->size + 18;
    for (int32_t y = height - 1; y >= 0; y--) {
        row_as_stored(data + int64_t(y) * width * stride, out, width, comp, stride, kernels);
        out += row_bytes;
    }
    buffer->size += 18 + row_bytes * height;
    return true;
}
