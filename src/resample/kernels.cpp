#include "resample/kernels.h"

#include <cmath>

// The floats nearest to pi and 2 pi; spelled out so every build uses the
// same bits.
static constexpr float PI = 3.1415927f;
static constexpr float TWO_PI = 6.2831855f;

// Single-precision sine and cosine, correctly rounded: evaluated in double
// and rounded once to float. The C libraries' float versions differ in the
// last bit on about one argument in a hundred (glibc's sinf against
// mingw-w64's), which would make the Linux and the Windows builds write
// different files from the same texture.
static float sin_f(float t)
{
    return float(std::sin(double(t)));
}

static float cos_f(float t)
{
    return float(std::cos(double(t)));
}

// Near 0 the quotient loses precision, so a short series stands in.
static float sinc(float t)
{
    if (t > -0.01f && t < 0.01f)
        return ((t * t) / 120.0f - 0.16666667f) * (t * t) + 1.0f;
    return sin_f(t) / t;
}

// Products this small are the zero crossings seen through float rounding;
// returning exact 0 lets the contribution lists drop those taps.
static float lanczos_tail(float v)
{
    if (std::fabs(v) < 1.25e-5f)
        return 0.0f;
    return v;
}

float lanczos4(float x)
{
    float a = std::fabs(x);
    if (!(a < 4.0f))
        return 0.0f;
    float c = sinc(a * PI);
    float e = sinc((a * 0.25f) * PI);
    return lanczos_tail(e * c);
}

float lanczos3(float x)
{
    float a = std::fabs(x);
    if (!(a < 3.0f))
        return 0.0f;
    float c = sinc(a * PI);
    float e = sinc((a / 3.0f) * PI);
    return lanczos_tail(e * c);
}

static float blackman_harris(float t)
{
    return (0.14128f * cos_f(t + t) + (0.35875f - 0.48829f * cos_f(t)))
           - 0.01168f * cos_f(t * 3.0f);
}

float blackman_harris4(float x)
{
    return blackman_harris((x * 0.25f + 0.5f) * TWO_PI);
}

float blackman_harris3(float x)
{
    return blackman_harris((x / 3.0f + 0.5f) * TWO_PI);
}

float kernel_reach(ResizeFilter filter)
{
    if (filter.kernel == lanczos4 || filter.kernel == lanczos3)
        return filter.radius;
    return filter.radius * 0.5f;
}
