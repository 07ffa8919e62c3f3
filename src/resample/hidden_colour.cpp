#include "resample/hidden_colour.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "memory/arena.h"
#include "resample/contributions.h"
#include "resample/convert.h"
#include "resample/passes.h"

// Source rows converted and resampled at once: a few, so they stay in
// cache between the two and cost almost no memory; four feed the
// horizontal pass's four-row loop.
static constexpr int32_t BAND_ROWS = 4;


static FloatImage alloc_floats(StageArena* arena, int32_t width, int32_t height)
{
    FloatImage f;
    f.pixels = static_cast<float*>(arena_alloc(arena, int64_t(width) * height * FLOAT_PIXEL_BYTES));
    f.width = width;
    f.height = height;
    return f;
}

bool has_transparent_texel(Image image)
{
    if (image.components != 2 && image.components != 4)
        return false;
    int64_t count = int64_t(image.width) * image.height;
    for (int64_t i = 0; i < count; i++)
        if (image.pixels[i * 4 + 3] == 0)
            return true;
    return false;
}

bool row_has_transparent_texel(Image image, int32_t y)
{
    const uint8_t* row = image.pixels + int64_t(y) * image.width * BYTE_PIXEL_BYTES;
    for (int32_t x = 0; x < image.width; x++)
        if (row[x * 4 + 3] == 0)
            return true;
    return false;
}

// keep_hidden_colour's buffers, laid out once: against a counting arena
// keep_hidden_colour stops after it, so its peak is the bytes. F1 holds the
// straight colour after the horizontal pass (or, when the width stays, the
// straight source), whole when a vertical pass follows.
struct HiddenColourLayout {
    HorizontalPlan plan;
    FloatImage band;
    FloatImage f1;
    ContributionList list;
};

static HiddenColourLayout lay_out_hidden_colour(StageArena* arena, int32_t sw, int32_t sh, int32_t tw,
                                                int32_t th, ResizeFilter horizontal, ResizeFilter vertical)
{
    HiddenColourLayout layout{};
    if (tw != sw) {
        layout.plan = plan_horizontal(arena, sw, tw, horizontal);
        int32_t rows = std::min(BAND_ROWS, sh);
        layout.band = alloc_floats(arena, sw, rows);
        layout.f1 = alloc_floats(arena, tw, th != sh ? sh : rows);
    } else {
        layout.f1 = alloc_floats(arena, sw, sh);
    }
    // When only the width changes, the horizontal band writes the colour.
    if (th != sh || tw == sw)
        layout.list = build_contribution_list(arena, sh, th, FLOAT_PIXEL_BYTES * tw, vertical);
    return layout;
}

// Rows y .. y + n of `colour` (the horizontal result, or the source itself
// when only the height changes) into the alpha-0 texels of those rows.
static void write_hidden_rows(Image out, FloatImage colour, int32_t y, int32_t n)
{
    for (int32_t r = 0; r < n; r++)
        for (int32_t x = 0; x < out.width; x++) {
            uint8_t* p = out.pixels + (int64_t(y + r) * out.width + x) * BYTE_PIXEL_BYTES;
            if (p[3] != 0)
                continue;
            const float* v = colour.pixels + (int64_t(r) * colour.width + x) * 4;
            for (int c = 0; c < 3; c++)
                p[c] = straight_to_byte(v[c]);
        }
}

#if defined(__SSE2__)
// The plain loop's arithmetic on one vector per texel: the square root and
// the product are exact-rounded alike, and the conversion rounds to
// nearest-even as nearbyint does; NaN and values beyond 2^31 become the
// integer -2^31, which the saturating packs make 0, as the plain loop does.
static void write_hidden_rows_sse2(Image out, FloatImage colour)
{
    const __m128 scale = _mm_set1_ps(255.0f);
    for (int32_t r = 0; r < colour.height; r++)
        for (int32_t x = 0; x < out.width; x++) {
            uint8_t* p = out.pixels + (int64_t(r) * out.width + x) * BYTE_PIXEL_BYTES;
            if (p[3] != 0)
                continue;
            __m128 v = _mm_loadu_ps(colour.pixels + (int64_t(r) * colour.width + x) * 4);
            __m128i n = _mm_cvtps_epi32(_mm_mul_ps(scale, _mm_sqrt_ps(v)));
            __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(n, n), _mm_packs_epi32(n, n));
            int32_t word = _mm_cvtsi128_si32(bytes);
            // The colour only; alpha stays 0.
            p[0] = uint8_t(word);
            p[1] = uint8_t(word >> 8);
            p[2] = uint8_t(word >> 16);
        }
}
#endif

void write_hidden_colour_on(PassPath path, FloatImage colour, Image out)
{
#if defined(__SSE2__)
    if (path != PassPath::Scalar) {
        write_hidden_rows_sse2(out, colour);
        return;
    }
#endif
    (void)path;
    write_hidden_rows(out, colour, 0, colour.height);
}

void write_hidden_colour(FloatImage colour, Image out)
{
    write_hidden_colour_on(convert_best_path(), colour, out);
}

void keep_hidden_colour(StageArena* arena, Image source, Image out, ResizeFilter horizontal,
                        ResizeFilter vertical)
{
    const int32_t sw = source.width, sh = source.height, tw = out.width, th = out.height;
    HiddenColourLayout layout = lay_out_hidden_colour(arena, sw, sh, tw, th, horizontal, vertical);
    if (arena->counting)
        return;
    FloatImage f1 = layout.f1;
    if (tw != sw) {
        int32_t rows = layout.band.height;
        for (int32_t y = 0; y < sh; y += rows) {
            int32_t n = std::min(rows, sh - y);
            Image part{source.pixels + int64_t(y) * sw * BYTE_PIXEL_BYTES, sw, n, source.components};
            FloatImage straight{layout.band.pixels, sw, n};
            bytes_to_straight(part, straight);
            int64_t at = th != sh ? int64_t(y) * tw * 4 : 0;
            FloatImage into{f1.pixels + at, tw, n};
            resample_horizontal_band(into, straight, &layout.plan);
            if (th == sh)
                write_hidden_rows(out, into, y, n);
        }
        if (th == sh)
            return;
    } else {
        bytes_to_straight(source, f1);
    }

    // Only the texels that need it meet the vertical pass.
    const ContributionList list = layout.list;
    for (int32_t y = 0; y < th; y++)
        for (int32_t x = 0; x < tw; x++) {
            uint8_t* p = out.pixels + (int64_t(y) * tw + x) * BYTE_PIXEL_BYTES;
            if (p[3] != 0)
                continue;
            float v[4];
            resample_vertical_pixel(v, f1, &list, x, y);
            for (int c = 0; c < 3; c++)
                p[c] = straight_to_byte(v[c]);
        }
}
