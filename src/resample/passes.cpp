/*
 * Resamples images of four-float pixels along rows or columns: a destination pixel is the weighted
 * sum of its taps from a ContributionList, then clamped to its window's samples when the list has
 * a window. The entry points build a list in the arena or take a prebuilt one, limit the requested
 * path to what can run, and try the AVX loops, then the SSE2 ones, then the plain ones. A vector
 * form that cannot take the job returns false before writing anything, so the next one starts
 * afresh. The SSE2 forms pick a loop by tap count, with the count compiled in up to 16. The order
 * of arithmetic is the same throughout, which keeps the bits equal between paths. The opaque forms
 * write three floats a pixel but leave rows as far apart as four-channel ones.
 */
#include "resample/passes.h"

#include <cstdint>

#include "base/simd_paths.h"
#include "resample/contributions.h"
#include "resample/passes_avx.h"
#include "resample/passes_window.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One destination pixel: taps in order, each product formed and then added,
// channel by channel. `line` is the byte address the tap offsets start from.
static inline void accumulate_scalar(float* out, const uint8_t* line, const Tap* taps, int32_t n)
{
    // The sum starts from 0 in a local, so the old contents of out do not matter and a list of no
    // taps gives a zero pixel.
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t t = 0; t < n; t++) {
        // Offsets are in bytes, so they are added before the cast to float. The same code serves
        // both passes: `line` is a row's start in the horizontal pass and a column's top pixel in
        // the vertical one.
        const float* p = reinterpret_cast<const float*>(line + taps[t].offset);
        float w = taps[t].weight;
        for (int c = 0; c < 4; c++)
            acc[c] = acc[c] + w * p[c];
    }
    for (int c = 0; c < 4; c++)
        out[c] = acc[c];
}

// Anti-ringing: one destination pixel clamped, channel by channel, to the
// smallest and largest of its window's samples. Each comparison is the one
// the SSE2 min and max make (the second operand wins a tie or a NaN), so
// the vector paths give the same bits.
static inline void clamp_scalar(float* out, const uint8_t* line, const int32_t* window, int32_t n)
{
    // The first window entry is read without a test, so n must be at least 1; callers check for an
    // empty window first.
    const float* first = reinterpret_cast<const float*>(line + window[0]);
    float lo[4], hi[4];
    for (int c = 0; c < 4; c++)
        lo[c] = hi[c] = first[c];
    for (int32_t k = 1; k < n; k++) {
        const float* p = reinterpret_cast<const float*>(line + window[k]);
        for (int c = 0; c < 4; c++) {
            // The order of operands decides what a NaN does: both comparisons fail and p is taken.
            // Samples 0.2, NaN, 0.5 leave lo at 0.5, because the NaN replaces 0.2 and 0.5 then
            // replaces the NaN.
            lo[c] = lo[c] < p[c] ? lo[c] : p[c];
            hi[c] = hi[c] > p[c] ? hi[c] : p[c];
        }
    }
    for (int c = 0; c < 4; c++) {
        // Raised to lo first, then lowered to hi, in the order of the vector forms. With samples
        // 0.2 and 0.8, a sum of 0.85 becomes 0.8 and one of 0.1 becomes 0.2; a NaN sum becomes lo.
        float v = out[c] > lo[c] ? out[c] : lo[c];
        out[c] = v < hi[c] ? v : hi[c];
    }
}

// One band over a prebuilt list, the plain loop.
static void horizontal_band_scalar(FloatImage dst, FloatImage src, const ContributionList* list)
{
    // Zero means the list has no clamp window, and list->window is then not read. Otherwise
    // destination x owns the w entries from x * w.
    const int32_t w = list->window_per_dest;
    for (int32_t y = 0; y < dst.height; y++) {
        // Widened to 64 bits before multiplying: at 16 bytes a pixel, row 16384 of an image 16384
        // wide starts at byte 2^32, past a 32-bit product.
        const uint8_t* line = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y) * src.width * FLOAT_PIXEL_BYTES;
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < dst.width; x++) {
            accumulate_scalar(out + int64_t(x) * 4, line, list->taps + list->starts[x], list->taps_per_dest);
            if (w > 0)
                clamp_scalar(out + int64_t(x) * 4, line, list->window + int64_t(x) * w, w);
        }
    }
}

// The opaque form's plain loop: four channels in, each destination's
// colour out as three floats (convert.h).
static void horizontal_band_opaque_scalar(FloatImage dst, FloatImage src, const ContributionList* list)
{
    const int32_t w = list->window_per_dest;
    for (int32_t y = 0; y < dst.height; y++) {
        const uint8_t* line = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y) * src.width * FLOAT_PIXEL_BYTES;
        // Rows stay width * 4 floats apart although three floats a pixel are filled: at width 100,
        // floats 0 to 299 of 400.
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < dst.width; x++) {
            // The sum and the clamp work on four floats, so they use a local and the fourth is
            // dropped when the colour is copied out.
            float pixel[4];
            accumulate_scalar(pixel, line, list->taps + list->starts[x], list->taps_per_dest);
            if (w > 0)
                clamp_scalar(pixel, line, list->window + int64_t(x) * w, w);
            for (int c = 0; c < 3; c++)
                out[int64_t(x) * 3 + c] = pixel[c];
        }
    }
}

void resample_horizontal_scalar(StageArena* arena, FloatImage dst, FloatImage src,
                                ResizeFilter filter)
{
    // The list is built for samples one pixel apart, with offsets counted from a row's start, so
    // one list serves every row.
    ContributionList list = build_contribution_list(arena, src.width, dst.width, FLOAT_PIXEL_BYTES, filter);
    horizontal_band_scalar(dst, src, &list);
}

static void vertical_scalar(FloatImage dst, FloatImage src, const ContributionList* list)
{
    const int32_t w = list->window_per_dest;
    for (int32_t y = 0; y < dst.height; y++) {
        // A destination row's taps and window depend on y alone and are shared by its whole width.
        const Tap* taps = list->taps + list->starts[y];
        const int32_t* window = list->window + int64_t(y) * w;
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < dst.width; x++) {
            // Pixel x of the buffer's first row. Tap offsets lead from there to other rows, so
            // adding one lands on column x of the row it names.
            const uint8_t* column = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(x) * FLOAT_PIXEL_BYTES;
            accumulate_scalar(out + int64_t(x) * 4, column, taps, list->taps_per_dest);
            if (w > 0)
                clamp_scalar(out + int64_t(x) * 4, column, window, w);
        }
    }
}

void resample_vertical_pixel(float out[4], FloatImage src, const ContributionList* list, int32_t x, int32_t y)
{
    const uint8_t* column = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(x) * FLOAT_PIXEL_BYTES;
    // Sum first, clamp second, as in vertical_scalar: the clamp reads the finished sum from out.
    accumulate_scalar(out, column, list->taps + list->starts[y], list->taps_per_dest);
    const int32_t w = list->window_per_dest;
    if (w > 0)
        clamp_scalar(out, column, list->window + int64_t(y) * w, w);
}

void resample_vertical_scalar(StageArena* arena, FloatImage dst, FloatImage src,
                              ResizeFilter filter)
{
    // Neighbouring samples of a column lie one source row apart, so the list is built with a row's
    // bytes as its step.
    ContributionList list = build_contribution_list(arena, src.height, dst.height, FLOAT_PIXEL_BYTES * src.width, filter);
    vertical_scalar(dst, src, &list);
}

#if defined(__SSE2__)

// Arena buffers are 32-byte aligned; anything else takes the plain loop
// rather than fault on an aligned load or streaming store.
static bool aligned16(FloatImage a, FloatImage b)
{
    // Joining the addresses tests both at once: if either has one of its low four bits set, the
    // result is not 0. Testing the first pixel is enough, since pixels and rows are whole
    // multiples of 16 bytes.
    return ((reinterpret_cast<uintptr_t>(a.pixels) | reinterpret_cast<uintptr_t>(b.pixels)) & 15) == 0;
}

static inline __m128 load_pixel(const uint8_t* at)
{
    // An aligned load, which faults on an address that is not a multiple of 16. The entry points
    // check aligned16 before any loop that gets here.
    return _mm_load_ps(reinterpret_cast<const float*>(at));
}

// Uses the caller's acc, line and taps by name. The product is formed and then added, as in
// accumulate_scalar.
#define TAP(t) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(taps[t].weight), load_pixel(line + taps[t].offset)))

// Four taps per step, added in the same order as the plain loop.
static inline __m128 accumulate_sse2(const uint8_t* line, const Tap* taps, int32_t n)
{
    __m128 acc = _mm_setzero_ps();
    int32_t t = 0;
    // taps moves along with t, so TAP's index counts from the current group. Ten taps run as two
    // groups of four and then two singles.
    for (; t + 4 <= n; t += 4, taps += 4) {
        TAP(0);
        TAP(1);
        TAP(2);
        TAP(3);
    }
    for (; t < n; t++, taps++)
        TAP(0);
    return acc;
}

#undef TAP

// The anti-ringing clamp of clamp_scalar, four channels at once; n >= 2.
static inline __m128 clamp_sse2(__m128 acc, const uint8_t* line, const int32_t* window, int32_t n)
{
    __m128 lo = load_pixel(line + window[0]);
    __m128 hi = lo;
    for (int32_t k = 1; k < n; k++) {
        __m128 p = load_pixel(line + window[k]);
        lo = _mm_min_ps(lo, p);
        hi = _mm_max_ps(hi, p);
    }
    // acc must be the first operand: on a NaN or a tie these instructions return the second, which
    // matches the comparisons in clamp_scalar.
    return _mm_min_ps(_mm_max_ps(acc, lo), hi);
}

// clamp_sse2 over a window of two samples already loaded, in window order.
static inline __m128 clamp_between(__m128 acc, __m128 first, __m128 second)
{
    return _mm_min_ps(_mm_max_ps(acc, _mm_min_ps(first, second)), _mm_max_ps(first, second));
}

// Where a destination's weights come from: one set broadcast once per
// pass, one broadcast set per phase of a short period, or its own taps.
enum class Weights { Shared, Periodic, Own };

// Bounds the table of broadcast weights that horizontal_with keeps on the stack: with 16 taps it
// holds 8 * 16 = 128 vectors, or 2048 bytes. Longer periods read their weights from the taps.
static constexpr int32_t BROADCAST_PERIOD_MAX = 8;

// One row, or four at a time: a destination's offsets and weights are
// then read once for all four rows; each row's sum is still its taps in
// order. The four-row form stores ordinarily: streaming stores that hop
// between four rows ran three times slower (bench/resample_bench.cpp),
// even when held back to fill 64 bytes of a row at once.
// Packed: written in the opaque form (convert.h), three floats a
// destination, each vector's spare lane landing on the next destination,
// written after it, or in the row's unused quarter.
template <int N, Weights S, bool Packed = false>
static void horizontal_row(FloatImage dst, FloatImage src, const ContributionList* list,
                           const __m128* broadcast, int32_t y)
{
    const uint8_t* line = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y) * src.width * FLOAT_PIXEL_BYTES;
    float* out = dst.pixels + int64_t(y) * dst.width * 4;
    // Taps are walked N at a time without reading list->starts, so destination x's taps must lie
    // at x * N.
    const Tap* taps = list->taps;
    const __m128* w = broadcast;
    const int32_t n = list->window_per_dest;
    const int32_t* window = list->window;
    for (int32_t x = 0; x < dst.width; x++, taps += N, window += n) {
        __m128 acc = _mm_setzero_ps();
#pragma GCC unroll 16
        for (int t = 0; t < N; t++) {
            // Only the weights can come from the table. Offsets are read from the destination's
            // own taps, since they differ between destinations that share weights.
            __m128 weight = S == Weights::Own ? _mm_set1_ps(taps[t].weight) : w[t];
            acc = _mm_add_ps(acc, _mm_mul_ps(weight, load_pixel(line + taps[t].offset)));
        }
        if (n > 0)
            acc = clamp_sse2(acc, line, window, n);
        // Three floats a destination do not keep to 16-byte steps, so this store must be an
        // unaligned one. The other form streams, and the caller has to fence afterwards.
        if (Packed)
            _mm_storeu_ps(out + int64_t(x) * 3, acc);
        else
            _mm_stream_ps(out + int64_t(x) * 4, acc);
        // Moves to the next phase's weights and wraps after the last. With period 2 and N = 8, w
        // stands at 0, 8, then 16, which is the end and becomes 0 again.
        if (S == Weights::Periodic) {
            w += N;
            if (w == broadcast + list->period * N)
                w = broadcast;
        }
    }
}

template <int N, Weights S, bool Packed = false>
static void horizontal_four_rows(FloatImage dst, FloatImage src, const ContributionList* list,
                                 const __m128* broadcast, int32_t y)
{
    const int64_t src_line = int64_t(src.width) * FLOAT_PIXEL_BYTES;
    const int64_t dst_line = int64_t(dst.width) * 4;
    const uint8_t* line = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y) * src_line;
    float* out = dst.pixels + int64_t(y) * dst_line;
    const Tap* taps = list->taps;
    const __m128* w = broadcast;
    const int32_t n = list->window_per_dest;
    const int32_t* window = list->window;
    // The earlier of the two middle taps: for N = 8, K is 3 and the pair is taps 3 and 4.
    constexpr int K = N / 2 - 1;
    // Packed output moves three floats per destination, while the distance between the four rows
    // stays dst_line.
    for (int32_t x = 0; x < dst.width; x++, taps += N, out += Packed ? 3 : 4, window += n) {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        __m128 first[4] = {a0, a0, a0, a0}, second[4] = {a0, a0, a0, a0};
#pragma GCC unroll 16
        for (int t = 0; t < N; t++) {
            __m128 weight = S == Weights::Own ? _mm_set1_ps(taps[t].weight) : w[t];
            const uint8_t* at = line + taps[t].offset;
            __m128 p[4] = {load_pixel(at), load_pixel(at + src_line), load_pixel(at + 2 * src_line),
                           load_pixel(at + 3 * src_line)};
            // The middle taps' pixels are kept as they are loaded, so a window made of just these
            // two needs no second load.
            if (t == K)
                for (int r = 0; r < 4; r++)
                    first[r] = p[r];
            if (t == K + 1)
                for (int r = 0; r < 4; r++)
                    second[r] = p[r];
            a0 = _mm_add_ps(a0, _mm_mul_ps(weight, p[0]));
            a1 = _mm_add_ps(a1, _mm_mul_ps(weight, p[1]));
            a2 = _mm_add_ps(a2, _mm_mul_ps(weight, p[2]));
            a3 = _mm_add_ps(a3, _mm_mul_ps(weight, p[3]));
        }
        // The short clamp is right only if the window is the two middle taps in tap order. Any
        // other window, such as one where taps wrap at an edge, is read through its own offsets.
        if (window_in_middle_taps(taps, N, window, n)) {
            a0 = clamp_between(a0, first[0], second[0]);
            a1 = clamp_between(a1, first[1], second[1]);
            a2 = clamp_between(a2, first[2], second[2]);
            a3 = clamp_between(a3, first[3], second[3]);
        } else if (n > 0) {
            a0 = clamp_sse2(a0, line, window, n);
            a1 = clamp_sse2(a1, line + src_line, window, n);
            a2 = clamp_sse2(a2, line + 2 * src_line, window, n);
            a3 = clamp_sse2(a3, line + 3 * src_line, window, n);
        }
        // Destinations must be written left to right, since a store's fourth lane falls on the
        // next one's first float. At width 5 the last store covers floats 12 to 15 of a 20-float
        // row, so it stays inside the row.
        if (Packed) {
            _mm_storeu_ps(out, a0);
            _mm_storeu_ps(out + dst_line, a1);
            _mm_storeu_ps(out + 2 * dst_line, a2);
            _mm_storeu_ps(out + 3 * dst_line, a3);
        } else {
            _mm_store_ps(out, a0);
            _mm_store_ps(out + dst_line, a1);
            _mm_store_ps(out + 2 * dst_line, a2);
            _mm_store_ps(out + 3 * dst_line, a3);
        }
        if (S == Weights::Periodic) {
            w += N;
            if (w == broadcast + list->period * N)
                w = broadcast;
        }
    }
}

template <int N, Weights S, bool Packed = false>
static void horizontal_with(FloatImage dst, FloatImage src, const ContributionList* list)
{
    // Own weights need no table, but an array cannot have length 0, so one unused element stands
    // in.
    __m128 broadcast[S == Weights::Own ? 1 : BROADCAST_PERIOD_MAX * N];
    // The first period * N taps hold one full cycle of weights, which later destinations repeat.
    if (S != Weights::Own)
        for (int32_t t = 0; t < list->period * N; t++)
            broadcast[t] = _mm_set1_ps(list->taps[t].weight);
    int32_t y = 0;
    // Rows go in fours and the rest singly: a height of 10 takes rows 0 to 7 in two groups, then
    // rows 8 and 9.
    for (; y + 4 <= dst.height; y += 4)
        horizontal_four_rows<N, S, Packed>(dst, src, list, broadcast, y);
    for (; y < dst.height; y++)
        horizontal_row<N, S, Packed>(dst, src, list, broadcast, y);
}

template <int N, bool Packed = false>
static void horizontal_n(FloatImage dst, FloatImage src, const ContributionList* list)
{
    // The period is the number of destinations after which the weights repeat. At 1 the table
    // pointer need not move, so that case has its own form without the wrap test.
    if (list->period == 1)
        horizontal_with<N, Weights::Shared, Packed>(dst, src, list);
    else if (list->period <= BROADCAST_PERIOD_MAX)
        horizontal_with<N, Weights::Periodic, Packed>(dst, src, list);
    else
        horizontal_with<N, Weights::Own, Packed>(dst, src, list);
}

template <int N>
static void horizontal_packed_n(FloatImage dst, FloatImage src, const ContributionList* list)
{
    // The loop tables fill in a tap count and nothing else, so this wrapper fixes the packed flag.
    horizontal_n<N, true>(dst, src, list);
}

static void horizontal_any(FloatImage dst, FloatImage src, const ContributionList* list)
{
    // Serves tap counts outside 1 to 16 and finds taps through list->starts. It writes
    // four-channel pixels, so it cannot stand in for the packed loops.
    const int32_t n = list->window_per_dest;
    for (int32_t y = 0; y < dst.height; y++) {
        const uint8_t* line = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y) * src.width * FLOAT_PIXEL_BYTES;
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < dst.width; x++) {
            __m128 acc = accumulate_sse2(line, list->taps + list->starts[x], list->taps_per_dest);
            if (n > 0)
                acc = clamp_sse2(acc, line, list->window + int64_t(x) * n, n);
            _mm_stream_ps(out + int64_t(x) * 4, acc);
        }
    }
}

// A destination row's taps hold for the whole row: weights and source rows
// are set up once, and the loop over x only loads, multiplies and adds.
template <int N>
static void vertical_n(FloatImage dst, FloatImage src, const ContributionList* list)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(src.pixels);
    // The width comes from dst and src.width is not read, because the offsets already locate the
    // source rows. That lets the opaque pass hand in a row of fewer pixels over a full-width
    // source.
    int64_t row_bytes = int64_t(dst.width) * FLOAT_PIXEL_BYTES;
    const int32_t n = list->window_per_dest;
    for (int32_t y = 0; y < dst.height; y++) {
        const Tap* taps = list->taps + list->starts[y];
        const int32_t* window = list->window + int64_t(y) * n;
        __m128 w[N];
        const uint8_t* rows[N];
        for (int t = 0; t < N; t++) {
            w[t] = _mm_set1_ps(taps[t].weight);
            // Resolved once per destination row; the inner loop then adds the same byte position
            // to each tap's row.
            rows[t] = base + taps[t].offset;
        }
        uint8_t* out = reinterpret_cast<uint8_t*>(dst.pixels) + int64_t(y) * row_bytes;
        for (int64_t at = 0; at < row_bytes; at += FLOAT_PIXEL_BYTES) {
            __m128 acc = _mm_setzero_ps();
#pragma GCC unroll 16
            for (int t = 0; t < N; t++)
                acc = _mm_add_ps(acc, _mm_mul_ps(w[t], load_pixel(rows[t] + at)));
            // Window offsets, like tap offsets, count from the top of the column, hence base + at
            // and not one of the rows.
            if (n > 0)
                acc = clamp_sse2(acc, base + at, window, n);
            _mm_stream_ps(reinterpret_cast<float*>(out + at), acc);
        }
    }
}

static void vertical_any(FloatImage dst, FloatImage src, const ContributionList* list)
{
    // The general form for tap counts outside 1 to 16: the count is read from the list, and
    // weights are broadcast again for each pixel.
    const int32_t n = list->window_per_dest;
    for (int32_t y = 0; y < dst.height; y++) {
        const Tap* taps = list->taps + list->starts[y];
        const int32_t* window = list->window + int64_t(y) * n;
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < dst.width; x++) {
            const uint8_t* column = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(x) * FLOAT_PIXEL_BYTES;
            __m128 acc = accumulate_sse2(column, taps, list->taps_per_dest);
            if (n > 0)
                acc = clamp_sse2(acc, column, window, n);
            _mm_stream_ps(out + int64_t(x) * 4, acc);
        }
    }
}

// Tap counts with a loop of their own, indexed by the count; longer lists
// take the general loop.
using PassLoop = void (*)(FloatImage dst, FloatImage src, const ContributionList* list);

// Slot 0 is null so that the index equals the tap count; lookups must check for 1 to 16 first.
#define LOOPS_UP_TO_16(loop)                                                                    \
    {nullptr,   loop<1>,  loop<2>,  loop<3>,  loop<4>,  loop<5>,  loop<6>,  loop<7>,  loop<8>, \
     loop<9>,   loop<10>, loop<11>, loop<12>, loop<13>, loop<14>, loop<15>, loop<16>}

static const PassLoop HORIZONTAL_LOOPS[17] = LOOPS_UP_TO_16(horizontal_n);
static const PassLoop VERTICAL_LOOPS[17] = LOOPS_UP_TO_16(vertical_n);
static const PassLoop HORIZONTAL_PACKED_LOOPS[17] = LOOPS_UP_TO_16(horizontal_packed_n);

#undef LOOPS_UP_TO_16

static PassLoop loop_for(const PassLoop* loops, PassLoop general, int32_t taps_per_dest)
{
    if (taps_per_dest >= 1 && taps_per_dest <= 16)
        return loops[taps_per_dest];
    return general;
}

// The SSE2 loops over a built list; false when the images are not aligned
// for them.
static bool horizontal_band_sse2(FloatImage dst, FloatImage src, const ContributionList* list)
{
    // Tested before anything is written, so the caller can run the plain loop on the same images.
    if (!aligned16(dst, src))
        return false;
    loop_for(HORIZONTAL_LOOPS, horizontal_any, list->taps_per_dest)(dst, src, list);
    // Streaming stores are weakly ordered. The fence puts them ahead of any later store, such as
    // one that tells another thread the pixels are ready.
    _mm_sfence();
    return true;
}

static bool vertical_sse2(FloatImage dst, FloatImage src, const ContributionList* list)
{
    if (!aligned16(dst, src))
        return false;
    loop_for(VERTICAL_LOOPS, vertical_any, list->taps_per_dest)(dst, src, list);
    _mm_sfence();
    return true;
}

#endif

// The record's path (the processor's widest, or narrower under
// KORVANTILE_TEST_LANES), as far as this build has loops for it.
PassPath pass_best_path()
{
#if defined(__SSE2__)
    // The AVX loops are compiled apart from this code, so whether they exist is asked at run time.
    PassPath built = passes_avx_built() ? PassPath::Avx : PassPath::Sse2;
#else
    PassPath built = PassPath::Scalar;
#endif
    PassPath path = simd_paths().passes;
    // Takes the narrower of the two, which relies on PassPath's values rising from the plain loops
    // to the widest. A record of Avx in a build with SSE2 loops alone gives Sse2.
    return int32_t(path) <= int32_t(built) ? path : built;
}

static PassPath usable(PassPath path)
{
    // A request narrower than the best path is kept, so a comparison can force the plain loops; a
    // wider one is lowered.
    PassPath best = pass_best_path();
    return int32_t(path) <= int32_t(best) ? path : best;
}

// Unaligned images and tap counts without a loop of their own on the wider
// path step down a path.
static void horizontal_band_on(PassPath path, FloatImage dst, FloatImage src, const ContributionList* list)
{
    path = usable(path);
#if defined(__SSE2__)
    if (path == PassPath::Avx && aligned16(dst, src) && horizontal_band_avx(dst, src, list))
        return;
    // The test is against Scalar, not for Sse2, so a refused AVX request comes here too. The SSE2
    // form takes any tap count, which leaves unaligned images and the Scalar path for the plain
    // loop.
    if (path != PassPath::Scalar && horizontal_band_sse2(dst, src, list))
        return;
#endif
    horizontal_band_scalar(dst, src, list);
}

void resample_horizontal_on(PassPath path, StageArena* arena, FloatImage dst, FloatImage src,
                            ResizeFilter filter)
{
    HorizontalPlan plan = plan_horizontal(arena, src.width, dst.width, filter);
    horizontal_band_on(path, dst, src, &plan.list);
}

void resample_vertical_band_on(PassPath path, FloatImage dst, FloatImage src, const ContributionList* list)
{
    path = usable(path);
#if defined(__SSE2__)
    // Alignment matters to the AVX form as well: it streams large destinations in 16-byte stores,
    // which fault on an unaligned address.
    if (path == PassPath::Avx && aligned16(dst, src) && vertical_avx(dst, src, list))
        return;
    if (path != PassPath::Scalar && vertical_sse2(dst, src, list))
        return;
#endif
    vertical_scalar(dst, src, list);
}

void resample_vertical_on(PassPath path, StageArena* arena, FloatImage dst, FloatImage src,
                          ResizeFilter filter)
{
    ContributionList list =
        build_contribution_list(arena, src.height, dst.height, FLOAT_PIXEL_BYTES * src.width, filter);
    resample_vertical_band_on(path, dst, src, &list);
}

void resample_vertical_band(FloatImage dst, FloatImage src, const ContributionList* list)
{
    resample_vertical_band_on(pass_best_path(), dst, src, list);
}

void resample_horizontal(StageArena* arena, FloatImage dst, FloatImage src,
                         ResizeFilter filter)
{
    resample_horizontal_on(pass_best_path(), arena, dst, src, filter);
}

void resample_vertical(StageArena* arena, FloatImage dst, FloatImage src,
                       ResizeFilter filter)
{
    resample_vertical_on(pass_best_path(), arena, dst, src, filter);
}

HorizontalPlan plan_horizontal(StageArena* arena, int32_t src_width, int32_t dst_width,
                               ResizeFilter filter)
{
    // The image height plays no part in the list, so one plan serves bands of any number of rows.
    return HorizontalPlan{build_contribution_list(arena, src_width, dst_width, FLOAT_PIXEL_BYTES, filter)};
}

void resample_horizontal_band(FloatImage dst, FloatImage src, const HorizontalPlan* plan)
{
    horizontal_band_on(pass_best_path(), dst, src, &plan->list);
}

// Tap counts without a vector loop take the plain one.
void resample_horizontal_band_opaque_on(PassPath path, FloatImage dst, FloatImage src, const HorizontalPlan* plan)
{
    path = usable(path);
    const ContributionList* list = &plan->list;
#if defined(__SSE2__)
    if (path == PassPath::Avx && aligned16(dst, src) && horizontal_band_opaque_avx(dst, src, list))
        return;
    // The packed loops are looked up directly, with no general one to fall back on, so the tap
    // count is checked here. Alignment is needed for the source loads.
    if (path != PassPath::Scalar && aligned16(dst, src) && list->taps_per_dest >= 1 && list->taps_per_dest <= 16) {
        // No fence follows, since the packed form uses ordinary stores.
        HORIZONTAL_PACKED_LOOPS[list->taps_per_dest](dst, src, list);
        return;
    }
#endif
    horizontal_band_opaque_scalar(dst, src, list);
}

void resample_horizontal_band_opaque(FloatImage dst, FloatImage src, const HorizontalPlan* plan)
{
    resample_horizontal_band_opaque_on(pass_best_path(), dst, src, plan);
}

void resample_vertical_band_opaque_on(PassPath path, FloatImage dst, FloatImage src, const ContributionList* list)
{
    // Counts groups of four floats, rounded up to cover three floats a pixel: width 4 gives 12 / 4
    // = 3, and width 5 gives 15 floats in 4 groups. The result does not exceed dst.width, so the
    // padding floats stay inside the row.
    const int32_t floats = int32_t((int64_t(dst.width) * 3 + 3) / 4);
#if defined(__SSE2__)
    // Width and row distance are passed separately, because the groups fill part of a row while
    // rows remain a full four-channel width apart.
    if (usable(path) == PassPath::Avx && aligned16(dst, src) &&
        vertical_avx_strided(dst.pixels, int64_t(dst.width) * FLOAT_PIXEL_BYTES, floats, dst.height, src, list))
        return;
#endif
    // The other paths one row at a time.
    for (int32_t y = 0; y < dst.height; y++) {
        // A copy of the list's header whose starts begin at destination y, so row 0 of a one-row
        // image uses y's taps. The taps pointer stays put, since starts holds indexes into it.
        ContributionList row = *list;
        row.starts = list->starts + y;
        if (list->window_per_dest > 0)
            row.window = list->window + int64_t(y) * list->window_per_dest;
        // One row at a time, because a FloatImage's row distance follows from its width. At width
        // 5 rows lie 20 floats apart, but an image 4 wide would step by 16.
        FloatImage out{dst.pixels + int64_t(y) * dst.width * 4, floats, 1};
        resample_vertical_band_on(path, out, src, &row);
    }
}

void resample_vertical_band_opaque(FloatImage dst, FloatImage src, const ContributionList* list)
{
    resample_vertical_band_opaque_on(pass_best_path(), dst, src, list);
}

void resample_horizontal_opaque_on(PassPath path, StageArena* arena, FloatImage dst, FloatImage src,
                                   ResizeFilter filter)
{
    // The source still has four channels here, so the list is the same one the four-channel pass
    // uses.
    HorizontalPlan plan = plan_horizontal(arena, src.width, dst.width, filter);
    resample_horizontal_band_opaque_on(path, dst, src, &plan);
}

void resample_vertical_opaque_on(PassPath path, StageArena* arena, FloatImage dst, FloatImage src,
                                 ResizeFilter filter)
{
    // Opaque rows keep the four-channel distance, so the step between samples is a full row of
    // src.width pixels, not three quarters of one.
    ContributionList list =
        build_contribution_list(arena, src.height, dst.height, FLOAT_PIXEL_BYTES * src.width, filter);
    resample_vertical_band_opaque_on(path, dst, src, &list);
}
