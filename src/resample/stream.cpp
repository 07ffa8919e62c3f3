#include "resample/stream.h"

#include <algorithm>

#include "memory/arena.h"
#include "resample/convert.h"

// A band of source rows holds about this many bytes of floats, at least
// one row: small enough to stay in cache between conversion and pass. The
// finished destination rows are held to the same size.
static constexpr int64_t BAND_BYTES = 256 * 1024;


static int32_t band_rows(int32_t width, int32_t height)
{
    int64_t rows = BAND_BYTES / (int64_t(width) * FLOAT_PIXEL_BYTES);
    return int32_t(std::clamp<int64_t>(rows, 1, height));
}

// The F1 rows destination y may read: j mod sh for j in lo .. hi. That
// holds the rows of clamped edges too (row 0 or sh - 1 in place of any j
// beyond an end), so one plan serves both edge modes.
static SourceSpan span_of(const StreamPlan* p, int32_t y)
{
    return contribution_span(p->sh, p->th, p->vertical, y);
}

static bool reads_row(const StreamPlan* p, SourceSpan s, int64_t row)
{
    if (s.hi - s.lo + 1 >= p->sh)
        return true;
    int64_t first = s.lo + (((row - s.lo) % p->sh) + p->sh) % p->sh;
    return first <= s.hi;
}

static bool keeps_all(const StreamPlan* p) { return p->top == p->sh; }

// F1 rows are made in this order: the kept bottom rows, then the rest from
// the top.
static int32_t row_at(const StreamPlan* p, int32_t position)
{
    return position < p->bottom ? p->sh - p->bottom + position : position - p->bottom;
}

static int64_t slot_of(const StreamPlan* p, int64_t row)
{
    if (row < p->top)
        return row;
    if (row >= p->sh - p->bottom)
        return p->top + row - (p->sh - p->bottom);
    return p->top + p->bottom + (row - p->top) % p->ring;
}

// After which made row (a position in the order above) destination y has
// all its rows: the kept bottom ones come first, so its latest row is its
// highest one below them.
static int64_t ready_at(const StreamPlan* p, int32_t y)
{
    if (keeps_all(p))
        return p->sh - 1;
    SourceSpan s = span_of(p, y);
    return p->bottom + std::min<int64_t>(s.hi, p->sh - p->bottom - 1);
}

// Rows are made a band at a time, and no band crosses from the kept bottom
// rows to the top; destinations are resampled once the band that completes
// them is made.
static int64_t bottom_bands(const StreamPlan* p) { return (p->bottom + p->band - 1) / p->band; }

static int64_t band_of(const StreamPlan* p, int64_t position)
{
    if (position < p->bottom)
        return position / p->band;
    return bottom_bands(p) + (position - p->bottom) / p->band;
}

static int64_t band_start(const StreamPlan* p, int64_t band)
{
    int64_t start = band < bottom_bands(p) ? band * p->band : p->bottom + (band - bottom_bands(p)) * p->band;
    return std::min<int64_t>(start, p->sh);
}

static int64_t slot_count(const StreamPlan* p) { return int64_t(p->top) + p->bottom + p->ring; }

// Ring slots: a row between the kept ones may take the slot of the row
// `ring` before it only once every destination that reads that row is
// done, i.e. it must be made in a band after the one that completes the
// earlier row's last reader. Spans move down the axis with the
// destination (both ends never decrease), so a row's readers are one run
// of destinations, found with one pass over rows and destinations.
static int32_t ring_length(const StreamPlan* p)
{
    int64_t middle = int64_t(p->sh) - p->top - p->bottom;
    int64_t ring = 1;
    int32_t y = 0;   // destinations whose span starts at or before the row
    for (int64_t m = p->top; m < p->sh - p->bottom; m++) {
        while (y < p->th && span_of(p, y).lo <= m)
            y++;
        if (y == 0 || span_of(p, y - 1).hi < m)
            continue;
        int64_t free_from = band_start(p, band_of(p, ready_at(p, y - 1)) + 1);
        ring = std::max(ring, free_from - (p->bottom + m));
    }
    return int32_t(std::min(ring, middle));
}

static StreamPlan plan_of(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter horizontal,
                          ResizeFilter vertical, int32_t band, int32_t out_band);

StreamPlan plan_stream(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter filter)
{
    return plan_of(sw, sh, tw, th, filter, filter, band_rows(sw, sh), band_rows(tw, th));
}

StreamPlan plan_stream_axes(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter horizontal,
                            ResizeFilter vertical)
{
    return plan_of(sw, sh, tw, th, horizontal, vertical, band_rows(sw, sh), band_rows(tw, th));
}

StreamPlan plan_stream_banded(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter filter,
                              int32_t band, int32_t out_band)
{
    return plan_of(sw, sh, tw, th, filter, filter, band, out_band);
}

static StreamPlan plan_of(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter horizontal,
                          ResizeFilter vertical, int32_t band, int32_t out_band)
{
    StreamPlan p{};
    p.sw = sw;
    p.sh = sh;
    p.tw = tw;
    p.th = th;
    p.filter = horizontal;
    p.vertical = vertical;
    p.band = std::clamp(band, 1, sh);
    p.out_band = std::clamp(out_band, 1, th);
    if (th == sh) {
        // No vertical pass: each band of F1 rows goes straight out.
        p.ring = p.band;
        return p;
    }
    // The rows read round each edge, and whether spans keep their order.
    int64_t top = 0, bottom = 0;
    bool ordered = true;
    SourceSpan previous{INT64_MIN, INT64_MIN};
    for (int32_t y = 0; y < th; y++) {
        SourceSpan s = span_of(&p, y);
        bottom = std::max<int64_t>(bottom, -s.lo);
        top = std::max<int64_t>(top, s.hi - (sh - 1));
        ordered = ordered && s.lo >= previous.lo && s.hi >= previous.hi;
        previous = s;
    }
    if (!ordered || top + bottom >= sh) {
        // A short axis: its edge rows are all of it.
        p.top = sh;
        return p;
    }
    p.top = int32_t(top);
    p.bottom = int32_t(bottom);
    p.ring = ring_length(&p);
    return p;
}

int64_t stream_stage_bytes(const StreamPlan* p)
{
    StageArena counter = arena_counter();
    stream_stages(&counter, p);
    return counter.peak;
}

static FloatImage alloc_floats(StageArena* arena, int32_t width, int64_t height)
{
    FloatImage f;
    f.pixels = static_cast<float*>(arena_alloc(arena, int64_t(width) * height * FLOAT_PIXEL_BYTES));
    f.width = width;
    f.height = int32_t(height);
    return f;
}

// An offset into F1 whole, moved to its row's slot. A row outside the span
// the plan was made from would be read from a slot some other row holds:
// that list is refused like any unsound one.
static int32_t rebased(StageArena* arena, const StreamPlan* p, SourceSpan s, int64_t offset)
{
    const int64_t stride = int64_t(p->tw) * FLOAT_PIXEL_BYTES;
    int64_t row = offset / stride;
    if (!reads_row(p, s, row))
        fatal_error_in(arena->text, "Couldn't create a valid contribution list!");
    return int32_t(slot_of(p, row) * stride);
}

// The vertical list's tap and clamp-window offsets, built for F1 whole,
// moved to the rows' slots.
static void rebase_to_slots(StageArena* arena, ContributionList* list, const StreamPlan* p)
{
    for (int32_t y = 0; y < p->th; y++) {
        SourceSpan s = span_of(p, y);
        Tap* taps = list->taps + list->starts[y];
        for (int32_t t = 0; t < list->taps_per_dest; t++)
            taps[t].offset = rebased(arena, p, s, taps[t].offset);
        int32_t* window = list->window + int64_t(y) * list->window_per_dest;
        for (int32_t k = 0; k < list->window_per_dest; k++)
            window[k] = rebased(arena, p, s, window[k]);
    }
}

StreamStages stream_stages(StageArena* arena, const StreamPlan* plan)
{
    StreamStages st{};
    st.plan = *plan;
    const StreamPlan* p = &st.plan;
    if (p->tw != p->sw) {
        st.horizontal = plan_horizontal(arena, p->sw, p->tw, p->filter);
        st.band = alloc_floats(arena, p->sw, p->band);
    }
    st.rows = alloc_floats(arena, p->tw, slot_count(p));
    if (p->th != p->sh) {
        st.vertical = build_contribution_list(arena, p->sh, p->th, p->tw * FLOAT_PIXEL_BYTES, p->vertical);
        if (!arena->counting)
            rebase_to_slots(arena, &st.vertical, p);
        st.out = alloc_floats(arena, p->tw, p->out_band);
    }
    st.marks = static_cast<uint8_t*>(arena_alloc(arena, int64_t(p->th) + p->sh));
    return st;
}

static float* slot_pixels(const StreamStages* st, int64_t slot)
{
    return st->rows.pixels + slot * st->plan.tw * 4;
}

// Source rows first .. first + n into their slots: converted into the band
// and resampled along the rows, or converted in place when the width
// stays. A run of rows is split where consecutive rows stop having
// consecutive slots.
static void make_rows(const StreamStages* st, Image source, int32_t first, int32_t n, RowsIn in)
{
    const StreamPlan* p = &st->plan;
    const int64_t source_row = int64_t(p->sw) * BYTE_PIXEL_BYTES;
    FloatImage band{st->band.pixels, p->sw, n};
    if (p->tw != p->sw)
        in(Image{source.pixels + first * source_row, p->sw, n, source.components}, band);
    for (int32_t i = 0; i < n;) {
        int64_t slot = slot_of(p, first + i);
        int32_t run = 1;
        while (i + run < n && slot_of(p, first + i + run) == slot + run)
            run++;
        FloatImage into{slot_pixels(st, slot), p->tw, run};
        FloatImage rows{band.pixels + int64_t(i) * p->sw * 4, p->sw, run};
        if (p->tw != p->sw && p->opaque)
            resample_horizontal_band_opaque(into, rows, &st->horizontal);
        else if (p->tw != p->sw)
            resample_horizontal_band(into, rows, &st->horizontal);
        else
            in(Image{source.pixels + (first + i) * source_row, p->sw, run, source.components}, into);
        i += run;
    }
}

// Which destination rows a partial run writes, and so which F1 rows it
// makes: every row any of their spans holds (j mod sh, which covers the
// rows of clamped edges too). Without a vertical pass they are the same
// rows.
static void mark_rows(const StreamStages* st, Image out, RowWanted wanted)
{
    const StreamPlan* p = &st->plan;
    uint8_t* dest = st->marks;
    uint8_t* made = st->marks + p->th;
    for (int32_t y = 0; y < p->th; y++)
        dest[y] = wanted ? uint8_t(wanted(out, y)) : 1;
    if (p->th == p->sh) {
        for (int32_t y = 0; y < p->sh; y++)
            made[y] = dest[y];
        return;
    }
    for (int32_t r = 0; r < p->sh; r++)
        made[r] = wanted ? 0 : 1;
    if (!wanted)
        return;
    for (int32_t y = 0; y < p->th; y++) {
        if (!dest[y])
            continue;
        SourceSpan s = span_of(p, y);
        if (s.hi - s.lo + 1 >= p->sh) {
            for (int32_t r = 0; r < p->sh; r++)
                made[r] = 1;
            return;
        }
        for (int64_t j = s.lo; j <= s.hi; j++)
            made[((j % p->sh) + p->sh) % p->sh] = 1;
    }
}

// Rows first .. first + n that the marks pick, a run of consecutive ones
// at a time.
template <typename Each>
static void each_marked_run(const uint8_t* marks, int32_t first, int32_t n, Each each)
{
    for (int32_t i = 0; i < n;) {
        if (!marks[first + i]) {
            i++;
            continue;
        }
        int32_t run = 1;
        while (i + run < n && marks[first + i + run])
            run++;
        each(first + i, run);
        i += run;
    }
}

bool stream_run(const StreamStages* st, Image source, Image out, RowsIn in, RowsOut write,
                StopAsked stop)
{
    return stream_run_rows(st, source, out, in, write, nullptr, stop);
}

bool stream_run_rows(const StreamStages* st, Image source, Image out, RowsIn in, RowsOut write,
                     RowWanted wanted, StopAsked stop)
{
    const StreamPlan* p = &st->plan;
    const int64_t out_row = int64_t(p->tw) * BYTE_PIXEL_BYTES;
    mark_rows(st, out, wanted);
    const uint8_t* dest = st->marks;
    const uint8_t* made = st->marks + p->th;
    int32_t next = 0;   // the first destination row not yet written
    for (int32_t position = 0; position < p->sh;) {
        if (stop && stop())
            return false;
        int32_t end = std::min(position + p->band, position < p->bottom ? p->bottom : p->sh);
        int32_t first = row_at(p, position);
        each_marked_run(made, first, end - position, [&](int32_t row, int32_t n) {
            make_rows(st, source, row, n, in);
            if (p->th == p->sh) {
                FloatImage rows{slot_pixels(st, slot_of(p, row)), p->tw, n};
                write(rows, Image{out.pixels + row * out_row, p->tw, n, out.components});
            }
        });
        int32_t ready = next;
        while (p->th != p->sh && ready < p->th && ready_at(p, ready) < end)
            ready++;
        // Destinations next .. ready are complete, in groups of out_band.
        each_marked_run(dest, next, ready - next, [&](int32_t y, int32_t count) {
            for (int32_t done = 0; done < count;) {
                int32_t n = std::min(p->out_band, count - done);
                ContributionList part = st->vertical;
                part.starts = st->vertical.starts + y + done;
                if (part.window_per_dest > 0)
                    part.window = st->vertical.window + int64_t(y + done) * part.window_per_dest;
                FloatImage rows{st->out.pixels, p->tw, n};
                if (p->opaque)
                    resample_vertical_band_opaque(rows, st->rows, &part);
                else
                    resample_vertical_band(rows, st->rows, &part);
                write(rows, Image{out.pixels + (y + done) * out_row, p->tw, n, out.components});
                done += n;
            }
        });
        next = ready;
        position = end;
    }
    return true;
}

RowsIn opaque_rows_in(const StreamPlan* plan)
{
    return plan->tw != plan->sw ? bytes_to_linear : bytes_to_linear_opaque;
}
