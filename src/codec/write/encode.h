// Encoding: one 8-bit RGBA image becomes the bytes of an uncompressed TGA
// (24 or 32 bits) or a baseline JPEG, exactly as stb_image_write writes
// them. The bytes go into an EncodeBuffer the caller owns and passes in, so
// each worker keeps its own; this module keeps no buffer of its own. It
// never touches a file: putting the bytes on disk is the writer's job.
#pragma once

#include <cstdint>

#include "codec/write/encode_buffer.h"
#include "base/simd_paths.h"
#include "base/types.h"

// Called once at start-up, before any encode: switches the TGA encoder's
// run-length coding off. The path (EncodePath, in base/simd_paths.h) is
// the record's: KORVANTILE_ENCODER=stb|sse2|ssse3|avx2, folded in by the
// run driver, picks another for tests that compare the writers (a path the
// processor lacks falls back to the widest it runs).
void encode_init();

// The path encode_image uses: the record's, as far as this build has code
// for it; and the widest this processor and build run.
EncodePath encode_path();
EncodePath encode_best_path();

// How a TGA is written. Components 0 is the default: 3 components as 24
// bits, every other source as 32-bit colour, uncompressed. Otherwise
// `components` is stb's channel count to write (1 grey, 2 grey and alpha,
// 3 colour, 4 colour and alpha; grey is the image's R) and `run_length`
// codes the pixels as stb does with stbi_write_tga_with_rle = 1 (on every
// path by the fast writer: stb's switch stays off for the run).
struct TgaWriteLayout {
    int32_t components;
    bool run_length;
};

// Encodes `image` as `kind` (Tga or Jpeg) into `buffer`, replacing what it
// held: a TGA in `tga`'s layout; JPEG ignores alpha. False when the image
// is refused (no pixels, a side a TGA header cannot hold) or memory ran
// out.
bool encode_image(EncodeBuffer* buffer, const Image& image, ImageKind kind, int32_t quality,
                  TgaWriteLayout tga = {});
// The same on a given path, for tests and benchmarks that compare them.
bool encode_image_on(EncodeBuffer* buffer, const Image& image, ImageKind kind, int32_t quality,
                     EncodePath path, TgaWriteLayout tga = {});

// The two writers on their own, with stb's arguments (`data` packed at
// `comp` bytes per pixel), appending to `buffer`; false where stb returns
// 0. For the differential tests, the fuzz target and the benchmarks.
bool encode_jpeg(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                 int32_t comp, int32_t quality, EncodePath path);
bool encode_tga(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                int32_t comp, EncodePath path, bool run_length = false);
