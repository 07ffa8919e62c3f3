#include "resample/seams.h"

#include <algorithm>

#include "resample/contributions.h"

int32_t seam_reach(int32_t src_len, int32_t dst_len, ResizeFilter filter)
{
    if (src_len < 2)
        return 0;
    SourceSpan first = contribution_span(src_len, dst_len, filter, 0);
    SourceSpan last = contribution_span(src_len, dst_len, filter, dst_len - 1);
    int64_t reach = std::max<int64_t>(-first.lo, last.hi - (src_len - 1));
    return int32_t(std::clamp<int64_t>(reach, 1, src_len / 2));
}

// Texel `at` of line `line`, along the axis; premultiplied colour and alpha.
static void texel(Image image, SeamAxis axis, int32_t line, int32_t at, int32_t out[4])
{
    int64_t x = axis == SeamAxis::Horizontal ? at : line;
    int64_t y = axis == SeamAxis::Horizontal ? line : at;
    const uint8_t* p = image.pixels + (y * image.width + x) * BYTE_PIXEL_BYTES;
    for (int c = 0; c < 3; c++)
        out[c] = p[c] * p[3];
    out[3] = p[3] * 255;
}

// The premultiplied texels of `count` positions spread evenly over
// [from, from + n) on one line.
static void gather(Image image, SeamAxis axis, int32_t line, int32_t from, int32_t n, int32_t count,
                   int32_t out[][4])
{
    for (int32_t i = 0; i < count; i++)
        texel(image, axis, line, from + int32_t(int64_t(i) * n / count), out[i]);
}

// Summed differences (in levels times 255) of every pair, one texel from
// each block.
static int64_t block_difference(const int32_t a[][4], const int32_t b[][4], int32_t count)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < count; i++)
        for (int32_t j = 0; j < count; j++)
            for (int c = 0; c < 4; c++)
                sum += a[i][c] > b[j][c] ? a[i][c] - b[j][c] : b[j][c] - a[i][c];
    return sum;
}

SeamMeasure measure_seam(Image image, SeamAxis axis, int32_t reach)
{
    SeamMeasure m{reach, 0.0, 0.0, false};
    int32_t len = axis == SeamAxis::Horizontal ? image.width : image.height;
    int32_t lines = axis == SeamAxis::Horizontal ? image.height : image.width;
    if (!image.pixels || reach <= 0 || lines <= 0 || 2 * reach > len)
        return m;
    int32_t n = std::min(lines, SEAM_SAMPLE_LINES);
    int32_t r = reach, far = len - reach;
    // A long reach (a large reduction) is read at SEAM_BLOCK_SAMPLES
    // positions spread over it, so the cost stays bounded.
    int32_t count = std::min(r, SEAM_BLOCK_SAMPLES);
    int64_t across = 0, inside = 0;
    int32_t first[SEAM_BLOCK_SAMPLES][4], next[SEAM_BLOCK_SAMPLES][4];
    int32_t last[SEAM_BLOCK_SAMPLES][4], before[SEAM_BLOCK_SAMPLES][4];
    for (int32_t k = 0; k < n; k++) {
        int32_t line = n <= 1 ? lines / 2 : int32_t(int64_t(k) * (lines - 1) / (n - 1));
        gather(image, axis, line, 0, r, count, first);
        gather(image, axis, line, far, r, count, last);
        // The blocks inside next to each edge block (the other edge block
        // itself when the axis is only two blocks long).
        gather(image, axis, line, std::min(r, far), r, count, next);
        gather(image, axis, line, std::max(far - r, 0), r, count, before);
        across += block_difference(last, first, count);
        inside += block_difference(first, next, count);
        inside += block_difference(last, before, count);
    }
    // Clear end lines, read at the same lines of the other axis.
    bool clear_first = true, clear_last = true, any_opaque = false;
    for (int32_t k = 0; k < n; k++) {
        int32_t line = n <= 1 ? lines / 2 : int32_t(int64_t(k) * (lines - 1) / (n - 1));
        int32_t a[4], b[4];
        texel(image, axis, line, 0, a);
        texel(image, axis, line, len - 1, b);
        clear_first = clear_first && a[3] == 0;
        clear_last = clear_last && b[3] == 0;
        for (int32_t at = 0; at < len && !any_opaque; at += std::max(len / 64, 1)) {
            int32_t t[4];
            texel(image, axis, line, at, t);
            any_opaque = t[3] != 0;
        }
    }
    m.clear_edge = (clear_first || clear_last) && any_opaque;
    double pairs = double(n) * count * count * 4 * 255;
    m.across = double(across) / pairs;
    m.inside = double(inside) / (2.0 * pairs);
    return m;
}

EdgeMode seam_edge_mode(Image image, SeamAxis axis, int32_t reach)
{
    if (reach <= 0)
        return EdgeMode::Wrap;
    SeamMeasure m = measure_seam(image, axis, reach);
    if (m.clear_edge)
        return EdgeMode::Clamp;
    return m.across <= SEAM_RATIO * m.inside + SEAM_SLACK ? EdgeMode::Wrap : EdgeMode::Clamp;
}
