// Conversion between 8-bit RGBA and the resampler's float forms. Colour
// is premultiplied and squared (a gamma of 2), so fully transparent pixels
// carry no colour into their neighbours; straight colour is squared only,
// for the colour kept under such pixels. Data textures (normal and height
// maps) are plain values, alpha an independent channel; normals come back
// renormalised. Every byte comes back rounded to nearest.
#pragma once

#include "base/types.h"
#include "resample/passes.h"

// What a texture's pixels mean, which decides how they are converted.
// Colour: premultiplied squared colour. Normals: a tangent-space vector
// in RGB (2 v / 255 - 1) and anything in alpha. Plain: four independent
// values (height maps).
enum class PixelData : int32_t { Colour = 0, Normals = 1, Plain = 2 };

// bytes_to_linear and linear_to_bytes for Colour, the plain forms for the
// others. Same width and height; dst already allocated.
void bytes_to_floats(PixelData data, Image src, FloatImage dst);
void floats_to_bytes(PixelData data, FloatImage src, Image dst);
// The plain functions those two call for `data`, for stages that are
// handed their conversions.
using BytesToFloats = void (*)(Image src, FloatImage dst);
using FloatsToBytes = void (*)(FloatImage src, Image dst);
BytesToFloats bytes_to_floats_of(PixelData data);
FloatsToBytes floats_to_bytes_of(PixelData data);

// Four channels v / 255, nothing squared or premultiplied.
void bytes_to_plain(Image src, FloatImage dst);
// Four channels 255 v rounded to nearest.
void plain_to_bytes(FloatImage src, Image dst);
// RGB read as the vector 2 v - 1, renormalised to unit length (a zero
// vector becomes (0, 0, 1)) and written as 255 (n + 1) / 2 rounded to
// nearest; alpha as plain_to_bytes.
void normals_to_bytes(FloatImage src, Image dst);
// Colour squared but not multiplied by alpha; alpha plain.
void bytes_to_straight(Image src, FloatImage dst);
// One straight squared colour value back to its byte.
uint8_t straight_to_byte(float v);

// Same width and height; dst already allocated.
void bytes_to_linear(Image src, FloatImage dst);
// Same width and height; dst already allocated. dst.components untouched.
void linear_to_bytes(FloatImage src, Image dst);

// The plain loops, reference for the vector ones.
void bytes_to_linear_scalar(Image src, FloatImage dst);
void linear_to_bytes_scalar(FloatImage src, Image dst);

// The lanes the conversions run on: the record's conversions path (the
// plain loops, SSE2 or AVX), like the passes. Every path gives the same
// bits.
PassPath convert_best_path();
// The conversions on a given path, for tests and benchmarks that compare
// them; a path the processor cannot run falls back to the best one.
void bytes_to_linear_on(PassPath path, Image src, FloatImage dst);
void linear_to_bytes_on(PassPath path, FloatImage src, Image dst);

// The opaque form: an image whose alpha bytes are all 255 is carried as
// three channels, each row of a FloatImage holding its width's R G B
// floats packed at its start and the last quarter unused, so buffers and
// row strides stay those of four channels. Its alpha would be 255 K = 1
// exactly, and the centred geometry's clamp keeps it 1 through both
// passes, so (r r) 1 and sqrt(v / 1) change nothing: the colour bits are
// the four-channel ones. The classic geometry has no clamp, its alpha
// drifts from 1 and divides the colour: it keeps four channels.
bool is_opaque(Image image);
// bytes_to_linear's colour floats for an opaque image, three a pixel.
void bytes_to_linear_opaque(Image src, FloatImage dst);
// linear_to_bytes for opaque rows: no division, alpha 255.
void linear_opaque_to_bytes(FloatImage src, Image dst);
void bytes_to_linear_opaque_on(PassPath path, Image src, FloatImage dst);
void linear_opaque_to_bytes_on(PassPath path, FloatImage src, Image dst);
