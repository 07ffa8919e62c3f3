// The two separable resampling passes over FloatImages: along rows (width
// changes), then along columns (height changes). Each builds its own
// contribution list in the given arena at its current side. Accumulation order
// is fixed (taps in order, product then add, 32-bit floats), so the vector
// form and the plain scalar form give bit-identical results.
#pragma once

#include "memory/types.h"

struct StageArena;

// dst.height == src.height; dst is already allocated.
void resample_horizontal(StageArena* arena, FloatImage dst, FloatImage src,
                         ResizeFilter filter);
// dst.width == src.width; dst is already allocated.
void resample_vertical(StageArena* arena, FloatImage dst, FloatImage src, ResizeFilter filter);

// The plain loops: used on processors without the vector path and as the
// reference the vector path is tested against.
void resample_horizontal_scalar(StageArena* arena, FloatImage dst, FloatImage src,
                                ResizeFilter filter);
void resample_vertical_scalar(StageArena* arena, FloatImage dst, FloatImage src,
                              ResizeFilter filter);
