// Generated textures of the kinds a game pack mixes, for the tests of what
// the tool judges from pixels: normal maps of every kind, colour art that
// a normal-map name may be given (widgets, gradients, photos, skies), and
// tiling and non-tiling art for the edge modes. Deterministic: the same
// arguments give the same pixels on every build.
#pragma once

#include <cstdint>
#include <vector>

#include "support/texture_files.h"

// A unit normal (nx, ny, nz) as bytes 255 (n + 1) / 2, rounded.
void put_normal(uint8_t* texel, double nx, double ny, double nz);

// Normal maps (RGB a tangent-space vector, alpha 255 unless said).
enum class NormalKind : int32_t {
    Flat,          // all (0, 0, 1)
    Bumpy,         // a height field of two sines
    HeightInAlpha, // Bumpy, with the height in alpha (a band of 0)
    Noisy,         // every texel turned at random up to 40 degrees
    Creases,       // roof-like ridges: planes tilted 45 degrees either way, sharp folds
    Bricks,        // flat faces, bevelled joints
    Short,         // Bumpy with vectors of length 0.76
    Rough,         // the slopes of a tiling height field of value noise, in texels
};
Pixels generated_normal_map(NormalKind kind, int32_t width, int32_t height, uint32_t seed);

// Colour art.
enum class ColourKind : int32_t {
    GreyGradient,      // 54 .. 201 left to right
    LightGradient,     // grey 160 .. 255 top to bottom
    GreyWidget,        // a light grey button: bevel light above, dark below
    BlueWidget,        // the same in blue, with a label
    Photo,             // smooth earthy value noise with grain
    Sky,               // pale horizon to deep blue zenith, with clouds
    PaleSky,           // nearly uniform blue, a faint gradient
    Sprite,            // a disc on transparent black
    BluishSky,         // a clear sky, zenith to horizon in gentle periwinkle tones
    ShadedPanel,       // a periwinkle (128, 128, 255) panel, a little darker below
};
Pixels generated_colour(ColourKind kind, int32_t width, int32_t height, uint32_t seed);

// Smooth value noise in [0, 1] at (x, y) with `cells` cells across each
// axis; periodic over (width, height) when `tiles`.
double value_noise(double x, double y, int32_t width, int32_t height, int32_t cells, uint32_t seed, bool tiles);

// Art for the edge modes.
enum class EdgeArt : int32_t {
    Tiling,        // periodic noise and sines: tiles both ways
    TilingX,       // tiles across, a gradient top to bottom (a trim strip)
    SkyFace,       // a sky face: gradient top to bottom, clouds that tile neither way
    Sprite,        // a figure on transparent black, one texel of border
    Hud,           // a panel in a bevelled frame, a gradient fill and an icon
    Flat,          // one colour
};
Pixels generated_edge_art(EdgeArt art, int32_t width, int32_t height, uint32_t seed);
