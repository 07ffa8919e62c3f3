// The fast baseline JPEG encoder: the exact bytes stbi_write_jpg_to_func
// writes, from the same float arithmetic done several 8 x 8 blocks at a
// time. Vector lanes are horizontally adjacent blocks, so every lane runs
// stb's own operations in stb's own order; transposes only move data.
// The entropy coder is stb's symbol sequence through a 64-bit bit buffer.
// Two kernel sets share one source (jpeg_kernels.inl for the arithmetic,
// jpeg_entropy.inl for the coder): SSE2, the x86-64 baseline, and AVX2
// with BMI2, picked at run time when the processor has them.
// Owns no memory beyond the caller's EncodeBuffer and its own stack.
#pragma once

#include <cstdint>

#include "codec/write/encode_buffer.h"

// One group of blocks: `lanes` 8 x 8 blocks side by side (4:4:4) or `lanes`
// 16 x 16 macroblocks side by side (4:2:0). `rows` are 8 or 16 RGBA rows
// (R, G, B bytes used), each readable for the group's whole width. The
// quantised coefficients come out in zigzag order, 64 per block: per block
// Y, Cb, Cr (4:4:4), per macroblock four Y blocks, Cb, Cr (4:2:0).
// True when every pixel had R = G = B: then every chroma block is zero
// and left unwritten.
using JpegGroupKernel = bool (*)(const uint8_t* const* rows, const float* fdtbl_y,
                                 const float* fdtbl_uv, int32_t* coefficients);

// A Huffman table as code and length per symbol (run << 4 | size).
struct JpegHuffman {
    uint16_t code[256];
    uint8_t size[256];
};

struct JpegHuffmanTables {
    JpegHuffman dc_luma, ac_luma, dc_chroma, ac_chroma;
};

// The entropy-coded bits: `acc` holds `count` pending bits in its low end;
// `out` is where the next whole byte goes (with room for eight).
struct JpegBits {
    uint64_t acc;
    int32_t count;
    uint8_t* out;
};

// Entropy-codes the blocks of `mcus` macroblocks as a group kernel left
// them (`grey`: what it returned); `dc` holds the Y, Cb and Cr
// predictions and is updated.
using JpegEntropyKernel = void (*)(JpegBits* bits, const int32_t* coefficients, int32_t mcus,
                                   int32_t blocks_per_mcu, bool grey, int32_t* dc,
                                   const JpegHuffmanTables& tables);

struct JpegKernels {
    int32_t lanes;
    JpegGroupKernel group_444;
    JpegGroupKernel group_420;
    JpegEntropyKernel encode_mcus;
};

JpegKernels jpeg_kernels_sse2();
JpegKernels jpeg_kernels_avx2();

// As stbi_write_jpg_to_func(data, width, height, comp, quality) appending
// to `buffer`; false where stb returns 0 and for a side below 1.
bool jpeg_encode_fast(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                      int32_t comp, int32_t quality, const JpegKernels& kernels);

// The zigzag order of stb's encoder: natural index -> position in the scan.
extern const uint8_t JPEG_ZIGZAG[64];
// stb's AAN scale factors, with its float literals and products: the
// reciprocal quantiser of natural index row * 8 + col is
// 1 / (q * JPEG_AAN_SCALE[row] * JPEG_AAN_SCALE[col]).
extern const float JPEG_AAN_SCALE[8];
