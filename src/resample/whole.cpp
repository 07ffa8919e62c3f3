#include "resample/whole.h"

#include "memory/arena.h"
#include "resample/contributions.h"
#include "resample/convert.h"
#include "resample/hidden_colour.h"
#include "resample/passes.h"

static ArenaEnd other_end(ArenaEnd end) { return end == ArenaEnd::Kept ? ArenaEnd::Work : ArenaEnd::Kept; }

static FloatImage alloc_float_image(StageArena* arena, int32_t width, int32_t height)
{
    FloatImage f;
    f.pixels = static_cast<float*>(arena_alloc(arena, int64_t(width) * height * FLOAT_PIXEL_BYTES));
    f.width = width;
    f.height = height;
    return f;
}

Image whole_stages_run(StageArena* arena, Image d, int32_t tw, int32_t th, const WholeStagesHow* how)
{
    const bool run = !arena->counting;
    // The end that holds the latest stage's output, the next one's input:
    // each output begins at the other end, emptying what was read before.
    ArenaEnd held = arena->current;
    FloatImage f0 = alloc_float_image(arena, d.width, d.height);
    arena_begin_at(arena, other_end(held));
    if (run)
        bytes_to_floats(how->data, d, f0);

    // A pass's list stays beside its output until that end is emptied.
    FloatImage f1 = f0;
    if (tw != d.width) {
        f1 = alloc_float_image(arena, tw, d.height);
        HorizontalPlan plan = plan_horizontal(arena, d.width, tw, how->horizontal);
        if (run)
            resample_horizontal_band(f1, f0, &plan);
        held = other_end(held);
        arena_begin_at(arena, other_end(held));
    }
    FloatImage f2 = f1;
    if (th != f1.height) {
        f2 = alloc_float_image(arena, f1.width, th);
        ContributionList list =
            build_contribution_list(arena, f1.height, th, FLOAT_PIXEL_BYTES * f1.width, how->vertical);
        if (run)
            resample_vertical_band(f2, f1, &list);
        held = other_end(held);
        arena_begin_at(arena, other_end(held));
    }
    Image b;
    b.pixels = static_cast<uint8_t*>(arena_alloc(arena, int64_t(tw) * th * BYTE_PIXEL_BYTES));
    b.width = tw;
    b.height = th;
    b.components = d.components;
    // This empties F2's end, but nothing is allocated there before the
    // conversion has read it.
    arena_begin_at(arena, held);
    if (run)
        floats_to_bytes(how->data, f2, b);
    if (how->hidden)
        keep_hidden_colour(arena, d, b, how->horizontal, how->vertical);
    return b;
}

int64_t whole_stages_bytes(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter horizontal,
                           ResizeFilter vertical)
{
    StageArena counter = arena_counter();
    Image d{nullptr, sw, sh, 4};
    WholeStagesHow how{PixelData::Colour, true, horizontal, vertical};
    whole_stages_run(&counter, d, tw, th, &how);
    return counter.peak;
}
