// The optimal-table JPEG writer: quantised DCT coefficients written as
// one baseline scan with Huffman tables computed for the image (T.81
// Annex K.2), the tables the components use and the segments its caller
// keeps. Used by the progressive rewrite and by the writer that follows
// its source. Keeps no state; the bytes go into the caller's EncodeBuffer.
#pragma once

#include <cstdint>

#include "codec/jpeg_segments.h"
#include "codec/write/encode_buffer.h"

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

// Writes `c`'s quantised coefficients: SOI,
// `kept`'s JFIF, Adobe and ICC segments (from the bytes of `source`), the
// tables the components use, one baseline scan with Huffman tables
// computed for the image, EOI. False, with nothing promised about
// `buffer`, for what jpeg_transcode_baseline refuses in the coefficients
// (a table value above 255, more than 10 blocks in an MCU, a repeated
// identifier, a value beyond a baseline scan) and when memory ran out.
bool jpeg_write_coefficients(EncodeBuffer* buffer, const uint8_t* source,
                             const JpegSegments& kept, const JpegCoefficients& c);
