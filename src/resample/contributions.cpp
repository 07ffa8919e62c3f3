#include "resample/contributions.h"

#include <cmath>

#include "memory/arena.h"

// Rounding float(center) +- half can lose a candidate at either end once
// the centre is large (6827 -> 2048 at radius 3: 13 candidates for most
// destinations, 12 first at destination 1228, 11 further on), so tap counts
// can differ on perfectly valid images. The shorter destinations are then
// padded with zero-weight taps at one of their own offsets, up to the
// largest count. A list whose counts all agree is left exactly as built.
// A zero-weight tap leaves a finite sum as it is (a -0 sum becomes +0).
//
// The padded count fits the table: for an integer c and a float h >= 0 with
// c + h <= 2^24, every integer up to there is a float, so rounding c +- h
// never crosses one and floor/ceil of the rounded values stay inside
// floor(c - h) .. ceil(c + h): at most 2 ceil(h) + 1 <= ceil(2h) + 2 =
// span + 2 candidates. The table has room for 2 (span + 2) pairs per
// destination; the guards below turn anything beyond that into the
// contribution-list message instead of a write past the table.

static void fail_list(StageArena* arena)
{
    fatal_error_in(arena->text, "Couldn't create a valid contribution list!");
}

// Moves each destination's taps to its slot of `padded` pairs, last
// destination first so no tap is overwritten before it has moved.
static void pad_taps(ContributionList* list, int32_t dst_len, int32_t* counts, int32_t padded)
{
    for (int32_t i = dst_len - 1; i >= 0; i--) {
        const Tap* from = list->taps + list->starts[i];
        Tap* to = list->taps + int64_t(i) * padded;
        int32_t count = counts[i];
        int32_t pad_offset = count > 0 ? from[count - 1].offset : 0;
        for (int32_t t = count - 1; t >= 0; t--)
            to[t] = from[t];
        for (int32_t t = count; t < padded; t++)
            to[t] = Tap{pad_offset, 0.0f};
        list->starts[i] = int32_t(int64_t(i) * padded);
    }
    list->taps_per_dest = padded;
}

// K(float(d) * inv) * inv depends only on the distance d = j - center, so
// the values for the distances a list meets are computed once; the kernel
// is a pure function, so the list is the same as with a call per use.
static constexpr int32_t KERNEL_CACHE_REACH = 255;

struct KernelCache {
    ResizeFilter filter;
    float inv;
    int32_t reach;                               // distances -reach .. reach
    float values[2 * KERNEL_CACHE_REACH + 1];    // distance d at d + KERNEL_CACHE_REACH
};

static void fill_kernel_cache(KernelCache* cache, ResizeFilter filter, float inv, float half)
{
    cache->filter = filter;
    cache->inv = inv;
    // Candidates lie within ceil(half) of the centre; one more for safety.
    float wanted = std::ceil(half) + 1.0f;
    cache->reach = wanted < float(KERNEL_CACHE_REACH) ? int32_t(wanted) : KERNEL_CACHE_REACH;
    for (int32_t d = -cache->reach; d <= cache->reach; d++)
        cache->values[d + KERNEL_CACHE_REACH] = filter.kernel(float(d) * inv) * inv;
}

static inline float scaled_kernel(const KernelCache* cache, int64_t d)
{
    if (d >= -cache->reach && d <= cache->reach)
        return cache->values[d + KERNEL_CACHE_REACH];
    return cache->filter.kernel(float(d) * cache->inv) * cache->inv;
}

// Called by both passes, once per pass; the tables land at the arena's
// current side.
ContributionList build_contribution_list(StageArena* arena, int32_t src_len, int32_t dst_len,
                                         int32_t stride, ResizeFilter filter)
{
    ContributionList list{nullptr, nullptr, 0};
    if (dst_len <= 0)
        return list;
    if (src_len <= 0) {
        // Nothing to read: every destination gets no taps and comes out 0.
        list.starts = static_cast<int32_t*>(arena_alloc(arena, int64_t(dst_len) * 8));
        for (int32_t i = 0; i < dst_len; i++)
            list.starts[i] = 0;
        return list;
    }

    float scale = float(src_len) / float(dst_len);
    float half = (scale * filter.radius) * 0.5f;
    float inv = 1.0f / scale;
    // 64-bit: a huge span must reach the arena's message, not wrap.
    int64_t span = int64_t(std::ceil(half + half));

    list.starts = static_cast<int32_t*>(arena_alloc(arena, int64_t(dst_len) * 8));
    list.taps = static_cast<Tap*>(arena_alloc(arena, (span + 2) * int64_t(dst_len) * 16));
    // starts takes dst_len * 8 bytes but needs only half: the other half
    // keeps each destination's count in case padding is needed.
    int32_t* counts = list.starts + dst_len;
    int64_t capacity = (span + 2) * int64_t(dst_len) * 2;

    KernelCache cache;
    fill_kernel_cache(&cache, filter, inv, half);

    int64_t written = 0;
    int32_t largest = 0;
    bool uneven = false;
    for (int32_t i = 0; i < dst_len; i++) {
        int32_t center = int32_t(float(i) * scale);
        int64_t lo = int64_t(std::floor(float(center) - half));
        int64_t hi = int64_t(std::ceil(float(center) + half));
        if (written + (hi - lo + 1) > capacity)
            fail_list(arena);
        list.starts[i] = int32_t(written);

        float sum = 0.0f;
        for (int64_t j = lo; j <= hi; j++)
            sum += scaled_kernel(&cache, j - center);
        float norm = 1.0f / sum;

        // The wrapped source position of j: the same as
        // (j + src_len * 1024) mod src_len wherever that does not overflow,
        // and sound on axes where it would.
        int64_t wrapped = ((lo % src_len) + src_len) % src_len;
        int32_t count = 0;
        for (int64_t j = lo; j <= hi; j++) {
            float w = scaled_kernel(&cache, j - center) * norm;
            if (w != 0.0f) {
                list.taps[written + count] = Tap{int32_t(wrapped * stride), w};
                count++;
            }
            if (++wrapped == src_len)
                wrapped = 0;
        }
        written += count;
        counts[i] = count;
        if (i > 0 && count != largest)
            uneven = true;
        if (count > largest)
            largest = count;
    }

    if (!uneven) {
        list.taps_per_dest = largest;
        return list;
    }
    if (int64_t(largest) * dst_len > capacity)
        fail_list(arena);
    pad_taps(&list, dst_len, counts, largest);
    return list;
}

// The sizing of build_contribution_list's two tables, request for request,
// so that a whole item's need is known before its first stage.
int64_t contribution_list_bytes(int32_t src_len, int32_t dst_len, float radius)
{
    if (dst_len <= 0)
        return 0;
    int64_t starts = (int64_t(dst_len) * 8 + 31) & ~int64_t(31);
    if (src_len <= 0)
        return starts;
    float scale = float(src_len) / float(dst_len);
    float half = (scale * radius) * 0.5f;
    int64_t span = int64_t(std::ceil(half + half));
    return starts + (((span + 2) * int64_t(dst_len) * 16 + 31) & ~int64_t(31));
}
