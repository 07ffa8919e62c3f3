// The AVX loops of the pixel conversions, in a unit of their own built with
// -mavx (never FMA): each lane computes the plain loop's operations in its
// order, so the bits are the same as the SSE2 and plain forms. Called only
// after the processor check; nothing here is shared inline with other units.
#pragma once

#include "base/types.h"

// Whether this unit was built with its AVX loops.
bool convert_avx_built();
// False (nothing written) when the unit has no AVX loops, or for
// bytes_to_linear_avx when dst is not 16-byte aligned: the caller then runs
// its own.
bool bytes_to_linear_avx(Image src, FloatImage dst);
bool linear_to_bytes_avx(FloatImage src, Image dst);
// The opaque form's back-conversion (three floats a pixel, rows four
// channels apart); false when the unit has no AVX loops.
bool linear_opaque_to_bytes_avx(FloatImage src, Image dst);
