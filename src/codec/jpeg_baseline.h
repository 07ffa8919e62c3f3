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

#include "codec/encode.h"
#include "base/types.h"

struct JpegCoefficients;

// One Huffman table as a DHT segment states it: how many codes of each
// length 1..16, and the symbols in code order.
struct JpegHuffmanDht {
    uint8_t counts[16];
    uint8_t values[256];
    int32_t symbols;
};

// The table for symbol frequencies (a symbol of frequency 0 gets no code),
// built as ITU T.81 Annex K.2 builds it: code sizes from the frequencies,
// codes longer than 16 bits moved up, and no code of all one bits. At
// least one symbol must have a frequency above 0.
void jpeg_optimal_huffman(const int64_t frequency[256], JpegHuffmanDht* dht);

// A segment of a JPEG held in memory.
struct JpegSegment {
    int64_t start;   // at the marker's FF
    int64_t size;    // marker, length and payload; 0: none
};

constexpr int32_t JPEG_MAX_ICC_SEGMENTS = 256;
constexpr int32_t JPEG_MAX_DQT_SEGMENTS = 32;

// The segments from SOI to the first scan that a rewrite keeps or reads,
// and what the decoder makes of them: the first JFIF APP0, the last Adobe
// APP14 and its transform flag, every ICC profile APP2, and the DQT
// segments and the frame header, in file order.
struct JpegSegments {
    JpegSegment jfif;
    JpegSegment adobe;
    JpegSegment icc[JPEG_MAX_ICC_SEGMENTS];
    int32_t icc_count;
    JpegSegment dqt[JPEG_MAX_DQT_SEGMENTS];
    int32_t dqt_count;
    JpegSegment frame;
    bool saw_jfif;
    int32_t adobe_transform;   // -1 without an Adobe APP14
};

// Reads them as the decoder reads the markers: padding before a marker
// skipped, JFIF and Adobe recognised by the same tags and lengths. False
// when the bytes end first, or hold more ICC or DQT segments than fit.
bool jpeg_find_segments(const uint8_t* data, int64_t size, JpegSegments* segments);

// Writes `c`'s quantised coefficients as the rewrite writes its own: SOI,
// `kept`'s JFIF, Adobe and ICC segments (from the bytes of `source`), the
// tables the components use, one baseline scan with Huffman tables
// computed for the image, EOI. False, with nothing promised about
// `buffer`, for what jpeg_transcode_baseline refuses in the coefficients
// (a table value above 255, more than 10 blocks in an MCU, a repeated
// identifier, a value beyond a baseline scan) and when memory ran out.
bool jpeg_write_coefficients(EncodeBuffer* buffer, const uint8_t* source,
                             const JpegSegments& kept, const JpegCoefficients& c);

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
