// The four resize kernels, in 32-bit floats, every operation in a fixed
// order so results are the same on every machine. Sine and cosine are
// evaluated in double and rounded once to float, since the C libraries'
// float versions differ in the last bit between Linux and Windows. The Blackman-Harris kernels take the signed argument and
// continue periodically outside their width; nothing is clipped.
#pragma once

float lanczos4(float x);
float lanczos3(float x);
float blackman_harris4(float x);
float blackman_harris3(float x);
