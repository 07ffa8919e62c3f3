// The coefficient reader: a JPEG's quantised DCT coefficients, read by the
// packaged stb decoder's own header and scan parsing, which stops before
// its last step (the dequantisation and inverse DCT). Only a progressive
// frame keeps its coefficients there, so only a progressive frame is read.
// The caller runs the decoder's pre-checks first (jpeg_prechecks_pass), so
// exactly the files that decode are read. The planes belong to the decoder
// until jpeg_release_coefficients. Reaches stb only through stb_glue.h.
#pragma once

#include <cstdint>

#include "codec/jpeg_coefficients.h"

// False when the bytes are not a progressive JPEG that the decoder reads
// through to its end, or memory ran out; `out` is then cleared.
bool jpeg_read_coefficients(const uint8_t* data, int64_t size, JpegCoefficients* out);
void jpeg_release_coefficients(JpegCoefficients* c);
