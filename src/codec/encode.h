// Encoding: one 8-bit RGBA image becomes the bytes of an uncompressed TGA
// (24 or 32 bits) or a baseline JPEG, exactly as stb_image_write writes
// them. The bytes go into an EncodeBuffer the caller owns and passes in, so
// each caller (each worker, later) keeps its own; this module keeps no
// buffer of its own. It never touches a file: putting the bytes on disk is
// the writer's job.
#pragma once

#include <cstdint>

#include "memory/types.h"

// The caller's output bytes and the RGB packing scratch the 24-bit TGA
// path may need. Both only grow and are reused from one image to the next;
// start from a zeroed record and release with encode_buffer_release.
struct EncodeBuffer {
    uint8_t* bytes;
    int64_t size;
    int64_t capacity;
    bool failed;          // a growth failed; the encoding is incomplete
    uint8_t* rgb;
    int64_t rgb_capacity;
};

// Called once at start-up, before any encode: switches the TGA encoder's
// run-length coding off.
void encode_init();

// Encodes `image` as `kind` (Tga or Jpeg) into `buffer`, replacing what it
// held. TGA keeps 3 components as 24 bits and writes every other source as
// 32-bit colour; JPEG ignores alpha. False when the image is refused (no
// pixels, a side a TGA header cannot hold) or memory ran out.
bool encode_image(EncodeBuffer* buffer, const Image& image, ImageKind kind, int32_t quality);

void encode_buffer_release(EncodeBuffer* buffer);
