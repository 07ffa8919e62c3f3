// Whether a texture tiles along an axis, judged from its pixels, for
// `--edges=auto`: the edge mode each pass of one item resamples with.
// Along an axis, the block of `reach` lines at one edge is set beside the
// block at the other, as wrapping reads them; the mean difference of every
// pair of texels across that seam, one from each block (a long reach read
// at SEAM_BLOCK_SAMPLES positions spread over it), is compared with the
// same for each edge block and the block next to it inside the image. A tiling texture looks
// across its seam as it looks inside; art that does not tile (a sky face,
// interface art, a sprite whose border is thinner than the kernel's reach)
// changes across it. A line at either end that is transparent all along
// (alpha 0 wherever it is read) is a cut-out's border, which nothing
// continues into: that axis clamps, so the far side's content never bleeds
// into the border. Never allocates; deterministic plain arithmetic.
#pragma once

#include <cstdint>

#include "base/types.h"

// Wrap when the seam differs by at most SEAM_RATIO times the inside, plus
// SEAM_SLACK levels (one 8-bit step of noise is no seam).
constexpr double SEAM_RATIO = 1.5;
constexpr double SEAM_SLACK = 0.25;
// Lines of the other axis read: up to this many, spread evenly; and the
// positions read in a block, spread over a longer reach.
constexpr int32_t SEAM_SAMPLE_LINES = 256;
constexpr int32_t SEAM_BLOCK_SAMPLES = 16;

enum class SeamAxis : int32_t { Horizontal = 0, Vertical = 1 };

struct SeamMeasure {
    int32_t reach;    // lines per block
    double across;    // mean difference per channel, in levels, across the seam
    double inside;    // the same between the edge blocks and their inner neighbours
    bool clear_edge;  // an end line transparent all along (the image not all transparent)
};

// The source lines the filter's taps reach beyond an edge when the axis
// goes from src_len to dst_len (at least 1, at most src_len / 2; 0 for an
// axis of one line).
int32_t seam_reach(int32_t src_len, int32_t dst_len, ResizeFilter filter);
// Colour premultiplied by alpha (so a transparent texel's hidden colour
// counts for nothing), and alpha.
SeamMeasure measure_seam(Image image, SeamAxis axis, int32_t reach);
// Wrap or clamp along the axis; an axis of one line (reach 0) wraps.
// Clamp when an end line is clear, else wrap when across <= SEAM_RATIO *
// inside + SEAM_SLACK.
EdgeMode seam_edge_mode(Image image, SeamAxis axis, int32_t reach);
