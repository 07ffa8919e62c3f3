// The fast JPEG encoder's frame: stb's quantisation tables, headers,
// macroblock order, edge replication and final padding. The arithmetic per
// block and the entropy coder live in the kernel units.
#include "codec/write/jpeg_fast.h"

#include <cstdlib>
#include <cstring>

// Turns pixels of one to four channels into a whole baseline JPEG appended to the caller's buffer.
// The quality becomes two quantisation tables and their reciprocals, the headers go out, and the
// image is then walked in stripes, one group of macroblocks at a time. For each group a kernel
// fills a coefficient array on the stack and encode_mcus codes it straight into reserved buffer
// space. The pending bits and the DC predictions carry over between groups, so groups must be
// coded left to right and top to bottom, with finish_bits run once after the last.
const uint8_t JPEG_ZIGZAG[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

const float JPEG_AAN_SCALE[8] = {1.0f * 2.828427125f,         1.387039845f * 2.828427125f,
                                 1.306562965f * 2.828427125f, 1.175875602f * 2.828427125f,
                                 1.0f * 2.828427125f,         0.785694958f * 2.828427125f,
                                 0.541196100f * 2.828427125f, 0.275899379f * 2.828427125f};

#if defined(__SSE2__)

namespace {

// The JPEG standard's (Annex K) tables as stb writes them.
const uint8_t DC_LUMA_COUNTS[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t DC_LUMA_VALUES[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Entry i counts the codes of length i + 1. The counts add up to the 162 values below, which
// matters because build_huffman walks the values by the counts alone.
const uint8_t AC_LUMA_COUNTS[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t AC_LUMA_VALUES[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t DC_CHROMA_COUNTS[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t DC_CHROMA_VALUES[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t AC_CHROMA_COUNTS[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t AC_CHROMA_VALUES[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
// In natural row order. These are the values quality 50 gives unchanged, its scale being 100
// percent.
const int32_t LUMA_QUANT[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,
                                58, 60, 55, 14, 13,  16,  24,  40,  57, 69, 56, 14, 17,
                                22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103,
                                77, 24, 35, 55, 64,  81,  104, 113, 92, 49, 64, 78,  87,
                                103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int32_t CHROMA_QUANT[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99,
                                  99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Canonical codes from the counts per length; a symbol the table lacks
// keeps code 0 of length 0, as in stb's tables.
JpegHuffman build_huffman(const uint8_t* counts, const uint8_t* values)
{
    JpegHuffman h;
    std::memset(&h, 0, sizeof h);
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; len++) {
        for (int i = 0; i < counts[len - 1]; i++) {
            // With the DC luma counts 0, 1, 5, 1, symbol 0 gets 00, symbols 1 to 5 get 010 to 110,
            // and symbol 6 gets 1110.
            h.code[values[k]] = uint16_t(code++);
            h.size[values[k]] = uint8_t(len);
            k++;
        }
        // Moving on to the next length from the first unused code keeps every shorter code from
        // being a prefix of a longer one.
        code <<= 1;
    }
    return h;
}

// Built once from constants: the same for every caller and every thread.
const JpegHuffmanTables& huffman_tables()
{
    // The initialisers follow the field order of JpegHuffmanTables; all four have the same type,
    // so the compiler would not notice a swap.
    static const JpegHuffmanTables t = {build_huffman(DC_LUMA_COUNTS, DC_LUMA_VALUES),
                             build_huffman(AC_LUMA_COUNTS, AC_LUMA_VALUES),
                             build_huffman(DC_CHROMA_COUNTS, DC_CHROMA_VALUES),
                             build_huffman(AC_CHROMA_COUNTS, AC_CHROMA_VALUES)};
    return t;
}

// stb's final padding: seven one bits, whole bytes out (each 0xFF
// followed by a stuffed 0), the rest dropped.
void finish_bits(JpegBits* w)
{
    // With 3 bits pending the count becomes 10: one byte goes out, the three bits and five ones,
    // and two ones are dropped. With none pending the count is 7 and no byte is written.
    w->acc = (w->acc << 7) | 0x7F;
    w->count += 7;
    // Moves the oldest bit to bit 63. The count is at least 7 here, so the shift stays below 64;
    // it needs at most 57 pending bits on entry.
    uint64_t top = w->acc << (64 - w->count);
    for (int32_t i = 0; i < w->count >> 3; i++) {
        uint8_t c = uint8_t(top >> (56 - 8 * i));
        *w->out++ = c;
        // A bare 0xFF in the scan would read as the start of a marker.
        if (c == 0xFF)
            *w->out++ = 0;
    }
    w->count = 0;
}

// One stripe row of a group, as RGBA words, with stb's edge replication:
// columns past the image repeat its last column.
void stage_row(const uint8_t* src_row, int32_t width, int32_t comp, int32_t x0, int32_t count,
               uint8_t* dst)
{
    for (int32_t i = 0; i < count; i++) {
        int32_t x = x0 + i < width ? x0 + i : width - 1;
        const uint8_t* p = src_row + int64_t(x) * comp;
        uint8_t r = p[0];
        // One and two channels are grey: p[0] serves all three colours and a second channel is
        // ignored, as is the fourth of four.
        uint8_t g = comp > 2 ? p[1] : p[0];
        uint8_t b = comp > 2 ? p[2] : p[0];
        dst[4 * i] = r;
        dst[4 * i + 1] = g;
        dst[4 * i + 2] = b;
        dst[4 * i + 3] = 0;
    }
}

// The worst block: every coefficient a 16-bit code and 11 value bits, each
// byte stuffed.
constexpr int64_t MAX_BLOCK_BYTES = 512;

}  // namespace

// `data` must hold height rows of width * comp bytes with no padding between them. The output is
// added after what the buffer already holds. A false return can come after headers or part of the
// scan were appended, and nothing here takes them back.
bool jpeg_encode_fast(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                      int32_t comp, int32_t quality, const JpegKernels& kernels)
{
    if (!data || width <= 0 || height <= 0 || comp > 4 || comp < 1 || !kernels.lanes)
        return false;

    // stb's reading of the quality.
    quality = quality ? quality : 90;
    // Must be decided before `quality` is turned into a scale below: 95 becomes 10 there and would
    // wrongly pass this test. A quality of 0 has become 90 by now and is subsampled.
    bool subsample = quality <= 90;
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    // From here `quality` is a percentage applied to the base tables: 10 gives 500, 50 gives 100,
    // 90 gives 20 and 100 gives 0.
    quality = quality < 50 ? 5000 / quality : 200 - quality * 2;

    uint8_t y_table[64], uv_table[64];
    for (int i = 0; i < 64; i++) {
        // Adding 50 rounds to nearest: 16 at scale 20 is 370 / 100 = 3. The lower clamp matters at
        // scale 0, where every entry would be 0 and the reciprocals below would divide by it.
        int32_t yti = (LUMA_QUANT[i] * quality + 50) / 100;
        y_table[JPEG_ZIGZAG[i]] = uint8_t(yti < 1 ? 1 : yti > 255 ? 255 : yti);
        int32_t uvti = (CHROMA_QUANT[i] * quality + 50) / 100;
        uv_table[JPEG_ZIGZAG[i]] = uint8_t(uvti < 1 ? 1 : uvti > 255 ? 255 : uvti);
    }
    alignas(32) float fdtbl_y[64], fdtbl_uv[64];
    for (int row = 0, k = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col, ++k) {
            const float* aan = JPEG_AAN_SCALE;   // stb's order: (q * row) * col
            // k is a natural index while y_table is in scan order, hence the lookup through
            // JPEG_ZIGZAG. Float products depend on their grouping, so regrouping them could
            // change a last bit and with it the output bytes.
            fdtbl_y[k] = 1 / (y_table[JPEG_ZIGZAG[k]] * aan[row] * aan[col]);
            fdtbl_uv[k] = 1 / (uv_table[JPEG_ZIGZAG[k]] * aan[row] * aan[col]);
        }
    }

    // SOI, the 16-byte JFIF segment, then the DQT marker. Its length 0x84 is 132 = 2 + 2 * (1 +
    // 64), covering both tables, and the closing 0 is the first table's index.
    const uint8_t head0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1,
                             0,    0,    1,    0,    1, 0,    0,   0xFF, 0xDB, 0, 0x84, 0};
    // The frame header, height before width, with luma sampled 2 x 2 when chroma is subsampled.
    // The DHT length 0x01A2 is 418 = 2 + 2 * (1 + 16 + 12) + 2 * (1 + 16 + 162), so it must change
    // if a table's size does.
    const uint8_t head1[] = {0xFF, 0xC0, 0, 0x11, 8, uint8_t(height >> 8), uint8_t(height),
                             uint8_t(width >> 8), uint8_t(width), 3, 1,
                             uint8_t(subsample ? 0x22 : 0x11), 0, 2, 0x11, 1, 3, 0x11, 1,
                             0xFF, 0xC4, 0x01, 0xA2, 0};
    const uint8_t head2[] = {0xFF, 0xDA, 0, 0xC, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
    // The table selectors between the tables: chroma quantisation, then the
    // Huffman tables' class and index.
    const uint8_t chroma_quant = 1, ac_luma = 0x10, dc_chroma = 0x01, ac_chroma = 0x11;
    // Each head array or selector byte ends with the index of the table appended right after it,
    // so this order is fixed.
    encode_buffer_append(buffer, head0, sizeof head0);
    encode_buffer_append(buffer, y_table, 64);
    encode_buffer_append(buffer, &chroma_quant, 1);
    encode_buffer_append(buffer, uv_table, 64);
    encode_buffer_append(buffer, head1, sizeof head1);
    encode_buffer_append(buffer, DC_LUMA_COUNTS, 16);
    encode_buffer_append(buffer, DC_LUMA_VALUES, 12);
    encode_buffer_append(buffer, &ac_luma, 1);
    encode_buffer_append(buffer, AC_LUMA_COUNTS, 16);
    encode_buffer_append(buffer, AC_LUMA_VALUES, 162);
    encode_buffer_append(buffer, &dc_chroma, 1);
    encode_buffer_append(buffer, DC_CHROMA_COUNTS, 16);
    encode_buffer_append(buffer, DC_CHROMA_VALUES, 12);
    encode_buffer_append(buffer, &ac_chroma, 1);
    encode_buffer_append(buffer, AC_CHROMA_COUNTS, 16);
    encode_buffer_append(buffer, AC_CHROMA_VALUES, 162);
    encode_buffer_append(buffer, head2, sizeof head2);
    // One check covers all the appends above.
    if (buffer->failed)
        return false;

    const JpegHuffmanTables& t = huffman_tables();
    const int32_t lanes = kernels.lanes;
    const int32_t mcu = subsample ? 16 : 8;             // pixels per macroblock side
    const int32_t group_px = lanes * mcu;               // pixels per group and row
    const int32_t blocks_per_mcu = subsample ? 6 : 3;
    const JpegGroupKernel kernel = subsample ? kernels.group_420 : kernels.group_444;
    const int32_t mcus_across = (width + mcu - 1) / mcu;

    // Sized for at most 8 lanes: 6 blocks per macroblock here, and 16 pixels of 4 bytes per
    // macroblock row in `stage`. A kernel set with more lanes needs both enlarged.
    alignas(32) int32_t coefficients[8 * 6 * 64];
    alignas(32) uint8_t stage[16][16 * 8 * 4];
    const uint8_t* rows[16];
    int32_t dc[3] = {0, 0, 0};   // the predictions of Y, Cb and Cr
    JpegBits w = {0, 0, nullptr};

    for (int32_t y = 0; y < height; y += mcu) {
        for (int32_t gx = 0; gx < width; gx += group_px) {
            // Four-channel rows that reach the group's full width are read in place. Otherwise the
            // group is staged, as the kernel reads whole group rows and would run past the image's
            // right edge.
            bool direct = comp == 4 && gx + group_px <= width;
            for (int32_t r = 0; r < mcu; r++) {
                // Rows below the image repeat its last one: at height 10 with 8-pixel macroblocks
                // the second stripe takes rows 8 and 9, then 9 six more times.
                int32_t sy = y + r < height ? y + r : height - 1;
                const uint8_t* src_row = data + int64_t(sy) * width * comp;
                if (direct) {
                    rows[r] = src_row + int64_t(gx) * 4;
                } else {
                    stage_row(src_row, width, comp, gx, group_px, stage[r]);
                    rows[r] = stage[r];
                }
            }
            // When this is true the chroma blocks still hold an earlier group's values or none at
            // all, so the flag must reach encode_mcus with the coefficients.
            bool grey = kernel(rows, fdtbl_y, fdtbl_uv, coefficients);

            int32_t first = gx / mcu;
            // Lanes wholly past the right edge are computed but not coded. At width 100 with
            // 16-pixel macroblocks and 4 lanes there are 7 across, so the second group codes 3.
            int32_t count = mcus_across - first < lanes ? mcus_across - first : lanes;
            // The coder writes through a bare pointer, so the worst case is reserved first. A
            // block is at most 64 * 27 bits, 216 bytes, or 432 with every byte stuffed, which fits
            // in MAX_BLOCK_BYTES.
            if (!encode_buffer_reserve(buffer, int64_t(count) * blocks_per_mcu * MAX_BLOCK_BYTES + 16))
                return false;
            // Taken afresh for each group, since the reserve may have moved the bytes.
            w.out = buffer->bytes + buffer->size;
            kernels.encode_mcus(&w, coefficients, count, blocks_per_mcu, grey, dc, t);
            // Counts whole bytes only; bits not yet making up a byte stay in `w` for the next
            // group.
            buffer->size = w.out - buffer->bytes;
        }
    }
    if (!encode_buffer_reserve(buffer, 16))
        return false;
    w.out = buffer->bytes + buffer->size;
    // Must come before the end marker, which has to start on a byte boundary and is written
    // without stuffing.
    finish_bits(&w);
    *w.out++ = 0xFF;
    *w.out++ = 0xD9;
    buffer->size = w.out - buffer->bytes;
    return true;
}

#else

bool jpeg_encode_fast(EncodeBuffer*, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                      const JpegKernels&)
{
    return false;
}

#endif
