// The four resize kernels, in 32-bit floats, every operation in a fixed
// order so results are the same on every machine. Sine and cosine are
// evaluated in double and rounded once to float, since the C libraries'
// float versions differ in the last bit between Linux and Windows. The Blackman-Harris kernels take the signed argument and
// continue periodically outside their width; nothing is clipped.
// kernel_reach says how far from the centre a contribution list reads a
// kernel: the Lanczos kernels over their whole support, the
// Blackman-Harris ones over their window's width.
#pragma once

#include "base/types.h"

float lanczos4(float x);
float lanczos3(float x);
float blackman_harris4(float x);
float blackman_harris3(float x);

// In kernel units: the filter's radius for the Lanczos kernels (beyond it
// they are 0), radius / 2 for the Blackman-Harris ones (beyond it their
// window repeats).
float kernel_reach(ResizeFilter filter);
