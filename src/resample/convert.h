// Conversion between 8-bit RGBA and the resampler's premultiplied float
// form, whose colour channels are squared (a gamma of 2) so fully
// transparent pixels carry no colour into their neighbours.
#pragma once

#include "memory/types.h"
#include "resample/passes.h"

// Same width and height; dst already allocated.
void bytes_to_linear(Image src, FloatImage dst);
// Same width and height; dst already allocated. dst.components untouched.
void linear_to_bytes(FloatImage src, Image dst);

// The plain loops, reference for the vector ones.
void bytes_to_linear_scalar(Image src, FloatImage dst);
void linear_to_bytes_scalar(FloatImage src, Image dst);

// The lanes the conversions run on: the plain loops, SSE2 or AVX where the
// processor has it, like the passes. Every path gives the same bits.
PassPath convert_best_path();
// The conversions on a given path, for tests and benchmarks that compare
// them; a path the processor cannot run falls back to the best one.
void bytes_to_linear_on(PassPath path, Image src, FloatImage dst);
void linear_to_bytes_on(PassPath path, FloatImage src, Image dst);
