// The lossless rewrite of a progressive JPEG as a baseline one: the same
// quantised DCT coefficients, read by the packaged decoder, written as one
// sequential scan with Huffman tables computed for the image. Every decoder
// decodes the result to the pixels it decodes from the source. The
// segments that decide how the pixels are read are kept (the JFIF APP0,
// the Adobe APP14 with its colour transform flag, the ICC profile's APP2
// segments); every other segment is dropped. Keeps no state; the bytes go
// into the caller's EncodeBuffer.
#pragma once

#include <cstdint>

#include "codec/write/encode_buffer.h"
#include "base/types.h"

struct ReadBuffer;

// Replaces `buffer`'s bytes with the baseline rewrite of the progressive
// JPEG in `data`. False, with nothing promised about `buffer`, when the
// decoder would not read the file or the coefficients cannot be written as
// baseline: a quantisation value above 255, more than 10 blocks in an MCU,
// two components of one identifier,
// a coefficient beyond what a baseline scan can code, segments after the
// first scan that change the colour reading, or no memory.
// `max_side` is the decoder's limit on a side (decode.h).
bool jpeg_transcode_baseline(EncodeBuffer* buffer, const uint8_t* data, int64_t size,
                             int32_t max_side = IMAGE_MAX_SIDE);

// The same for the file a deferred load left in `file` (decode.h): the
// pre-checks and segments that load found are taken, not found again. A
// buffer no deferred load filled takes the whole jpeg_transcode_baseline.
bool jpeg_transcode_held(EncodeBuffer* buffer, const ReadBuffer* file,
                         int32_t max_side = IMAGE_MAX_SIDE);
