// The TGA writer's plain row loops, RGBA to BGR or BGRA from pixel `i` to
// the row's end: the whole row where no kernel set is given, and the last
// few pixels after each kernel set's vector loop. Static inline, so every
// unit that includes this builds its own copy with its own flags: no unit
// built for a wider processor can hand a plain caller its code.
#pragma once

#include <cstdint>

static inline void tga_row_bgr_from(const uint8_t* src, uint8_t* dst, int32_t i, int32_t width)
{
    for (; i < width; i++) {
        dst[3 * i] = src[4 * i + 2];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i];
    }
}

static inline void tga_row_bgra_from(const uint8_t* src, uint8_t* dst, int32_t i, int32_t width)
{
    for (; i < width; i++) {
        dst[4 * i] = src[4 * i + 2];
        dst[4 * i + 1] = src[4 * i + 1];
        dst[4 * i + 2] = src[4 * i];
        dst[4 * i + 3] = src[4 * i + 3];
    }
}
