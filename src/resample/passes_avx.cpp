#include "resample/passes_avx.h"
#include "resample/passes_window.h"

#include <cstdint>

#if defined(__AVX__)
#include <immintrin.h>

namespace {

// A destination's weights come straight from its taps: an AVX broadcast
// from memory is a plain load, so a per-pass broadcast table gains nothing.

inline __m128 load_pixel(const uint8_t* at)
{
    return _mm_loadu_ps(reinterpret_cast<const float*>(at));
}

// The pixel at `offset` of line `low` in the low half, of `high` in the high.
inline __m256 load_two_rows(const uint8_t* low, const uint8_t* high, int64_t offset)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(load_pixel(low + offset)), load_pixel(high + offset), 1);
}

// The anti-ringing clamp of the plain loop on two rows at once (n >= 2):
// the AVX min and max compare as the SSE2 ones do.
inline __m256 clamp_two_rows(__m256 acc, const uint8_t* low, const uint8_t* high, const int32_t* window, int32_t n)
{
    __m256 lo = load_two_rows(low, high, window[0]);
    __m256 hi = lo;
    for (int32_t k = 1; k < n; k++) {
        __m256 p = load_two_rows(low, high, window[k]);
        lo = _mm256_min_ps(lo, p);
        hi = _mm256_max_ps(hi, p);
    }
    return _mm256_min_ps(_mm256_max_ps(acc, lo), hi);
}

inline __m128 clamp_one(__m128 acc, const uint8_t* line, const int32_t* window, int32_t n)
{
    __m128 lo = load_pixel(line + window[0]);
    __m128 hi = lo;
    for (int32_t k = 1; k < n; k++) {
        __m128 p = load_pixel(line + window[k]);
        lo = _mm_min_ps(lo, p);
        hi = _mm_max_ps(hi, p);
    }
    return _mm_min_ps(_mm_max_ps(acc, lo), hi);
}

// 2 * R rows per destination step, two rows per vector: each lane still
// sums its own row's taps in order, product then add. One line pointer per
// row keeps the loads to one address each.
template <int N, int R>
void horizontal_rows(FloatImage dst, FloatImage src, const ContributionList* list, int32_t y)
{
    const int64_t src_line = int64_t(src.width) * FLOAT_PIXEL_BYTES;
    const int64_t dst_line = int64_t(dst.width) * 4;
    const uint8_t* lines[2 * R];
    float* outs[2 * R];
    for (int r = 0; r < 2 * R; r++) {
        lines[r] = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y + r) * src_line;
        outs[r] = dst.pixels + int64_t(y + r) * dst_line;
    }
    const Tap* taps = list->taps;
    const int32_t n = list->window_per_dest;
    const int32_t* window = list->window;
    for (int32_t x = 0; x < dst.width; x++, taps += N, window += n) {
        __m256 acc[R];
        for (int r = 0; r < R; r++)
            acc[r] = _mm256_setzero_ps();
#pragma GCC unroll 16
        for (int t = 0; t < N; t++) {
            __m256 weight = _mm256_broadcast_ss(&taps[t].weight);
            int64_t offset = taps[t].offset;
            for (int r = 0; r < R; r++)
                acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(weight, load_two_rows(lines[2 * r], lines[2 * r + 1], offset)));
        }
        if (n > 0)
            for (int r = 0; r < R; r++)
                acc[r] = clamp_two_rows(acc[r], lines[2 * r], lines[2 * r + 1], window, n);
        for (int r = 0; r < R; r++) {
            _mm_storeu_ps(outs[2 * r] + int64_t(x) * 4, _mm256_castps256_ps128(acc[r]));
            _mm_storeu_ps(outs[2 * r + 1] + int64_t(x) * 4, _mm256_extractf128_ps(acc[r], 1));
        }
    }
}

template <int N>
void horizontal_one_row(FloatImage dst, FloatImage src, const ContributionList* list, int32_t y)
{
    const uint8_t* line = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y) * src.width * FLOAT_PIXEL_BYTES;
    float* out = dst.pixels + int64_t(y) * dst.width * 4;
    const Tap* taps = list->taps;
    const int32_t n = list->window_per_dest;
    const int32_t* window = list->window;
    for (int32_t x = 0; x < dst.width; x++, taps += N, out += 4, window += n) {
        __m128 acc = _mm_setzero_ps();
#pragma GCC unroll 16
        for (int t = 0; t < N; t++)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_broadcast_ss(&taps[t].weight), load_pixel(line + taps[t].offset)));
        if (n > 0)
            acc = clamp_one(acc, line, window, n);
        _mm_storeu_ps(out, acc);
    }
}

constexpr int HORIZONTAL_PAIRS = 2;

template <int N>
void horizontal_n(FloatImage dst, FloatImage src, const ContributionList* list)
{
    int32_t y = 0;
    for (; y + 2 * HORIZONTAL_PAIRS <= dst.height; y += 2 * HORIZONTAL_PAIRS)
        horizontal_rows<N, HORIZONTAL_PAIRS>(dst, src, list, y);
    for (; y + 2 <= dst.height; y += 2)
        horizontal_rows<N, 1>(dst, src, list, y);
    if (y < dst.height)
        horizontal_one_row<N>(dst, src, list, y);
}

// Horizontal pass, two neighbouring destinations per vector: where both
// read consecutive source pixels and the second starts 0, 1 or 2 pixels
// after the first, one load (or two and a blend) per tap and row gives
// both destinations' pixels, and one broadcast pair their weights; the
// loads of the middle taps serve the clamp. Each lane still sums its own
// destination's taps in order, product then add. Any other pair (wrapped
// or padded taps, another window) takes one destination at a time.
enum PairKind : uint8_t { PAIR_OTHER = 0, PAIR_SAME = 1, PAIR_NEXT = 2, PAIR_SKIP = 3 };

template <int N>
uint8_t pair_kind(const ContributionList* list, int32_t x)
{
    const Tap* a = list->taps + list->starts[x];
    const Tap* b = list->taps + list->starts[x + 1];
    for (int t = 1; t < N; t++)
        if (a[t].offset != a[0].offset + t * FLOAT_PIXEL_BYTES || b[t].offset != b[0].offset + t * FLOAT_PIXEL_BYTES)
            return PAIR_OTHER;
    const int32_t n = list->window_per_dest;
    const int32_t* window = list->window + int64_t(x) * n;
    if (n > 0 && !(window_in_middle_taps(a, N, window, n) && window_in_middle_taps(b, N, window + n, n)))
        return PAIR_OTHER;
    int32_t step = b[0].offset - a[0].offset;
    if (step == 0)
        return PAIR_SAME;
    if (step == FLOAT_PIXEL_BYTES)
        return PAIR_NEXT;
    if (step == 2 * FLOAT_PIXEL_BYTES)
        return PAIR_SKIP;
    return PAIR_OTHER;
}

// Destinations x and x + 1 over R rows; Step: the second's first source
// pixel after the first's. Packed: written in the opaque form, three
// floats a destination (convert.h): x's four lanes, then x + 1's over
// x's spare one; x + 1's spare lands on x + 2, written next, or in the
// row's unused quarter.
template <int N, int Step, int R, bool Packed = false>
inline void pair_rows(const uint8_t* const* lines, float* const* outs, const ContributionList* list, int32_t x)
{
    constexpr int K = N / 2 - 1;
    const Tap* a = list->taps + list->starts[x];
    const Tap* b = list->taps + list->starts[x + 1];
    const int32_t first_offset = a[0].offset;
    __m256 acc[R], lower[R], upper[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; r++)
        acc[r] = lower[r] = upper[r] = _mm256_setzero_ps();
#pragma GCC unroll 16
    for (int t = 0; t < N; t++) {
        __m256 weight = _mm256_blend_ps(_mm256_broadcast_ss(&a[t].weight), _mm256_broadcast_ss(&b[t].weight), 0xF0);
    #pragma GCC unroll 4
    for (int r = 0; r < R; r++) {
            const float* p = reinterpret_cast<const float*>(lines[r] + first_offset + t * FLOAT_PIXEL_BYTES);
            __m256 v = Step == 0   ? _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p))
                       : Step == 1 ? _mm256_loadu_ps(p)
                                   : _mm256_blend_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 4), 0xF0);
            if (t == K)
                lower[r] = v;
            if (t == K + 1)
                upper[r] = v;
            acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(weight, v));
        }
    }
    if (list->window_per_dest > 0)
    #pragma GCC unroll 4
    for (int r = 0; r < R; r++)
            acc[r] = _mm256_min_ps(_mm256_max_ps(acc[r], _mm256_min_ps(lower[r], upper[r])), _mm256_max_ps(lower[r], upper[r]));
#pragma GCC unroll 4
    for (int r = 0; r < R; r++) {
        if (Packed) {
            _mm_storeu_ps(outs[r] + int64_t(x) * 3, _mm256_castps256_ps128(acc[r]));
            _mm_storeu_ps(outs[r] + int64_t(x) * 3 + 3, _mm256_extractf128_ps(acc[r], 1));
        } else {
            _mm256_storeu_ps(outs[r] + int64_t(x) * 4, acc[r]);
        }
    }
}

template <int N, int R, bool Packed = false>
inline void single_rows(const uint8_t* const* lines, float* const* outs, const ContributionList* list, int32_t x)
{
    const Tap* taps = list->taps + list->starts[x];
    const int32_t n = list->window_per_dest;
    __m128 acc[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; r++)
        acc[r] = _mm_setzero_ps();
#pragma GCC unroll 16
    for (int t = 0; t < N; t++) {
        __m128 weight = _mm_broadcast_ss(&taps[t].weight);
    #pragma GCC unroll 4
    for (int r = 0; r < R; r++)
            acc[r] = _mm_add_ps(acc[r], _mm_mul_ps(weight, load_pixel(lines[r] + taps[t].offset)));
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; r++) {
        if (n > 0)
            acc[r] = clamp_one(acc[r], lines[r], list->window + int64_t(x) * n, n);
        _mm_storeu_ps(outs[r] + int64_t(x) * (Packed ? 3 : 4), acc[r]);
    }
}

template <int N, int R, bool Packed = false>
void pair_block(FloatImage dst, FloatImage src, const ContributionList* list, int32_t y, const uint8_t* kinds,
                int32_t x0, int32_t x1)
{
    const uint8_t* lines[R];
    float* outs[R];
    for (int r = 0; r < R; r++) {
        lines[r] = reinterpret_cast<const uint8_t*>(src.pixels) + int64_t(y + r) * src.width * FLOAT_PIXEL_BYTES;
        outs[r] = dst.pixels + int64_t(y + r) * dst.width * 4;
    }
    int32_t x = x0;
    for (; x + 2 <= x1; x += 2) {
        switch (kinds[(x - x0) / 2]) {
        case PAIR_SAME:
            pair_rows<N, 0, R, Packed>(lines, outs, list, x);
            break;
        case PAIR_NEXT:
            pair_rows<N, 1, R, Packed>(lines, outs, list, x);
            break;
        case PAIR_SKIP:
            pair_rows<N, 2, R, Packed>(lines, outs, list, x);
            break;
        default:
            single_rows<N, R, Packed>(lines, outs, list, x);
            single_rows<N, R, Packed>(lines, outs, list, x + 1);
        }
    }
    if (x < x1)
        single_rows<N, R, Packed>(lines, outs, list, x);
}

// Destinations are taken in chunks whose pairs are sorted once for every
// row.
constexpr int32_t PAIR_CHUNK = 2048;
constexpr int PAIR_ROWS = 4;

template <int N, bool Packed = false>
void horizontal_pairs_n(FloatImage dst, FloatImage src, const ContributionList* list)
{
    uint8_t kinds[PAIR_CHUNK / 2];
    for (int32_t x0 = 0; x0 < dst.width; x0 += PAIR_CHUNK) {
        int32_t x1 = dst.width - x0 < PAIR_CHUNK ? dst.width : x0 + PAIR_CHUNK;
        for (int32_t x = x0; x + 2 <= x1; x += 2)
            kinds[(x - x0) / 2] = pair_kind<N>(list, x);
        int32_t y = 0;
        for (; y + PAIR_ROWS <= dst.height; y += PAIR_ROWS)
            pair_block<N, PAIR_ROWS, Packed>(dst, src, list, y, kinds, x0, x1);
        for (; y < dst.height; y++)
            pair_block<N, 1, Packed>(dst, src, list, y, kinds, x0, x1);
    }
}

// Two pixels of a destination row per vector, an odd last one on its own.
// A large destination streams past the cache, as the SSE2 loop does; a
// small one is stored ordinarily, since it is still in cache when the next
// stage reads it (streaming made 512 x 256 take 1.3 times as long).
// One destination row. Reuse: its clamp window is the two source rows of
// its middle taps (N / 2 - 1 and N / 2), as it is wherever the taps run
// unbroken; their loads then give the window too.
template <int N, bool Stream, bool Reuse>
void vertical_row(uint8_t* out, const uint8_t* base, const Tap* taps, const int32_t* window, int32_t n,
                  int64_t row_bytes)
{
    constexpr int K = N / 2 - 1;
    __m256 w[N];
    const uint8_t* rows[N];
    for (int t = 0; t < N; t++) {
        w[t] = _mm256_broadcast_ss(&taps[t].weight);
        rows[t] = base + taps[t].offset;
    }
    {
        int64_t at = 0;
        for (; at + 2 * FLOAT_PIXEL_BYTES <= row_bytes; at += 2 * FLOAT_PIXEL_BYTES) {
            __m256 acc = _mm256_setzero_ps();
            __m256 first = acc, second = acc;
#pragma GCC unroll 16
            for (int t = 0; t < N; t++) {
                __m256 p = _mm256_loadu_ps(reinterpret_cast<const float*>(rows[t] + at));
                if (Reuse && t == K)
                    first = p;
                if (Reuse && t == K + 1)
                    second = p;
                acc = _mm256_add_ps(acc, _mm256_mul_ps(w[t], p));
            }
            if (Reuse) {
                acc = _mm256_min_ps(_mm256_max_ps(acc, _mm256_min_ps(first, second)), _mm256_max_ps(first, second));
            } else if (n > 0) {
                __m256 lo = _mm256_loadu_ps(reinterpret_cast<const float*>(base + window[0] + at));
                __m256 hi = lo;
                for (int32_t k = 1; k < n; k++) {
                    __m256 p = _mm256_loadu_ps(reinterpret_cast<const float*>(base + window[k] + at));
                    lo = _mm256_min_ps(lo, p);
                    hi = _mm256_max_ps(hi, p);
                }
                acc = _mm256_min_ps(_mm256_max_ps(acc, lo), hi);
            }
            float* to = reinterpret_cast<float*>(out + at);
            if (Stream) {
                _mm_stream_ps(to, _mm256_castps256_ps128(acc));
                _mm_stream_ps(to + 4, _mm256_extractf128_ps(acc, 1));
            } else {
                _mm256_storeu_ps(to, acc);
            }
        }
        if (at < row_bytes) {
            __m128 acc = _mm_setzero_ps();
            for (int t = 0; t < N; t++)
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm256_castps256_ps128(w[t]), load_pixel(rows[t] + at)));
            if (n > 0)
                acc = clamp_one(acc, base + at, window, n);
            _mm_storeu_ps(reinterpret_cast<float*>(out + at), acc);
        }
    }
}

// Rows `dst_stride` bytes apart, each `row_bytes` long.
template <int N, bool Stream>
void vertical_rows(uint8_t* dst, int64_t dst_stride, int64_t row_bytes, int32_t height, const uint8_t* base,
                   const ContributionList* list)
{
    const int32_t n = list->window_per_dest;
    for (int32_t y = 0; y < height; y++) {
        const Tap* taps = list->taps + list->starts[y];
        const int32_t* window = list->window + int64_t(y) * n;
        uint8_t* out = dst + int64_t(y) * dst_stride;
        if (window_in_middle_taps(taps, N, window, n))
            vertical_row<N, Stream, true>(out, base, taps, window, n, row_bytes);
        else
            vertical_row<N, Stream, false>(out, base, taps, window, n, row_bytes);
    }
}

constexpr int64_t STREAMED_BYTES_MIN = int64_t(8) << 20;

template <int N>
void vertical_n(uint8_t* dst, int64_t dst_stride, int64_t row_bytes, int32_t height, const uint8_t* base,
                const ContributionList* list)
{
    if (row_bytes * height >= STREAMED_BYTES_MIN) {
        vertical_rows<N, true>(dst, dst_stride, row_bytes, height, base, list);
        _mm_sfence();
    } else {
        vertical_rows<N, false>(dst, dst_stride, row_bytes, height, base, list);
    }
}

using VerticalLoop = void (*)(uint8_t* dst, int64_t dst_stride, int64_t row_bytes, int32_t height, const uint8_t* base,
                              const ContributionList* list);

using PassLoop = void (*)(FloatImage dst, FloatImage src, const ContributionList* list);

#define LOOPS_UP_TO_16(loop)                                                                    \
    {nullptr,   loop<1>,  loop<2>,  loop<3>,  loop<4>,  loop<5>,  loop<6>,  loop<7>,  loop<8>, \
     loop<9>,   loop<10>, loop<11>, loop<12>, loop<13>, loop<14>, loop<15>, loop<16>}

const PassLoop HORIZONTAL_LOOPS[17] = LOOPS_UP_TO_16(horizontal_n);
const PassLoop PAIR_LOOPS[17] = LOOPS_UP_TO_16(horizontal_pairs_n);
const VerticalLoop VERTICAL_LOOPS[17] = LOOPS_UP_TO_16(vertical_n);

template <int N>
void horizontal_packed_n(FloatImage dst, FloatImage src, const ContributionList* list)
{
    horizontal_pairs_n<N, true>(dst, src, list);
}

const PassLoop PACKED_LOOPS[17] = LOOPS_UP_TO_16(horizontal_packed_n);

#undef LOOPS_UP_TO_16

bool run(const PassLoop* loops, FloatImage dst, FloatImage src, const ContributionList* list)
{
    if (list->taps_per_dest < 1 || list->taps_per_dest > 16)
        return false;
    loops[list->taps_per_dest](dst, src, list);
    return true;
}

} // namespace

bool passes_avx_built() { return true; }

// Lists with a clamp window take the pairs (against the two-rows loop:
// 1.05-1.6 times as fast, centred Lanczos 4 both ways); lists without
// (the classic geometry) ran no faster with them.
bool horizontal_band_avx(FloatImage dst, FloatImage src, const ContributionList* list)
{
    return run(list->window_per_dest > 0 ? PAIR_LOOPS : HORIZONTAL_LOOPS, dst, src, list);
}

bool vertical_avx(FloatImage dst, FloatImage src, const ContributionList* list)
{
    return vertical_avx_strided(dst.pixels, int64_t(dst.width) * FLOAT_PIXEL_BYTES, dst.width, dst.height, src, list);
}

bool vertical_avx_strided(float* dst, int64_t dst_stride, int32_t width, int32_t height, FloatImage src,
                          const ContributionList* list)
{
    if (list->taps_per_dest < 1 || list->taps_per_dest > 16)
        return false;
    VERTICAL_LOOPS[list->taps_per_dest](reinterpret_cast<uint8_t*>(dst), dst_stride, int64_t(width) * FLOAT_PIXEL_BYTES,
                                        height, reinterpret_cast<const uint8_t*>(src.pixels), list);
    return true;
}

// The pairs only: the opaque form is taken in the centred geometry, whose
// lists all have a clamp window.
bool horizontal_band_opaque_avx(FloatImage dst, FloatImage src, const ContributionList* list)
{
    if (list->window_per_dest == 0)
        return false;
    return run(PACKED_LOOPS, dst, src, list);
}

#else

bool passes_avx_built() { return false; }
bool horizontal_band_opaque_avx(FloatImage, FloatImage, const ContributionList*) { return false; }
bool horizontal_band_avx(FloatImage, FloatImage, const ContributionList*) { return false; }
bool vertical_avx(FloatImage, FloatImage, const ContributionList*) { return false; }
bool vertical_avx_strided(float*, int64_t, int32_t, int32_t, FloatImage, const ContributionList*) { return false; }

#endif
