// A JPEG's quantised DCT coefficients with their frame and tables: what
// the coefficient reader (rewrite/jpeg_coefficient_read.h) takes from the
// packaged decoder and what the optimal-table writer (write/jpeg_optimal.h)
// writes, whether they came from a file or from the source-following
// writer's own DCT. Only types: nothing here reads or writes bytes.
#pragma once

#include <cstdint>

struct JpegPlane {
    int32_t id;             // the component identifier of the frame header
    int32_t h, v;           // sampling factors
    int32_t quant_table;    // 0..3
    // Blocks of 64 coefficients in natural (row-major) order, not
    // dequantised; `blocks_across` x `blocks_down` of them, the component's
    // grid padded to whole MCUs.
    const int16_t* coefficients;
    int32_t blocks_across;
    int32_t blocks_down;
};

struct JpegCoefficients {
    int32_t width;
    int32_t height;
    int32_t components;     // 1, 3 or 4
    JpegPlane plane[4];
    uint16_t quant[4][64];  // natural order, as the decoder ends with them
    bool jfif;              // a JFIF APP0 was seen
    int32_t adobe_transform;   // the Adobe APP14's transform flag; -1 without one
    void* decoder;          // the decoder's state, for the release; null when not read
};
