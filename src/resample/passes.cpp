#include "resample/passes.h"

#include <cstdint>
#include <cstring>

#include "resample/contributions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One destination pixel: taps in order, each product formed and then added,
// channel by channel. `line` is the byte address the tap offsets start from.
static inline void accumulate_scalar(float* out, const uint8_t* line, const Tap* taps, int32_t n)
{
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t t = 0; t < n; t++) {
        const float* p = reinterpret_cast<const float*>(line + taps[t].offset);
        float w = taps[t].weight;
        for (int c = 0; c < 4; c++)
            acc[c] = acc[c] + w * p[c];
    }
    for (int c = 0; c < 4; c++)
        out[c] = acc[c];
}

void resample_horizontal_scalar(StageArena* arena, FloatImage dst, FloatImage src,
                                ResizeFilter filter)
{
    ContributionList list = build_contribution_list(arena, src.width, dst.width, 16, filter);
    for (int32_t y = 0; y < dst.height; y++) {
        const uint8_t* line = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y) * src.width * 16;
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < dst.width; x++)
            accumulate_scalar(out + int64_t(x) * 4, line, list.taps + list.starts[x], list.taps_per_dest);
    }
}

void resample_vertical_scalar(StageArena* arena, FloatImage dst, FloatImage src,
                              ResizeFilter filter)
{
    ContributionList list =
        build_contribution_list(arena, src.height, dst.height, 16 * src.width, filter);
    for (int32_t y = 0; y < dst.height; y++) {
        const Tap* taps = list.taps + list.starts[y];
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < dst.width; x++) {
            const uint8_t* column = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(x) * 16;
            accumulate_scalar(out + int64_t(x) * 4, column, taps, list.taps_per_dest);
        }
    }
}


// One band over a prebuilt list, the plain loop.
static void horizontal_band_scalar(FloatImage dst, FloatImage src, const ContributionList* list)
{
    for (int32_t y = 0; y < dst.height; y++) {
        const uint8_t* line = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y) * src.width * 16;
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < dst.width; x++)
            accumulate_scalar(out + int64_t(x) * 4, line, list->taps + list->starts[x], list->taps_per_dest);
    }
}

#if defined(__SSE2__)

// Arena buffers are 32-byte aligned; anything else takes the plain loop
// rather than fault on an aligned load or streaming store.
static bool aligned16(FloatImage a, FloatImage b)
{
    return ((reinterpret_cast<uintptr_t>(a.pixels) | reinterpret_cast<uintptr_t>(b.pixels)) & 15) == 0;
}

static inline __m128 load_pixel(const uint8_t* at)
{
    return _mm_load_ps(reinterpret_cast<const float*>(at));
}

#define TAP(t) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(taps[t].weight), load_pixel(line + taps[t].offset)))

// Four taps per step, added in the same order as the plain loop.
static inline __m128 accumulate_sse2(const uint8_t* line, const Tap* taps, int32_t n)
{
    __m128 acc = _mm_setzero_ps();
    int32_t t = 0;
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

// Without a fractional phase every destination has the same weights; only
// a list padded to a common tap count breaks that. Checked bit for bit,
// together with the layout of one destination after another.
static bool weights_shared(const ContributionList* list, int32_t dst_len)
{
    int32_t n = list->taps_per_dest;
    uint32_t first[64];
    if (n > 64)
        return false;
    for (int32_t t = 0; t < n; t++)
        std::memcpy(&first[t], &list->taps[t].weight, 4);
    for (int32_t i = 0; i < dst_len; i++) {
        if (list->starts[i] != int64_t(i) * n)
            return false;
        const Tap* taps = list->taps + int64_t(i) * n;
        for (int32_t t = 0; t < n; t++) {
            uint32_t bits;
            std::memcpy(&bits, &taps[t].weight, 4);
            if (bits != first[t])
                return false;
        }
    }
    return true;
}

// The weights, broadcast once per pass, stay in registers; per tap only
// the offset, the pixel, one multiply and one add remain.
template <int N>
static void horizontal_shared(FloatImage dst, FloatImage src, const ContributionList* list)
{
    __m128 w[N];
    for (int t = 0; t < N; t++)
        w[t] = _mm_set1_ps(list->taps[t].weight);
    for (int32_t y = 0; y < dst.height; y++) {
        const uint8_t* line = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y) * src.width * 16;
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        const Tap* taps = list->taps;
        for (int32_t x = 0; x < dst.width; x++, taps += N) {
            __m128 acc = _mm_setzero_ps();
#pragma GCC unroll 16
            for (int t = 0; t < N; t++)
                acc = _mm_add_ps(acc, _mm_mul_ps(w[t], load_pixel(line + taps[t].offset)));
            _mm_stream_ps(out + int64_t(x) * 4, acc);
        }
    }
}

static void horizontal_any(FloatImage dst, FloatImage src, const ContributionList* list)
{
    for (int32_t y = 0; y < dst.height; y++) {
        const uint8_t* line = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y) * src.width * 16;
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < dst.width; x++)
            _mm_stream_ps(out + int64_t(x) * 4,
                          accumulate_sse2(line, list->taps + list->starts[x], list->taps_per_dest));
    }
}

void resample_horizontal(StageArena* arena, FloatImage dst, FloatImage src,
                         ResizeFilter filter)
{
    if (!aligned16(dst, src)) {
        resample_horizontal_scalar(arena, dst, src, filter);
        return;
    }
    ContributionList list = build_contribution_list(arena, src.width, dst.width, 16, filter);
    int32_t fixed = weights_shared(&list, dst.width) ? list.taps_per_dest : 0;
    switch (fixed) {
    case 3: horizontal_shared<3>(dst, src, &list); break;
    case 5: horizontal_shared<5>(dst, src, &list); break;
    case 7: horizontal_shared<7>(dst, src, &list); break;
    case 9: horizontal_shared<9>(dst, src, &list); break;
    default: horizontal_any(dst, src, &list); break;
    }
    _mm_sfence();
}

// A destination row's taps hold for the whole row: weights and source rows
// are set up once, and the loop over x only loads, multiplies and adds.
template <int N>
static void vertical_fixed(FloatImage dst, FloatImage src, const ContributionList* list)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(src.pixels);
    int64_t row_bytes = int64_t(dst.width) * 16;
    for (int32_t y = 0; y < dst.height; y++) {
        const Tap* taps = list->taps + list->starts[y];
        __m128 w[N];
        const uint8_t* rows[N];
        for (int t = 0; t < N; t++) {
            w[t] = _mm_set1_ps(taps[t].weight);
            rows[t] = base + taps[t].offset;
        }
        uint8_t* out = reinterpret_cast<uint8_t*>(dst.pixels) + int64_t(y) * row_bytes;
        for (int64_t at = 0; at < row_bytes; at += 16) {
            __m128 acc = _mm_setzero_ps();
#pragma GCC unroll 16
            for (int t = 0; t < N; t++)
                acc = _mm_add_ps(acc, _mm_mul_ps(w[t], load_pixel(rows[t] + at)));
            _mm_stream_ps(reinterpret_cast<float*>(out + at), acc);
        }
    }
}

static void vertical_any(FloatImage dst, FloatImage src, const ContributionList* list)
{
    for (int32_t y = 0; y < dst.height; y++) {
        const Tap* taps = list->taps + list->starts[y];
        float* out = dst.pixels + int64_t(y) * dst.width * 4;
        for (int32_t x = 0; x < dst.width; x++) {
            const uint8_t* column = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(x) * 16;
            _mm_stream_ps(out + int64_t(x) * 4, accumulate_sse2(column, taps, list->taps_per_dest));
        }
    }
}

void resample_vertical(StageArena* arena, FloatImage dst, FloatImage src, ResizeFilter filter)
{
    if (!aligned16(dst, src)) {
        resample_vertical_scalar(arena, dst, src, filter);
        return;
    }
    ContributionList list =
        build_contribution_list(arena, src.height, dst.height, 16 * src.width, filter);
    switch (list.taps_per_dest) {
    case 3: vertical_fixed<3>(dst, src, &list); break;
    case 5: vertical_fixed<5>(dst, src, &list); break;
    case 7: vertical_fixed<7>(dst, src, &list); break;
    case 9: vertical_fixed<9>(dst, src, &list); break;
    default: vertical_any(dst, src, &list); break;
    }
    _mm_sfence();
}

HorizontalPlan plan_horizontal(StageArena* arena, int32_t src_width, int32_t dst_width,
                               ResizeFilter filter)
{
    HorizontalPlan plan;
    plan.list = build_contribution_list(arena, src_width, dst_width, 16, filter);
    plan.shared_taps = weights_shared(&plan.list, dst_width) ? plan.list.taps_per_dest : 0;
    return plan;
}

void resample_horizontal_band(FloatImage dst, FloatImage src, const HorizontalPlan* plan)
{
    if (!aligned16(dst, src)) {
        horizontal_band_scalar(dst, src, &plan->list);
        return;
    }
    switch (plan->shared_taps) {
    case 3: horizontal_shared<3>(dst, src, &plan->list); break;
    case 5: horizontal_shared<5>(dst, src, &plan->list); break;
    case 7: horizontal_shared<7>(dst, src, &plan->list); break;
    case 9: horizontal_shared<9>(dst, src, &plan->list); break;
    default: horizontal_any(dst, src, &plan->list); break;
    }
    _mm_sfence();
}

#else

void resample_horizontal(StageArena* arena, FloatImage dst, FloatImage src,
                         ResizeFilter filter)
{
    resample_horizontal_scalar(arena, dst, src, filter);
}

void resample_vertical(StageArena* arena, FloatImage dst, FloatImage src, ResizeFilter filter)
{
    resample_vertical_scalar(arena, dst, src, filter);
}

HorizontalPlan plan_horizontal(StageArena* arena, int32_t src_width, int32_t dst_width,
                               ResizeFilter filter)
{
    HorizontalPlan plan;
    plan.list = build_contribution_list(arena, src_width, dst_width, 16, filter);
    plan.shared_taps = 0;
    return plan;
}

void resample_horizontal_band(FloatImage dst, FloatImage src, const HorizontalPlan* plan)
{
    horizontal_band_scalar(dst, src, &plan->list);
}

#endif
