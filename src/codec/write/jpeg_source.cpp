/*
 * Turns RGBA pixels into quantised DCT blocks laid out as a source JPEG's frame describes, then
 * hands them to the optimal-table writer. The source's segments are located first, and read_frame
 * reduces them to a SourceFrame or to a reason for refusal, before any pixel is touched. The image
 * is then worked through in bands one MCU row high: rows are converted to full-resolution float
 * planes, and code_block averages, transforms and quantises each block into one shared coefficient
 * allocation. Only when every band is done does the writer run, so that allocation and the
 * segments have to outlive it. Working memory is local to each call.
 */
#include "codec/write/jpeg_source.h"

#include <cstdlib>
#include <cstring>

#include "codec/jpeg_coefficients.h"
#include "codec/read/jpeg_walk.h"
#include "codec/write/jpeg_optimal.h"
#include "codec/write/jpeg_fast.h"
#include "codec/jpeg_markers.h"

const char* jpeg_follow_text(JpegFollow why)
{
    switch (why) {
    case JpegFollow::Follows: return "";
    case JpegFollow::NotRead: return "the source's header could not be read";
    case JpegFollow::FourComponents: return "four components";
    case JpegFollow::TooManyBlocks: return "more than 10 blocks per MCU";
    case JpegFollow::TableAbove255: return "a quantisation value above 255";
    case JpegFollow::Unusual: return "a frame the writer does not follow";
    case JpegFollow::Coefficients: return "a coefficient beyond a baseline scan";
    case JpegFollow::NoMemory: return "not enough memory";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "";
}

namespace {

// Sum of h * v over the components: 4:2:0 gives 4 + 1 + 1 = 6, 4:4:4 gives 3.
constexpr int32_t MAX_MCU_BLOCKS = 10;

// What the writer takes from its source's header.
struct SourceFrame {
    int32_t components;
    // `table` indexes `quant`, and several components may share one table.
    int32_t id[3], h[3], v[3], table[3];
    uint16_t quant[4][64];   // natural order
    bool rgb;                // the decoder reads the samples as R, G, B
};

int32_t be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

// The tables as they stand at the first scan (a later definition of a
// table replaces an earlier one), and the frame's components.
JpegFollow read_frame(const uint8_t* data, const JpegSegments& s, SourceFrame* f)
{
    *f = SourceFrame{};
    // Tells a table that was never sent from one sent with zeros, since `quant` starts zeroed.
    bool defined[4] = {false, false, false, false};
    for (int32_t d = 0; d < s.dqt_count; d++) {
        // Skips the two marker bytes and the two length bytes; `size` counts them as well.
        const uint8_t* p = data + s.dqt[d].start + 4;
        int64_t left = s.dqt[d].size - 4;
        // One DQT segment may hold several tables back to back, each 1 + 64 or 1 + 128 bytes.
        while (left > 0) {
            int32_t precision = p[0] >> 4, t = p[0] & 15;
            int64_t bytes = precision ? 128 : 64;
            // Checked before the values are read, so a table cut short by the segment's end is
            // refused and `t` stays a valid index.
            if (t > 3 || precision > 1 || left < 1 + bytes)
                return JpegFollow::NotRead;
            uint16_t zigzag[64];
            for (int32_t z = 0; z < 64; z++)
                zigzag[z] = uint16_t(precision ? be16(p + 1 + 2 * z) : p[1 + z]);
            // JPEG_ZIGZAG is used here as natural position to zigzag position, so `quant` ends up
            // row by row, as the divisor tables need it.
            for (int32_t k = 0; k < 64; k++)
                f->quant[t][k] = zigzag[JPEG_ZIGZAG[k]];
            defined[t] = true;
            p += 1 + bytes;
            left -= 1 + bytes;
        }
    }
    // 10 is marker and length (4) plus the six fixed frame bytes; each component adds 3, so three
    // components need 19. The count at p[5] may be read only after this first test.
    if (s.frame.size < 10)
        return JpegFollow::NotRead;
    const uint8_t* p = data + s.frame.start + 4;
    int32_t n = p[5];
    if (s.frame.size < 10 + 3 * n)
        return JpegFollow::NotRead;
    // Comes before the precision test, so a four-component frame gets this reason whatever its
    // sample depth.
    if (n == 4)
        return JpegFollow::FourComponents;
    if (p[0] != 8 || (n != 1 && n != 3))
        return JpegFollow::Unusual;
    f->components = n;
    int32_t h_max = 1, v_max = 1, blocks = 0;
    for (int32_t i = 0; i < n; i++) {
        const uint8_t* c = p + 6 + 3 * i;
        f->id[i] = c[0];
        f->h[i] = c[1] >> 4;
        f->v[i] = c[1] & 15;
        f->table[i] = c[2];
        // The order matters: the range test on `table` guards the index into `defined`.
        if (f->h[i] < 1 || f->h[i] > 4 || f->v[i] < 1 || f->v[i] > 4 || f->table[i] > 3 ||
            !defined[f->table[i]])
            return JpegFollow::Unusual;
        for (int32_t k = 0; k < i; k++)
            if (f->id[k] == f->id[i])
                return JpegFollow::Unusual;
        h_max = f->h[i] > h_max ? f->h[i] : h_max;
        v_max = f->v[i] > v_max ? f->v[i] : v_max;
        blocks += f->h[i] * f->v[i];
    }
    // A second loop, because the sampling test needs the maxima over all components.
    for (int32_t i = 0; i < n; i++) {
        for (int32_t k = 0; k < 64; k++) {
            if (f->quant[f->table[i]][k] > 255)
                return JpegFollow::TableAbove255;
            // A zero step would become a division by zero when the reciprocals are built.
            if (f->quant[f->table[i]][k] == 0)
                return JpegFollow::Unusual;
        }
        // Averaging needs whole ratios: factors 2 and 1 pass, 3 and 2 do not (3 % 2 = 1). A lone
        // component skips this, as its factors play no part in its block grid.
        if (n > 1 && (h_max % f->h[i] || v_max % f->v[i]))
            return JpegFollow::Unusual;
    }
    if (n > 1 && blocks > MAX_MCU_BLOCKS)
        return JpegFollow::TooManyBlocks;
    // stb_image's reading: identifiers 'R', 'G', 'B', or an Adobe
    // transform of 0 without JFIF.
    f->rgb = n == 3 && ((f->id[0] == 'R' && f->id[1] == 'G' && f->id[2] == 'B') ||
                        (s.adobe_transform == 0 && !s.saw_jfif));
    return JpegFollow::Follows;
}

// stb's one-dimensional float DCT over 8 values `s` apart.
void dct8(float* p, int32_t s)
{
    // All eight inputs are loaded before any output is stored, so the transform works in place.
    // Its outputs are not normalised: eight samples of 1 give p[0] = 8 and zeros elsewhere. The
    // divisors in `fdtbl` carry the remaining scale.
    float d0 = p[0], d1 = p[s], d2 = p[2 * s], d3 = p[3 * s];
    float d4 = p[4 * s], d5 = p[5 * s], d6 = p[6 * s], d7 = p[7 * s];
    float tmp0 = d0 + d7, tmp7 = d0 - d7;
    float tmp1 = d1 + d6, tmp6 = d1 - d6;
    float tmp2 = d2 + d5, tmp5 = d2 - d5;
    float tmp3 = d3 + d4, tmp4 = d3 - d4;
    float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    float tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    d0 = tmp10 + tmp11;
    d4 = tmp10 - tmp11;
    float z1 = (tmp12 + tmp13) * 0.707106781f;
    d2 = tmp13 + z1;
    d6 = tmp13 - z1;
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    // The shared term z5 lets this rotation take three multiplications instead of four.
    float z5 = (tmp10 - tmp12) * 0.382683433f;
    float z2 = tmp10 * 0.541196100f + z5;
    float z4 = tmp12 * 1.306562965f + z5;
    float z3 = tmp11 * 0.707106781f;
    float z11 = tmp7 + z3, z13 = tmp7 - z3;
    p[5 * s] = z13 + z2;
    p[3 * s] = z13 - z2;
    p[1 * s] = z11 + z4;
    p[7 * s] = z11 - z4;
    p[0] = d0;
    p[2 * s] = d2;
    p[4 * s] = d4;
    p[6 * s] = d6;
}

// Row `r` of a band: every pixel of source row `y` as the encoder codes
// it, R, G and B or stb's Y, Cb and Cr, level-shifted, one plane each;
// columns past the image repeat its last column up to `padded` samples.
void convert_row(const uint8_t* row, int32_t width, int32_t padded, bool rgb, float* const* out)
{
    for (int32_t x = 0; x < padded; x++) {
        // With width 5 and `padded` 8, columns 5 to 7 all read pixel 4. Alpha is ignored.
        const uint8_t* px = row + int64_t(x < width ? x : width - 1) * 4;
        float r = px[0], g = px[1], b = px[2];
        if (rgb) {
            out[0][x] = r - 128.0f;
            out[1][x] = g - 128.0f;
            out[2][x] = b - 128.0f;
        } else {
            // Only Y is shifted by 128; the weights of Cb and Cr each sum to zero, so those planes
            // are centred already.
            out[0][x] = 0.29900f * r + 0.58700f * g + 0.11400f * b - 128.0f;
            out[1][x] = -0.16874f * r - 0.33126f * g + 0.50000f * b;
            out[2][x] = 0.50000f * r - 0.41869f * g - 0.08131f * b;
        }
    }
}

// The same for a grey frame: Y alone.
void convert_row_luma(const uint8_t* row, int32_t width, int32_t padded, float* out)
{
    for (int32_t x = 0; x < padded; x++) {
        const uint8_t* px = row + int64_t(x < width ? x : width - 1) * 4;
        float r = px[0], g = px[1], b = px[2];
        // The weights sum to 1, so a pixel with R = G = B = 200 comes out as 72, up to float
        // rounding.
        out[x] = 0.29900f * r + 0.58700f * g + 0.11400f * b - 128.0f;
    }
}

// One block of a component's band, `stride` samples a row, where each
// sample is the average of the sx x sy band values it covers (summed row
// by row, then scaled); then the DCT and stb's rounding of v * 1 / q.
void code_block(const float* band, int64_t stride, int32_t x0, int32_t sx, int32_t sy,
                const float* fdtbl, int16_t* q)
{
    float block[64];
    // Without subsampling the average is the sample itself, so the rows are copied.
    if (sx == 1 && sy == 1) {
        for (int32_t y = 0; y < 8; y++)
            std::memcpy(block + y * 8, band + y * stride + x0, 8 * sizeof(float));
    } else {
        const float scale = 1.0f / float(sx * sy);
        for (int32_t y = 0; y < 8; y++) {
            for (int32_t x = 0; x < 8; x++) {
                // `x0` counts the component's own samples, the band full-resolution ones: x0 = 8,
                // x = 1, sx = 2 starts at column 18, and y = 3, sy = 2 at row 6.
                const float* at = band + int64_t(y) * sy * stride + int64_t(x0 + x) * sx;
                float sum = at[0];
                // The sum already holds at[0], hence the start at 1 in the first row only.
                for (int32_t j = 0; j < sy; j++)
                    for (int32_t i = j ? 0 : 1; i < sx; i++)
                        sum = sum + at[j * stride + i];
                block[y * 8 + x] = sum * scale;
            }
        }
    }
    for (int32_t r = 0; r < 8; r++)
        dct8(block + r * 8, 1);
    for (int32_t col = 0; col < 8; col++)
        dct8(block + col, 8);
    // stb's rounding, v - 0.5 below 0 and v + 0.5 above, then truncation;
    // written as a select so the loop has no branch. Beyond int16 is beyond
    // a baseline scan too (the writer refuses it), so the clamp only keeps
    // the conversion defined.
    for (int32_t k = 0; k < 64; k++) {
        // `fdtbl` holds reciprocals, so this is the coefficient divided by its step and by the
        // DCT's scale.
        float v = block[k] * fdtbl[k];
        float r = v + (v < 0 ? -0.5f : 0.5f);
        // For example v = -2.6 becomes -3.1 and truncates to -3; v = 2.4 becomes 2.9 and truncates
        // to 2.
        r = r < -32768.0f ? -32768.0f : r > 32767.0f ? 32767.0f : r;
        q[k] = int16_t(r);
    }
}

}  // namespace

bool jpeg_encode_following(EncodeBuffer* buffer, const Image& image, const uint8_t* source,
                           int64_t source_size, JpegFollow* why)
{
    *why = JpegFollow::NotRead;
    // A JPEG frame header stores width and height in 16 bits each.
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.width > 65535 ||
        image.height > 65535)
        return false;
    JpegSegments* segments = static_cast<JpegSegments*>(std::malloc(sizeof(JpegSegments)));
    if (!segments) {
        *why = JpegFollow::NoMemory;
        return false;
    }
    SourceFrame f;
    // When the segment search fails, read_frame is not run and `why` keeps the NotRead set at the
    // top.
    if (!jpeg_find_segments(source, source_size, segments) ||
        (*why = read_frame(source, *segments, &f)) != JpegFollow::Follows) {
        std::free(segments);
        return false;
    }

    JpegCoefficients c = {};
    c.width = image.width;
    c.height = image.height;
    c.components = f.components;
    std::memcpy(c.quant, f.quant, sizeof c.quant);
    c.adobe_transform = segments->adobe_transform;
    c.jfif = segments->saw_jfif;
    int32_t h_max = 1, v_max = 1;
    for (int32_t i = 0; i < f.components; i++) {
        h_max = f.h[i] > h_max ? f.h[i] : h_max;
        v_max = f.v[i] > v_max ? f.v[i] : v_max;
    }
    // One component is one non-interleaved scan of its own 8 x 8 grid.
    bool single = f.components == 1;
    // Rounds up to whole MCUs: at 4:2:0 a width of 100 gives (100 + 15) / 16 = 7 MCUs, padded to
    // 112 samples.
    int64_t mcus_across =
        single ? (image.width + 7) / 8 : (image.width + 8 * h_max - 1) / (8 * h_max);
    int64_t mcus_down =
        single ? (image.height + 7) / 8 : (image.height + 8 * v_max - 1) / (8 * v_max);
    // Counts padding blocks too: 100 x 50 at 4:2:0 is 7 x 4 MCUs of 6 blocks, 168 in all.
    int64_t blocks = 0;
    for (int32_t i = 0; i < f.components; i++)
        blocks += mcus_across * (single ? 1 : f.h[i]) * mcus_down * (single ? 1 : f.v[i]);
    int16_t* planes = static_cast<int16_t*>(std::malloc(size_t(blocks) * 64 * sizeof(int16_t)));
    if (!planes) {
        std::free(segments);
        *why = JpegFollow::NoMemory;
        return false;
    }
    // One band of whole MCU rows at a time: the pixels converted once into
    // a full-resolution plane per component, then each component's blocks.
    int32_t band_rows = single ? 8 : 8 * v_max;
    int32_t padded = int32_t(mcus_across * (single ? 8 : 8 * h_max));
    int64_t plane_floats = int64_t(band_rows) * padded;
    float* band =
        static_cast<float*>(std::malloc(size_t(plane_floats * f.components) * sizeof(float)));
    if (!band) {
        std::free(planes);
        std::free(segments);
        *why = JpegFollow::NoMemory;
        return false;
    }
    alignas(16) float fdtbl[3][64];
    int16_t* coefficients[3] = {};
    int16_t* next = planes;
    for (int32_t i = 0; i < f.components; i++) {
        JpegPlane& p = c.plane[i];
        p.id = f.id[i];
        p.h = f.h[i];
        p.v = f.v[i];
        p.quant_table = f.table[i];
        p.blocks_across = int32_t(mcus_across * (single ? 1 : p.h));
        p.blocks_down = int32_t(mcus_down * (single ? 1 : p.v));
        // The planes lie one after another in `planes`, each starting where the previous one's
        // blocks end; nothing here is freed per component.
        p.coefficients = coefficients[i] = next;
        next += int64_t(p.blocks_across) * p.blocks_down * 64;
        // `k` runs in natural order, matching both `quant` and the block dct8 leaves behind.
        for (int32_t row = 0, k = 0; row < 8; ++row)
            for (int32_t col = 0; col < 8; ++col, ++k)
                fdtbl[i][k] =
                    1 / (f.quant[p.quant_table][k] * JPEG_AAN_SCALE[row] * JPEG_AAN_SCALE[col]);
    }
    const int64_t row_bytes = int64_t(image.width) * 4;
    for (int64_t m = 0; m < mcus_down; m++) {
        for (int32_t r = 0; r < band_rows; r++) {
            // Rows below the image repeat its last one: with height 50 and bands of 16, the fourth
            // band covers rows 48 to 63, and 50 to 63 read row 49.
            int64_t y = m * band_rows + r;
            const uint8_t* row =
                image.pixels + (y < image.height ? y : image.height - 1) * row_bytes;
            float* out[3] = {band + r * int64_t(padded), band + plane_floats + r * int64_t(padded),
                             band + 2 * plane_floats + r * int64_t(padded)};
            if (single)
                convert_row_luma(row, image.width, padded, out[0]);
            else
                convert_row(row, image.width, padded, f.rgb, out);
        }
        for (int32_t i = 0; i < f.components; i++) {
            const JpegPlane& p = c.plane[i];
            // Full-resolution samples per component sample: 2 and 2 for 4:2:0 chroma, 1 and 1 for
            // its luma.
            int32_t sx = single ? 1 : h_max / p.h, sy = single ? 1 : v_max / p.v;
            int32_t blocks_down = single ? 1 : p.v;
            for (int32_t by = 0; by < blocks_down; by++) {
                // A block row spans 8 * sy band rows, so the component's `v` block rows together
                // fill the band exactly.
                const float* rows = band + i * plane_floats + int64_t(by) * 8 * sy * padded;
                // Blocks are stored in raster order over the whole component, not MCU by MCU.
                int16_t* out = coefficients[i] + ((m * blocks_down + by) * p.blocks_across) * 64;
                for (int32_t bx = 0; bx < p.blocks_across; bx++)
                    code_block(rows, padded, bx * 8, sx, sy, fdtbl[i], out + int64_t(bx) * 64);
            }
        }
    }
    // The samples are no longer needed, so they go before the writer allocates; `planes` must
    // stay, because `c` points into it.
    std::free(band);
    bool ok = jpeg_write_coefficients(buffer, source, *segments, c);
    std::free(planes);
    std::free(segments);
    *why = ok               ? JpegFollow::Follows
           : buffer->failed ? JpegFollow::NoMemory
                            : JpegFollow::Coefficients;
    return ok;
}
