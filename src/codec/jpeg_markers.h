// The JPEG marker codes the codec reads, named once. A marker is the byte
// FF (with any further FF fill bytes) followed by one of these codes; FF 00
// inside entropy-coded data is a stuffed FF, not a marker. Only constants:
// nothing here reads bytes.
#pragma once

#include <cstdint>

constexpr int32_t JPEG_MARKER_PREFIX = 0xFF;

constexpr int32_t JPEG_SOF0 = 0xC0;   // baseline frame
constexpr int32_t JPEG_SOF1 = 0xC1;   // extended sequential frame
constexpr int32_t JPEG_SOF2 = 0xC2;   // progressive frame
constexpr int32_t JPEG_DHT = 0xC4;    // Huffman tables
constexpr int32_t JPEG_RST0 = 0xD0;   // restart markers RST0..RST7
constexpr int32_t JPEG_RST7 = 0xD7;
constexpr int32_t JPEG_SOI = 0xD8;    // start of image
constexpr int32_t JPEG_EOI = 0xD9;    // end of image
constexpr int32_t JPEG_SOS = 0xDA;    // start of scan
constexpr int32_t JPEG_DQT = 0xDB;    // quantisation tables
constexpr int32_t JPEG_DNL = 0xDC;    // number of lines
constexpr int32_t JPEG_DRI = 0xDD;    // restart interval
constexpr int32_t JPEG_APP0 = 0xE0;   // application segments APP0..APP15
constexpr int32_t JPEG_APP15 = 0xEF;
constexpr int32_t JPEG_COM = 0xFE;    // comment
