#include "resample/contributions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "memory/arena.h"
#include "resample/kernels.h"

// A list is made in two steps. Building writes each destination's taps into
// a slot of its own, span + 2 pairs long, and notes its count. Evening out
// then moves every destination to a common stride, the largest count,
// padding shorter ones with zero-weight taps at their own last offset.
//
// Counts differ between destinations in both geometries: the centred one
// meets the kernel at a different phase per destination, and the classic
// one loses a candidate at either end once rounding centre +- half crosses
// a whole number (6827 -> 2048 at radius 3: 13 candidates, 12 first at
// destination 1228). A zero-weight tap leaves a finite sum as it is.
//
// Why span + 2 pairs hold any destination: for a float c (the centre) and a
// float h >= 0 (half) with |c| + h <= 2^24, every integer up to there is a
// float, so rounding c - h and c + h never crosses one, and lo .. hi stays
// inside floor(c - h) .. ceil(c + h) in exact arithmetic. That range has
// fewer than (c + h + 1) - (c - h - 1) = 2h + 2 steps, so at most ceil(2h)
// + 1 of them, and at most ceil(2h) + 2 = span + 2 candidates (h + h is
// exact, so span is ceil(2h)).
//
// The tables' sizes come from the axis ratio and the radius alone, never
// from the geometry: `starts` and the counts dst_len * 4 bytes each, the
// taps (ratio_span + 2) * dst_len * 16 bytes, ratio_span =
// max(ceil(scale * radius), ceil(radius)), which is room for
// 2 (ratio_span + 2) pairs per destination. Reducing, the classic span is
// ceil(scale * radius) and the centred one (a Lanczos read over its whole
// support) ceil(2 scale radius) <= 2 ceil(scale * radius). Enlarging, the
// centred span is at most ceil(2 radius) <= 8: slots of at most 10 pairs
// in room for at least 12. The window table holds ceil(scale) + 3 offsets
// per destination: the window runs from at least min(floor(c), c - scale
// / 2) to at most max(floor(c) + 1, c + scale / 2), fewer than scale + 3
// samples. The guards below turn anything beyond that into the
// contribution-list message instead of a write past a table.

static void fail_list(StageArena* arena)
{
    fatal_error_in(arena->text, "Couldn't create a valid contribution list!");
}

// The taps table's bytes: (ratio_span + 2) pairs per destination, twice.
// 64-bit: a huge span must reach the arena's message, not wrap.
static int64_t taps_table_bytes(int32_t src_len, int32_t dst_len, float radius)
{
    float scale = float(src_len) / float(dst_len);
    float half = (scale * radius) * 0.5f;
    int64_t ratio_span = std::max(int64_t(std::ceil(half + half)), int64_t(std::ceil(radius)));
    return (ratio_span + 2) * int64_t(dst_len) * 2 * TAP_BYTES;
}

// Window offsets a destination may need at most (see above).
static int64_t window_slot(int32_t src_len, int32_t dst_len)
{
    return int64_t(std::ceil(float(src_len) / float(dst_len))) + 3;
}

static int64_t window_table_bytes(int32_t src_len, int32_t dst_len)
{
    return window_slot(src_len, dst_len) * int64_t(dst_len) * int64_t(sizeof(int32_t));
}

// The per-axis constants, in 32-bit floats in the order written.
struct Axis {
    ResizeGeometry geometry;
    EdgeMode edges;
    int32_t src_len;
    int32_t stride;
    float scale;
    float half;      // candidates reach this far either side, in source samples
    float inv;       // source samples to kernel units
    float reach;     // the kernel is read up to here (centred geometry)
    int64_t slot;    // span + 2: room for any destination's candidates
    int64_t window_slot;
};

static Axis axis_of(int32_t src_len, int32_t dst_len, int32_t stride, ResizeFilter filter)
{
    Axis a;
    a.geometry = filter.geometry;
    a.edges = filter.edges;
    a.src_len = src_len;
    a.stride = stride;
    a.scale = float(src_len) / float(dst_len);
    // Centred: never narrower than one source sample, so an enlargement
    // interpolates between neighbours instead of duplicating them.
    float fscale = a.scale;
    if (a.geometry == ResizeGeometry::Centred && !(a.scale > 1.0f))
        fscale = 1.0f;
    // Centred, a Lanczos kernel is read over its whole support, a
    // Blackman-Harris one over its window; the candidates reach as far.
    a.reach = a.geometry == ResizeGeometry::Centred ? kernel_reach(filter) : filter.radius * 0.5f;
    bool whole = a.geometry == ResizeGeometry::Centred && a.reach == filter.radius;
    a.half = whole ? fscale * filter.radius : (fscale * filter.radius) * 0.5f;
    a.inv = 1.0f / fscale;
    a.slot = int64_t(std::ceil(a.half + a.half)) + 2;
    a.window_slot = window_slot(src_len, dst_len);
    return a;
}

// Where destination i sits on the source axis, and its candidates lo .. hi.
struct Candidates {
    float center;
    int64_t whole_center;   // the classic geometry's integer centre
    int64_t lo, hi;
};

static Candidates candidates_of(const Axis* a, int32_t i)
{
    Candidates c;
    if (a->geometry == ResizeGeometry::Classic) {
        c.whole_center = int32_t(float(i) * a->scale);
        c.center = float(c.whole_center);
    } else {
        c.whole_center = 0;
        c.center = ((float(i) + 0.5f) * a->scale) - 0.5f;
    }
    c.lo = int64_t(std::floor(c.center - a->half));
    c.hi = int64_t(std::ceil(c.center + a->half));
    return c;
}

// Candidate j in kernel units.
static inline float argument(const Axis* a, const Candidates* c, int64_t j)
{
    if (a->geometry == ResizeGeometry::Classic)
        return float(j - c->whole_center) * a->inv;
    return (float(j) - c->center) * a->inv;
}

// Where source sample j is read: wrapped round the axis, or the edge
// sample repeated beyond either end.
static inline int64_t source_position(const Axis* a, int64_t j)
{
    if (a->edges == EdgeMode::Clamp)
        return j < 0 ? 0 : (j >= a->src_len ? a->src_len - 1 : j);
    return ((j % a->src_len) + a->src_len) % a->src_len;
}

static inline bool inside_axis(const Axis* a, const Candidates* c)
{
    return c->lo >= 0 && c->hi < a->src_len;
}

static inline float scaled_kernel(const Axis* a, ResizeFilter filter, float x)
{
    if (a->geometry == ResizeGeometry::Centred && !(std::fabs(x) <= a->reach))
        return 0.0f;
    return filter.kernel(x) * a->inv;
}

// Writes destination c's taps to `slot` and returns how many. The kernel
// values wait in the slot's weights between the sum and the division, so
// each candidate meets the kernel once.
static int32_t build_destination(StageArena* arena, const Axis* a, ResizeFilter filter, const Candidates* c, Tap* slot)
{
    int64_t n = c->hi - c->lo + 1;
    if (n > a->slot)
        fail_list(arena);
    float sum = 0.0f;
    for (int64_t t = 0; t < n; t++) {
        float k = scaled_kernel(a, filter, argument(a, c, c->lo + t));
        slot[t].weight = k;
        sum += k;
    }
    float norm = 1.0f / sum;

    // Wrapped, the position is the same as (j + src_len * 1024) mod
    // src_len wherever that does not overflow, and sound on axes where it
    // would.
    int32_t count = 0;
    for (int64_t t = 0; t < n; t++) {
        float w = slot[t].weight * norm;
        if (w != 0.0f)
            slot[count++] = Tap{int32_t(source_position(a, c->lo + t) * a->stride), w};
    }
    return count;
}

// Writes destination c's clamp window to `slot` and returns its length:
// the samples either side of the centre, widened to the footprint of a
// reduced destination (half a scale either side).
static int32_t build_window(StageArena* arena, const Axis* a, const Candidates* c, int32_t* slot)
{
    float half_footprint = a->scale * 0.5f;
    int64_t below = int64_t(std::floor(c->center));
    int64_t lo = std::min(below, int64_t(std::ceil(c->center - half_footprint)));
    int64_t hi = std::max(below + 1, int64_t(std::floor(c->center + half_footprint)));
    if (hi - lo + 1 > a->window_slot)
        fail_list(arena);
    int32_t count = 0;
    for (int64_t j = lo; j <= hi; j++)
        slot[count++] = int32_t(source_position(a, j) * a->stride);
    return count;
}

// Whether two destinations meet the kernel at the very same arguments, bit
// for bit: then their weights are the same too, since everything after the
// arguments is a pure function of them.
static bool same_arguments(const Axis* a, const Candidates* x, const Candidates* y)
{
    if (x->hi - x->lo != y->hi - y->lo)
        return false;
    for (int64_t t = 0; t <= x->hi - x->lo; t++) {
        float u = argument(a, x, x->lo + t);
        float v = argument(a, y, y->lo + t);
        if (std::memcmp(&u, &v, sizeof u) != 0)
            return false;
    }
    return true;
}

// An earlier destination's taps with every source position moved on by
// `shift` samples round the axis, in bytes: both the offset and the step
// are below the axis length, so one subtraction wraps.
static void copy_shifted(const Axis* a, const Tap* from, int32_t count, int64_t shift, Tap* to)
{
    int64_t axis_bytes = int64_t(a->src_len) * a->stride;
    int64_t step = (((shift % a->src_len) + a->src_len) % a->src_len) * a->stride;
    for (int32_t t = 0; t < count; t++) {
        int64_t offset = from[t].offset + step;
        if (offset >= axis_bytes)
            offset -= axis_bytes;
        to[t] = Tap{int32_t(offset), from[t].weight};
    }
}

// Moves the windows to a common stride, the longest, as even_out does the
// taps, repeating each one's last offset.
static void even_out_windows(ContributionList* list, const int32_t* counts, int32_t dst_len, int64_t slot)
{
    int32_t stride = 0;
    for (int32_t i = 0; i < dst_len; i++)
        stride = std::max(stride, counts[i]);
    for (int32_t i = 0; i < dst_len; i++) {
        const int32_t* from = list->window + int64_t(i) * slot;
        int32_t* to = list->window + int64_t(i) * stride;
        for (int32_t k = 0; k < counts[i]; k++)
            to[k] = from[k];
        for (int32_t k = counts[i]; k < stride; k++)
            to[k] = to[counts[i] - 1];
    }
    list->window_per_dest = stride;
}

// Moves destination i from slot i to i * stride pairs, in order, so that no
// slot is overwritten before it has moved (stride <= slot length), and
// pads it with zero weights at its own last offset.
static void even_out(ContributionList* list, const int32_t* counts, int32_t dst_len, int64_t slot,
                     int32_t stride)
{
    for (int32_t i = 0; i < dst_len; i++) {
        const Tap* from = list->taps + int64_t(i) * slot;
        Tap* to = list->taps + int64_t(i) * stride;
        int32_t count = counts[i];
        for (int32_t t = 0; t < count; t++)
            to[t] = from[t];
        int32_t pad_offset = count > 0 ? to[count - 1].offset : 0;
        for (int32_t t = count; t < stride; t++)
            to[t] = Tap{pad_offset, 0.0f};
        list->starts[i] = int32_t(int64_t(i) * stride);
    }
    list->taps_per_dest = stride;
}

// Nothing to read (src_len <= 0): every destination gets no taps and comes
// out 0. Nothing to write: no tables at all.
static ContributionList empty_list(StageArena* arena, int32_t dst_len)
{
    ContributionList list{nullptr, nullptr, 0, 1, nullptr, 0};
    if (dst_len <= 0)
        return list;
    list.starts = static_cast<int32_t*>(arena_alloc(arena, int64_t(dst_len) * sizeof(int32_t)));
    for (int32_t i = 0; i < dst_len && !arena->counting; i++)
        list.starts[i] = 0;
    return list;
}

// Called by both passes, once per pass; the tables land at the arena's
// current end.
ContributionList build_contribution_list(StageArena* arena, int32_t src_len, int32_t dst_len,
                                         int32_t stride, ResizeFilter filter)
{
    if (dst_len <= 0 || src_len <= 0)
        return empty_list(arena, dst_len);

    // The tables' sizes depend on the lengths and the radius alone, and
    // come before anything else: a counting arena stops after them.
    ContributionList list{nullptr, nullptr, 0, dst_len, nullptr, 0};
    list.starts = static_cast<int32_t*>(arena_alloc(arena, int64_t(dst_len) * sizeof(int32_t)));
    int32_t* counts = static_cast<int32_t*>(arena_alloc(arena, int64_t(dst_len) * sizeof(int32_t)));
    int64_t table_bytes = taps_table_bytes(src_len, dst_len, filter.radius);
    list.taps = static_cast<Tap*>(arena_alloc(arena, table_bytes));
    // Both geometries take the window table, so an item's memory does not
    // depend on the geometry; only the centred one fills it.
    list.window = static_cast<int32_t*>(arena_alloc(arena, window_table_bytes(src_len, dst_len)));
    if (arena->counting)
        return list;
    Axis a = axis_of(src_len, dst_len, stride, filter);
    if (a.slot * int64_t(dst_len) * TAP_BYTES > table_bytes)
        fail_list(arena);

    // Where the arguments can repeat: every destination in the classic
    // geometry; after dst_len / gcd destinations in the centred one, where
    // the phase of the centre comes round again. Each destination that
    // meets the kernel exactly as the one a period earlier copies its
    // weights (at offsets it builds afresh where clamped edges make a
    // shift unsound); the period stands only if every one does.
    int32_t period = a.geometry == ResizeGeometry::Classic ? 1 : dst_len / std::gcd(src_len, dst_len);
    bool repeats = true;
    int32_t largest = 0;
    for (int32_t i = 0; i < dst_len; i++) {
        Candidates c = candidates_of(&a, i);
        Tap* slot = list.taps + int64_t(i) * a.slot;
        if (i >= period) {
            Candidates earlier = candidates_of(&a, i - period);
            bool same = same_arguments(&a, &c, &earlier);
            repeats &= same;
            if (same && (a.edges == EdgeMode::Wrap || (inside_axis(&a, &c) && inside_axis(&a, &earlier)))) {
                counts[i] = counts[i - period];
                copy_shifted(&a, list.taps + int64_t(i - period) * a.slot, counts[i], c.lo - earlier.lo, slot);
                continue;
            }
        }
        counts[i] = build_destination(arena, &a, filter, &c, slot);
        if (counts[i] > largest)
            largest = counts[i];
    }
    if (repeats)
        list.period = period < dst_len ? period : dst_len;

    even_out(&list, counts, dst_len, a.slot, largest);
    // The windows reuse the counts once the taps are evened out.
    if (a.geometry == ResizeGeometry::Centred) {
        for (int32_t i = 0; i < dst_len; i++) {
            Candidates c = candidates_of(&a, i);
            counts[i] = build_window(arena, &a, &c, list.window + int64_t(i) * a.window_slot);
        }
        even_out_windows(&list, counts, dst_len, a.window_slot);
    }
    return list;
}

// build_contribution_list's own requests, run against a counting arena,
// so that a whole item's need is known before its first stage. The
// geometry, the kernel and the stride do not change them.
int64_t contribution_list_bytes(int32_t src_len, int32_t dst_len, float radius)
{
    StageArena counter = arena_counter();
    build_contribution_list(&counter, src_len, dst_len, FLOAT_PIXEL_BYTES, ResizeFilter{nullptr, radius});
    return counter.peak;
}

SourceSpan contribution_span(int32_t src_len, int32_t dst_len, ResizeFilter filter, int32_t i)
{
    Axis a = axis_of(src_len, dst_len, 0, filter);
    Candidates c = candidates_of(&a, i);
    return SourceSpan{c.lo, c.hi};
}
