// The streamed resize against the whole-image stages (F0, F1 and F2 whole,
// then B): the same bytes for every shape, filter, geometry, edge mode,
// kind of data (and the colour kept under transparent texels, and an
// opaque image in three channels) and band
// size,
// in exactly the arena bytes its plan says, without F1 whole when the
// height changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "memory/arena.h"
#include "resample/convert.h"
#include "resample/hidden_colour.h"
#include "resample/kernels.h"
#include "resample/passes.h"
#include "resample/stream.h"
#include "support/resize_filters.h"
#include "support/support.h"

namespace {

struct Shape {
    int32_t sw, sh, tw, th;
};

// 1-row and 1-column sources and targets, each axis up, down or kept, both
// together, heights that no band size divides, reductions whose taps reach
// past half the axis (every row kept) and long axes whose edge rows are a
// small part of them.
const Shape shapes[] = {
    {37, 1, 64, 1},   {37, 1, 32, 2},   {1, 37, 1, 32},   {1, 37, 2, 64},  {1, 1, 4, 4},
    {5, 7, 8, 8},     {23, 41, 23, 64}, {23, 41, 23, 16}, {41, 23, 64, 23}, {41, 23, 16, 23},
    {19, 53, 32, 64}, {53, 19, 32, 16}, {30, 97, 16, 128}, {17, 203, 32, 64}, {9, 300, 8, 1024},
    {12, 131, 16, 4}, {3, 2, 4, 1},     {64, 6, 64, 3},
};

struct Bands {
    int32_t in, out;
};
// Band sizes of one row, odd ones, and the tool's own (0 here).
const Bands band_sizes[] = {{1, 1}, {3, 2}, {5, 7}, {0, 0}};

std::vector<uint8_t> noise(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (size_t i = 0; i < bytes.size(); i++) {
        uint32_t v = rng();
        // Alpha 0, 255 and in between, so premultiplication matters.
        bytes[i] = i % 4 == 3 ? uint8_t(v % 3 == 0 ? 0 : v % 3 == 1 ? 255 : v >> 8) : uint8_t(v >> 8);
    }
    return bytes;
}

FloatImage floats(int32_t width, int32_t height)
{
    return FloatImage{static_cast<float*>(arena_alloc(test_arena(), int64_t(width) * height * 16)), width, height};
}

// What a texture's pixels mean, and whether the colour under its
// transparent texels is kept: one more run of the stages, over every row
// or (as the tool runs it) only the rows with such texels. Sparse: alpha
// 0 only in blocks of whole rows, so most rows are skipped and a wanted
// row's taps reach rows that were not.
struct Ends {
    const char* name;
    PixelData data;
    bool hidden;
    bool only_wanted_rows;
    bool sparse;
    // An opaque source carried in the opaque form (centred filters only,
    // the geometry the tool takes it in).
    bool opaque = false;
};
const Ends ends_table[] = {
    {"colour", PixelData::Colour, false, false, false},
    {"normals", PixelData::Normals, false, false, false},
    {"plain", PixelData::Plain, false, false, false},
    {"colour kept under alpha 0", PixelData::Colour, true, false, false},
    {"colour kept under alpha 0, its rows", PixelData::Colour, true, true, false},
    {"colour kept under rows of alpha 0, their rows", PixelData::Colour, true, true, true},
    {"opaque colour in three channels", PixelData::Colour, false, false, false, true},
};

bool runs_with(const Ends& e, ResizeFilter horizontal, ResizeFilter vertical)
{
    return !e.opaque || (horizontal.geometry == ResizeGeometry::Centred && vertical.geometry == ResizeGeometry::Centred);
}

void make_opaque(std::vector<uint8_t>* bytes)
{
    for (size_t i = 3; i < bytes->size(); i += 4)
        (*bytes)[i] = 255;
}

// Alpha 0 in rows 16 .. 31 of every 48 (and row 2), nowhere else.
void make_sparse(std::vector<uint8_t>* bytes, int32_t width)
{
    for (size_t i = 3; i < bytes->size(); i += 4) {
        int64_t y = int64_t(i / 4) / width;
        (*bytes)[i] = (y % 48 >= 16 && y % 48 < 32) || y == 2 ? 0 : uint8_t((*bytes)[i] | 1);
    }
}

// The whole-image stages, as the tool ran them before streaming.
std::vector<uint8_t> whole_stages(Image src, int32_t tw, int32_t th, ResizeFilter filter, Ends ends,
                                  ResizeFilter vertical)
{
    test_arena_init();
    FloatImage f0 = floats(src.width, src.height);
    bytes_to_floats(ends.data, src, f0);
    FloatImage f1 = f0;
    if (tw != src.width) {
        f1 = floats(tw, src.height);
        resample_horizontal(test_arena(), f1, f0, filter);
    }
    FloatImage f2 = f1;
    if (th != src.height) {
        f2 = floats(tw, th);
        resample_vertical(test_arena(), f2, f1, vertical);
    }
    std::vector<uint8_t> out(size_t(tw) * th * 4);
    Image b{out.data(), tw, th, 4};
    floats_to_bytes(ends.data, f2, b);
    if (ends.hidden)
        keep_hidden_colour(test_arena(), src, b, filter, vertical);
    return out;
}

int64_t used_at_side(const StageArena* arena)
{
    return arena->current == ArenaEnd::Kept ? arena->kept_used : arena->work_used;
}

// The streamed stages of a plan, as the tool runs them, in exactly the
// arena bytes the plan says; the output starts as 0xA5 everywhere.
// `rows_made`: how many source rows the colour kept under alpha 0 made.
std::vector<uint8_t> streamed(const StreamPlan* given, Image src, Ends e, int64_t* rows_made = nullptr)
{
    StreamPlan opaque = *given;
    opaque.opaque = e.opaque;
    const StreamPlan* plan = &opaque;
    test_arena_init();
    int64_t before = used_at_side(test_arena());
    StreamStages stages = stream_stages(test_arena(), plan);
    EXPECT_EQ(used_at_side(test_arena()) - before, stream_stage_bytes(plan));
    std::vector<uint8_t> got(size_t(plan->tw) * plan->th * 4, 0xA5);
    Image out{got.data(), plan->tw, plan->th, 4};
    if (e.opaque)
        stream_run(&stages, src, out, opaque_rows_in(plan), linear_opaque_to_bytes);
    else
        stream_run(&stages, src, out, bytes_to_floats_of(e.data), floats_to_bytes_of(e.data));
    if (e.hidden && e.only_wanted_rows)
        stream_run_rows(&stages, src, out, bytes_to_straight, write_hidden_colour,
                        row_has_transparent_texel);
    else if (e.hidden)
        stream_run(&stages, src, out, bytes_to_straight, write_hidden_colour);
    if (rows_made)
        *rows_made = std::count(stages.marks + plan->th, stages.marks + plan->th + src.height, 1);
    return got;
}

TEST(Stream, MatchesTheWholeImageStagesToTheBit)
{
    uint32_t seed = 1;
    for (const Shape& s : shapes) {
        std::vector<uint8_t> dense = noise(s.sw, s.sh, seed++), sparse = dense, opaque = dense;
        make_sparse(&sparse, s.sw);
        make_opaque(&opaque);
        for (const NamedFilter& f : filters)
        for (const Ends& e : ends_table) {
            if (!runs_with(e, f.filter, f.filter))
                continue;
            Image src{e.sparse ? sparse.data() : e.opaque ? opaque.data() : dense.data(), s.sw, s.sh, 4};
            std::vector<uint8_t> want = whole_stages(src, s.tw, s.th, f.filter, e, f.filter);
            for (Bands b : band_sizes) {
                SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th << " "
                                                << f.name << " " << e.name << " bands " << b.in << "/" << b.out);
                StreamPlan plan = b.in == 0 ? plan_stream(s.sw, s.sh, s.tw, s.th, f.filter)
                                            : plan_stream_banded(s.sw, s.sh, s.tw, s.th, f.filter, b.in, b.out);
                int64_t rows_made = 0;
                EXPECT_TRUE(streamed(&plan, src, e, &rows_made) == want);
                // Long axes: the second run skipped rows, or it proved nothing.
                if (e.sparse && s.sh >= 200) {
                    EXPECT_LT(rows_made, s.sh);
                }
            }
        }
    }
}

TEST(Stream, EachAxisWithItsOwnEdgeModeMatchesTheWholeImageStages)
{
    // One axis wrapped and the other clamped, both ways round: the lists
    // and the kept rows follow each pass's own mode, in the arena bytes of
    // a plan with one mode for both.
    const int32_t picked[] = {0, 3, 5};   // lanczos4, blackman_harris3, classic lanczos3
    uint32_t seed = 100;
    int32_t eligible = 0, differs_from_horizontal = 0, differs_from_vertical = 0;
    for (const Shape& s : shapes) {
        std::vector<uint8_t> source = noise(s.sw, s.sh, seed++), opaque = source;
        make_opaque(&opaque);
        for (int32_t k : picked)
        for (EdgeMode across : {EdgeMode::Wrap, EdgeMode::Clamp})
        for (const Ends& e : ends_table) {
            ResizeFilter horizontal = filters[k].filter, vertical = filters[k].filter;
            horizontal.edges = across;
            vertical.edges = across == EdgeMode::Wrap ? EdgeMode::Clamp : EdgeMode::Wrap;
            if (!runs_with(e, horizontal, vertical))
                continue;
            Image src{e.opaque ? opaque.data() : source.data(), s.sw, s.sh, 4};
            SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th << " "
                                            << filters[k].name << " " << e.name << " horizontal "
                                            << (across == EdgeMode::Wrap ? "wrap" : "clamp"));
            std::vector<uint8_t> want = whole_stages(src, s.tw, s.th, horizontal, e, vertical);
            // A mixed pair differs from both single modes, or this test
            // could not see a pass take the other's mode.
            if (s.tw != s.sw && s.th != s.sh && s.sw > 2 && s.sh > 2) {
                eligible++;
                differs_from_horizontal += want != whole_stages(src, s.tw, s.th, horizontal, e, horizontal);
                differs_from_vertical += want != whole_stages(src, s.tw, s.th, vertical, e, vertical);
            }
            StreamPlan plan = plan_stream_axes(s.sw, s.sh, s.tw, s.th, horizontal, vertical);
            StreamPlan single = plan_stream(s.sw, s.sh, s.tw, s.th, horizontal);
            EXPECT_EQ(stream_stage_bytes(&plan), stream_stage_bytes(&single));
            EXPECT_TRUE(streamed(&plan, src, e) == want);
        }
    }
    EXPECT_GT(differs_from_horizontal, eligible * 9 / 10);
    EXPECT_GT(differs_from_vertical, eligible * 9 / 10);
}

TEST(Stream, KeepsOnlyTheRowsItsTapsNeed)
{
    // Reductions and enlargements of tall axes: every filter keeps the
    // rows its taps read round both edges and a ring for the rows in
    // flight (a band of source rows and a destination's reach beyond it),
    // never the axis.
    const Shape tall[] = {{256, 4096, 256, 1024}, {1024, 300, 512, 1024}, {2048, 3000, 1024, 2048}};
    for (const Shape& s : tall)
        for (const NamedFilter& f : filters) {
            SCOPED_TRACE(testing::Message() << s.sh << " -> " << s.th << " " << f.name);
            StreamPlan plan = plan_stream(s.sw, s.sh, s.tw, s.th, f.filter);
            SourceSpan first = contribution_span(s.sh, s.th, f.filter, 0);
            int64_t reach = first.hi - first.lo + 1;
            EXPECT_GT(plan.top, 0);
            EXPECT_GT(plan.bottom, 0);
            EXPECT_LE(plan.top + plan.bottom, 2 * reach);
            EXPECT_LE(plan.ring, plan.band + reach + 1);
            EXPECT_LT(plan.top + plan.bottom + plan.ring, s.sh / 2);
        }
    // 4096 rows to 1024 with Blackman-Harris 4: destination y reads rows
    // 4y - 7 .. 4y + 10, so 7 round each edge; bands of 64 rows, and a
    // row's slot is free once the band that completes its last reader is
    // out: at most 64 + 17 rows on.
    StreamPlan plan = plan_stream(256, 4096, 256, 1024, filters[2].filter);
    EXPECT_EQ(plan.band, 64);
    EXPECT_EQ(plan.top, 7);
    EXPECT_EQ(plan.bottom, 7);
    EXPECT_LE(plan.ring, 64 + 17);
}

}  // namespace
