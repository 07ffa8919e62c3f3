// The TGA reader: exactly the pixels stbi_load_from_memory(..., 4) gives
// for a TGA (stb_image 2.27's loader), computed a whole row or run-length
// packet at a time instead of a byte per call. It covers every form that
// loader takes: 8-bit grey, 16-bit grey and alpha, 15- and 16-bit colour,
// 24- and 32-bit colour, colour-mapped with 8- or 16-bit indices and each
// entry depth, each raw or run-length, either row order. stb stays compiled
// in as its reference and as the reader when KORVANTILE_TGA_READER=stb.
// Only for bytes that passed tga_data_complete; it still checks every read
// against the end itself. Keeps no state.
#pragma once

#include <cstdint>

#include "codec/read/tga_check.h"
#include "base/simd_paths.h"
#include "base/types.h"

// Converts `count` stored pixels to RGBA: reads exactly the count's stored
// bytes and writes exactly count * 4.
using TgaReadRow = void (*)(const uint8_t* in, uint8_t* rgba, int32_t count);

struct TgaReadKernels {
    TgaReadRow grey;  // G -> G, G, G, 255
    TgaReadRow bgr;   // B, G, R -> R, G, B, 255
    TgaReadRow bgra;  // B, G, R, A -> R, G, B, A
};

// The kernel sets; a set this build has no code for has null members.
TgaReadKernels tga_read_kernels_plain();
TgaReadKernels tga_read_kernels_ssse3();
TgaReadKernels tga_read_kernels_avx2();

// The fastest path this processor runs, and the one tga_load takes: the
// record's (TgaReadPath, base/simd_paths.h), the best unless
// KORVANTILE_TGA_READER=stb|plain|ssse3|avx2, folded in by the run driver
// for tests that compare the readers, names another it can run.
TgaReadPath tga_read_best_path();
TgaReadPath tga_read_path();

// Decodes bytes that tga_data_complete accepts into `rgba` (width * height
// * 4 bytes of the header's sides, top row first), writing every byte of
// it. False when the bytes are no such TGA or end early, or when `stop`
// (asked before each row) said so: then `stopped` (when given) is set and
// the rows after are not written.
bool tga_read_rgba(const uint8_t* data, int64_t size, uint8_t* rgba, const TgaReadKernels& kernels,
                   StopAsked stop = nullptr, bool* stopped = nullptr);

// As stbi_load_from_memory(data, size, &w, &h, &components, 4) on such
// bytes, on the given path: the pixels in a heap block release_image
// frees, or null where stb fails or `stop` said so (`stopped` set; stb's
// own loader is never stopped).
uint8_t* tga_load_on(const uint8_t* data, int64_t size, int32_t* width, int32_t* height,
                     int32_t* components, TgaReadPath path, StopAsked stop = nullptr,
                     bool* stopped = nullptr);
// The same on tga_read_path(); called by the decoder after the TGA check.
uint8_t* tga_load(const uint8_t* data, int64_t size, int32_t* width, int32_t* height,
                  int32_t* components, StopAsked stop = nullptr, bool* stopped = nullptr);
