// A JPEG's quantised DCT coefficients, read by the packaged stb decoder's
// own header and scan parsing, which stops before its last step (the
// dequantisation and inverse DCT). Only a progressive frame keeps its
// coefficients there, so only a progressive frame is read. The caller runs
// the decoder's pre-checks first (jpeg_prechecks_pass), so exactly the files
// that decode are read. The planes belong to the decoder until
// jpeg_release_coefficients.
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
    void* decoder;          // the decoder's state, for the release
};

// False when the bytes are not a progressive JPEG that the decoder reads
// through to its end, or memory ran out; `out` is then cleared.
bool jpeg_read_coefficients(const uint8_t* data, int64_t size, JpegCoefficients* out);
void jpeg_release_coefficients(JpegCoefficients* c);
