// The last few pixels of a vector kernel's run, from pixel `i` to `count`,
// by the plain loops: those are built without the wide instructions, in
// their own unit, and reached through tga_read_kernels_plain(). Static
// inline, for the SSSE3 and AVX2 units alone.
#pragma once

#include <cstdint>

#include "codec/read/tga_read.h"

static inline void grey_tail(const uint8_t* in, uint8_t* out, int32_t i, int32_t count)
{
    tga_read_kernels_plain().grey(in + i, out + 4 * i, count - i);
}

static inline void bgr_tail(const uint8_t* in, uint8_t* out, int32_t i, int32_t count)
{
    tga_read_kernels_plain().bgr(in + 3 * i, out + 4 * i, count - i);
}

static inline void bgra_tail(const uint8_t* in, uint8_t* out, int32_t i, int32_t count)
{
    tga_read_kernels_plain().bgra(in + 4 * i, out + 4 * i, count - i);
}
