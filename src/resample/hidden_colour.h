// The colour under fully transparent texels. Premultiplied resampling
// leaves a texel whose alpha comes out 0 without colour (black), while
// many textures keep real colour there for engines that filter with
// straight alpha. For an image that has such texels, this module resamples
// its straight (not premultiplied) squared colour with the same lists,
// passes and clamps, and writes that colour into the output's texels of
// alpha byte 0; every other texel stays as it is. Works at the stage
// arena's current end without swapping, so the output image at the other
// end stays; reads the source bytes, never changes them.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "resample/passes.h"

struct StageArena;

// Whether any texel's alpha byte is 0: only such images pay for the pass.
bool has_transparent_texel(Image image);

// Whether row y has such a texel: the rows the streamed stages' second run
// writes.
bool row_has_transparent_texel(Image image, int32_t y);

// source: the decoded image; out: its resampled bytes (target size),
// whose alpha-0 texels get the straight colour; each pass with its own
// filter (edge mode). Against a counting arena it lays its buffers out
// and stops before it writes.
void keep_hidden_colour(StageArena* arena, Image source, Image out, ResizeFilter horizontal,
                        ResizeFilter vertical);

// Rows of resampled straight squared colour into the alpha-0 texels of the
// same rows of `out` (same width and height); every other texel stays. The
// streamed stages' way of writing the colour kept under them.
void write_hidden_colour(FloatImage colour, Image out);
// The same on a given path (SSE2 and AVX run the same vector loop), for the
// tests that hold it to the plain one.
void write_hidden_colour_on(PassPath path, FloatImage colour, Image out);
