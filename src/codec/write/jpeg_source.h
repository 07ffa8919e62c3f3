// The JPEG writer that follows its source: an image made from a JPEG is
// written with that JPEG's own quantisation tables, component count (grey
// stays one component), identifiers and sampling factors (4:2:0 stays
// 4:2:0), RGB or YCbCr as the decoder reads the source, and its JFIF, Adobe
// and ICC segments as the baseline rewrite keeps them. The pixels take
// stb's colour conversion, float DCT and rounding (the default writer's
// arithmetic); a subsampled component is the average of the pixels each
// sample covers (libjpeg's box filter, stb's 2 x 2 average at 4:2:0), edges
// replicated to whole MCUs. The blocks go through the optimal-table writer
// (jpeg_optimal.h), as the rewrite's do. Keeps no state.
#pragma once

#include <cstdint>

#include "codec/write/encode_buffer.h"
#include "base/types.h"

// Why a source cannot be followed (the caller then writes the default).
enum class JpegFollow : int32_t {
    Follows,
    NotRead,           // no JPEG header could be read from the bytes
    FourComponents,    // a CMYK or YCCK file
    TooManyBlocks,     // more than 10 blocks in an MCU
    TableAbove255,     // a quantisation value a baseline table cannot hold
    Unusual,           // a frame the writer does not follow (precision, a zero step, sampling
                       // that is no whole multiple, a repeated identifier)
    Coefficients,      // a coefficient beyond what a baseline scan can code
    NoMemory,
};

// The reason in words, for the report ("four components", ...).
const char* jpeg_follow_text(JpegFollow why);

// Encodes `image` (RGBA, R = G = B for a grey source) following the JPEG
// in `source` into `buffer`, replacing what it held. False, with `why`
// set and nothing promised about `buffer`, when it cannot be followed.
bool jpeg_encode_following(EncodeBuffer* buffer, const Image& image, const uint8_t* source,
                           int64_t source_size, JpegFollow* why);
