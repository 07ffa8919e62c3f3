// The two separable resampling passes over FloatImages: along rows (width
// changes), then along columns (height changes). Each builds its own
// contribution list in the given arena at its current end. Accumulation order
// is fixed (taps in order, product then add, 32-bit floats), so the vector
// form and the plain scalar form give bit-identical results.
#pragma once

#include "base/simd_paths.h"
#include "base/types.h"
#include "resample/contributions.h"

struct StageArena;

// dst.height == src.height; dst is already allocated.
void resample_horizontal(StageArena* arena, FloatImage dst, FloatImage src,
                         ResizeFilter filter);
// dst.width == src.width; dst is already allocated.
void resample_vertical(StageArena* arena, FloatImage dst, FloatImage src, ResizeFilter filter);

// The plain loops: used on processors without the vector path and as the
// reference the vector paths are tested against.
void resample_horizontal_scalar(StageArena* arena, FloatImage dst, FloatImage src,
                                ResizeFilter filter);
void resample_vertical_scalar(StageArena* arena, FloatImage dst, FloatImage src,
                              ResizeFilter filter);

// Who runs the passes (PassPath, base/simd_paths.h): the record's path,
// the widest the processor runs unless the test-only
// KORVANTILE_TEST_LANES=scalar or =sse2 (folded in by the run driver)
// narrows every pass and conversion, so whole runs on each path can be
// compared. It is the one resample_vertical takes, and resample_horizontal
// and the bands but where a narrower loop measured faster for the list.
PassPath pass_best_path();
// The passes on a given path, for tests and benchmarks that compare them;
// a path the processor cannot run falls back to the best one.
void resample_horizontal_on(PassPath path, StageArena* arena, FloatImage dst, FloatImage src,
                            ResizeFilter filter);
void resample_vertical_on(PassPath path, StageArena* arena, FloatImage dst, FloatImage src,
                          ResizeFilter filter);

// The horizontal pass fed a band of source rows at a time, for an item too
// large to hold its whole source as floats: the list and the inner loop are
// chosen once for the pass, then every band is resampled with them. The
// result is bit for bit that of resample_horizontal over the whole image.
struct HorizontalPlan {
    ContributionList list;   // its tap count and period choose the loop
};
// Builds the list at the arena's current end, as resample_horizontal does.
HorizontalPlan plan_horizontal(StageArena* arena, int32_t src_width, int32_t dst_width, ResizeFilter filter);
// dst.height == src.height (the band's rows); widths as planned.
void resample_horizontal_band(FloatImage dst, FloatImage src, const HorizontalPlan* plan);

// The vertical pass over a prebuilt list whose offsets address rows of src
// wherever they lie (a pipeline's buffer of rows, in any order): dst row k
// is the destination whose taps start at list->starts[k]. Per pixel the
// same arithmetic as resample_vertical, so the same bits.
void resample_vertical_band(FloatImage dst, FloatImage src, const ContributionList* list);
void resample_vertical_band_on(PassPath path, FloatImage dst, FloatImage src, const ContributionList* list);

// One destination pixel of the vertical pass over a built list (destination
// row y, column x), with the plain loop's arithmetic and so the bits of
// every path: for work that needs only some pixels of a pass.
void resample_vertical_pixel(float out[4], FloatImage src, const ContributionList* list, int32_t x, int32_t y);

// The opaque form (see convert.h): rows of three floats a pixel at the
// start of four-channel rows. Each channel's arithmetic is the
// four-channel pass's, so its bits are too.
// The horizontal pass reads four channels (its loads and pairs are the
// four-channel ones; the alpha lane rides along free) and writes the
// opaque form; the plan is plan_horizontal's.
void resample_horizontal_band_opaque(FloatImage dst, FloatImage src, const HorizontalPlan* plan);
void resample_horizontal_band_opaque_on(PassPath path, FloatImage dst, FloatImage src, const HorizontalPlan* plan);
// The vertical pass is the same per float whatever the channels: each
// destination row runs as a four-channel row of a quarter fewer pixels.
void resample_vertical_band_opaque(FloatImage dst, FloatImage src, const ContributionList* list);
void resample_vertical_band_opaque_on(PassPath path, FloatImage dst, FloatImage src, const ContributionList* list);
// Whole-image forms over lists they build, for tests and benchmarks.
void resample_horizontal_opaque_on(PassPath path, StageArena* arena, FloatImage dst, FloatImage src,
                                   ResizeFilter filter);
void resample_vertical_opaque_on(PassPath path, StageArena* arena, FloatImage dst, FloatImage src,
                                 ResizeFilter filter);
