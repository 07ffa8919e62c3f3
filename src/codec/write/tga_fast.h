// The fast TGA writer: the exact bytes stbi_write_tga_to_func writes (an
// 18-byte header, then the rows bottom first, each pixel B, G, R and alpha
// last, or grey and alpha last), converted a whole row at a time instead
// of a pixel per call, with run-length coding off or on. Plain C++ with SSE2 where it helps; owns
// nothing beyond the caller's EncodeBuffer. The row conversions from RGBA
// live in the kernel units (SSE2 and AVX2, beside the JPEG kernels, and
// SSSE3).
#pragma once

#include <cstdint>

#include "codec/write/encode_buffer.h"

// One row from RGBA: to B, G, R (bgr) or B, G, R, A (bgra). May store up
// to 32 bytes past the row's end.
using TgaRowKernel = void (*)(const uint8_t* rgba, uint8_t* out, int32_t width);

struct TgaKernels {
    TgaRowKernel bgr;
    TgaRowKernel bgra;
};

TgaKernels tga_kernels_sse2();
TgaKernels tga_kernels_ssse3();
TgaKernels tga_kernels_avx2();

// As stbi_write_tga_to_func(width, height, comp, data) with
// stbi_write_tga_with_rle = `run_length`, appending to `buffer`, where
// pixel i of a row starts at byte i * stride (stride = comp is stb's packed
// input; stride 4 reads out of RGBA: comp 1 takes R as grey, comp 2 R and
// A, comp 3 R, G and B). False where stb returns 0. Run-length rows go
// through the buffer's RGB scratch. Null kernels take plain loops.
bool tga_encode_fast(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                     int32_t comp, int32_t stride, const TgaKernels& kernels,
                     bool run_length = false);
