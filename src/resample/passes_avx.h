// The AVX loops of the resampling passes, in a unit of their own built with
// -mavx (never FMA): two pixels per 256-bit vector, each lane computed with
// the SSE2 loop's operations in its order, so the bits are the same. Called
// only after the processor check; nothing here is shared inline with other
// units. Owns no memory and builds no lists.
#pragma once

#include "base/types.h"
#include "resample/contributions.h"

// Whether this unit was built with its AVX loops.
bool passes_avx_built();
// False when this unit has no loop for the list's tap count (or was built
// without AVX): the caller then runs its own. Images 16-byte aligned.
bool horizontal_band_avx(FloatImage dst, FloatImage src, const ContributionList* list);
bool vertical_avx(FloatImage dst, FloatImage src, const ContributionList* list);
// The same into `height` rows `dst_stride` bytes apart, each `width`
// four-channel pixels wide (the opaque form's rows run a quarter shorter
// than their stride).
bool vertical_avx_strided(float* dst, int64_t dst_stride, int32_t width, int32_t height, FloatImage src,
                          const ContributionList* list);
// The horizontal pass from four channels into the opaque form's rows
// (three floats a pixel in four-channel rows; convert.h); false when the
// list has no clamp window or no loop for its tap count, or the unit has
// no AVX loops.
bool horizontal_band_opaque_avx(FloatImage dst, FloatImage src, const ContributionList* list);
