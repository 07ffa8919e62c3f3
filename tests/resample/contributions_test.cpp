#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "memory/arena.h"
#include "resample/contributions.h"
#include "resample/kernels.h"
#include "support/exit_status.h"
#include "support/support.h"

namespace {

// The worked numbers below are those of the classic geometry.
const ResizeFilter L4{lanczos4, 4.0f, ResizeGeometry::Classic};
const ResizeFilter L3{lanczos3, 3.0f, ResizeGeometry::Classic};
const ResizeFilter BH4{blackman_harris4, 4.0f, ResizeGeometry::Classic};
const ResizeFilter BH3{blackman_harris3, 3.0f, ResizeGeometry::Classic};

// The classic list as the unpadded algorithm builds it, destination by
// destination, with its own tap count each; kept plain so the padded
// builder can be compared against it.
struct PlainList {
    std::vector<std::vector<Tap>> dest;
};

PlainList plain_list(int32_t src_len, int32_t dst_len, int32_t stride, ResizeFilter f)
{
    PlainList out;
    float scale = float(src_len) / float(dst_len);
    float half = (scale * f.radius) * 0.5f;
    float inv = 1.0f / scale;
    for (int32_t i = 0; i < dst_len; i++) {
        int32_t center = int32_t(float(i) * scale);
        int32_t lo = int32_t(std::floor(float(center) - half));
        int32_t hi = int32_t(std::ceil(float(center) + half));
        float sum = 0.0f;
        for (int32_t j = lo; j <= hi; j++)
            sum += f.kernel(float(j - center) * inv) * inv;
        float norm = 1.0f / sum;
        std::vector<Tap> taps;
        for (int32_t j = lo; j <= hi; j++) {
            float w = (f.kernel(float(j - center) * inv) * inv) * norm;
            if (w != 0.0f)
                taps.push_back(Tap{((j + src_len * 1024) % src_len) * stride, w});
        }
        out.dest.push_back(taps);
    }
    return out;
}

struct Lengths {
    int32_t src, dst;
};

bool same_tap(Tap a, Tap b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Wrapped source index of each tap, in samples.
std::vector<int32_t> positions(const ContributionList& list, int32_t i, int32_t stride)
{
    std::vector<int32_t> out;
    for (int32_t t = 0; t < list.taps_per_dest; t++)
        out.push_back(list.taps[list.starts[i] + t].offset / stride);
    return out;
}

std::vector<float> weights(const ContributionList& list, int32_t i)
{
    std::vector<float> out;
    for (int32_t t = 0; t < list.taps_per_dest; t++)
        out.push_back(list.taps[list.starts[i] + t].weight);
    return out;
}

struct WorkedList {
    const char* name;
    int32_t src_len, dst_len;
    ResizeFilter filter;
    int32_t dest;                      // destination examined
    std::vector<int32_t> positions;    // wrapped source samples of its taps
    std::vector<float> weights;        // empty: not pinned by hand
    float tolerance;
};

const WorkedList worked_lists[] = {
    // Candidates 2i-4 .. 2i+4; kernel zeros at -2, -1, 1, 2 drop four of them.
    {"512->256 lanczos4", 512, 256, L4, 10, {17, 19, 20, 21, 23},
     {-0.0872237f, 0.3251604f, 0.5241264f, 0.3251604f, -0.0872237f}, 2e-6f},
    // Destination 0 reaches across the wrap to the far end.
    {"512->256 lanczos4 wrap", 512, 256, L4, 0, {509, 511, 0, 1, 3}, {}, 0.0f},
    // center = int(100 * 0.5859375) = 58; candidates 56..60.
    {"300->512 lanczos4", 300, 512, L4, 100, {56, 57, 58, 59, 60}, {}, 0.0f},
    {"300->512 blackman_harris4", 300, 512, BH4, 100, {56, 57, 58, 59, 60},
     {0.2726f, 0.0021f, 0.4506f, 0.0021f, 0.2726f}, 1e-4f},
    {"700->1024 blackman_harris3", 700, 1024, BH3, 500, {339, 340, 341, 342, 343},
     {0.3317f, 0.00005f, 0.3364f, 0.00005f, 0.3317f}, 1e-4f},
    // Scale 1: Lanczos keeps only the centre, Blackman-Harris blurs.
    {"scale 1 lanczos4", 64, 64, L4, 5, {5}, {1.0f}, 0.0f},
    {"scale 1 lanczos3", 64, 64, L3, 0, {0}, {1.0f}, 0.0f},
    {"scale 1 blackman_harris4", 64, 64, BH4, 0, {62, 63, 0, 1, 2},
     {0.00004f, 0.1515f, 0.6968f, 0.1515f, 0.00004f}, 1e-4f},
    {"scale 1 blackman_harris3", 64, 64, BH3, 40, {38, 39, 40, 41, 42},
     {0.0455f, 0.0455f, 0.8179f, 0.0455f, 0.0455f}, 1e-4f},
    // A 1-sample axis: every candidate is the one sample.
    {"1->4 blackman_harris4", 1, 4, BH4, 3, {0, 0, 0}, {0.3333333f, 0.3333333f, 0.3333333f}, 1e-6f},
    {"1->4 lanczos4", 1, 4, L4, 2, {0}, {1.0f}, 0.0f},
    // Two samples halved: taps at -3, -1, 1, 3 all land on sample 1.
    {"2->1 lanczos4", 2, 1, L4, 0, {1, 1, 0, 1, 1}, {}, 0.0f},
};

TEST(ContributionList, WorkedLists)
{
    const int32_t stride = 16;
    for (const WorkedList& c : worked_lists) {
        test_arena_init();
        ContributionList list = build_contribution_list(test_arena(), c.src_len, c.dst_len, stride, c.filter);
        ASSERT_EQ(list.taps_per_dest, int32_t(c.positions.size())) << c.name;
        EXPECT_EQ(positions(list, c.dest, stride), c.positions) << c.name;
        std::vector<float> w = weights(list, c.dest);
        for (size_t t = 0; t < c.weights.size(); t++)
            EXPECT_NEAR(w[t], c.weights[t], c.tolerance) << c.name << " tap " << t;
        float sum = 0.0f;
        for (float x : w)
            sum += x;
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << c.name;
    }
}

TEST(ContributionList, DestinationsOfOneCenterShareTheirWeights)
{
    test_arena_init();
    ContributionList list = build_contribution_list(test_arena(), 300, 512, 16, L4);
    // 0.5859375 * 1 and * 0 share center 0; destinations 1 and 2 differ.
    EXPECT_EQ(weights(list, 0), weights(list, 1));
    for (int32_t i = 0; i < 512; i++)
        EXPECT_EQ(weights(list, i), weights(list, 0)) << i;
}

TEST(ContributionList, OffsetsAreStridedBytes)
{
    test_arena_init();
    const int32_t stride = 16 * 700;   // a vertical pass over 700-pixel rows
    ContributionList list = build_contribution_list(test_arena(), 40, 20, stride, L4);
    for (int32_t i = 0; i < 20; i++)
        for (int32_t t = 0; t < list.taps_per_dest; t++) {
            int32_t off = list.taps[list.starts[i] + t].offset;
            EXPECT_EQ(off % stride, 0);
            EXPECT_GE(off, 0);
            EXPECT_LT(off, 40 * stride);
        }
}

struct MendCase {
    const char* name;
    int32_t src_len, dst_len;
    ResizeFilter filter;
};

// Lists whose tap counts agree are exactly those of the plain algorithm;
// lists whose counts differ are the plain taps, each destination padded
// with zero weights at one of its own offsets to the largest count.
const MendCase mend_cases[] = {
    {"6827->2048 lanczos3", 6827, 2048, L3},
    {"6827->2048 blackman_harris3", 6827, 2048, BH3},
    {"16385->2048 lanczos4", 16385, 2048, L4},
    {"16385->2048 blackman_harris4", 16385, 2048, BH4},
    {"16385->16 lanczos4", 16385, 16, L4},   // thousands of candidates each
    {"512->256 lanczos4", 512, 256, L4},
    {"300->512 blackman_harris4", 300, 512, BH4},
    {"1500->2048 lanczos4", 1500, 2048, L4},
    {"2048->1024 lanczos3", 2048, 1024, L3},
};

TEST(ContributionList, MendedTapCountKeepsEveryPlainList)
{
    int uneven_seen = 0;
    for (const MendCase& c : mend_cases) {
        test_arena_init();
        PlainList plain = plain_list(c.src_len, c.dst_len, 16, c.filter);
        ContributionList list = build_contribution_list(test_arena(), c.src_len, c.dst_len, 16, c.filter);
        size_t largest = 0;
        bool uneven = false;
        for (const std::vector<Tap>& d : plain.dest) {
            uneven |= d.size() != plain.dest[0].size();
            largest = std::max(largest, d.size());
        }
        uneven_seen += uneven;
        ASSERT_EQ(list.taps_per_dest, int32_t(largest)) << c.name;
        for (int32_t i = 0; i < c.dst_len; i++) {
            const std::vector<Tap>& want = plain.dest[size_t(i)];
            ASSERT_EQ(list.starts[i], i * list.taps_per_dest) << c.name << " dest " << i;
            const Tap* got = list.taps + list.starts[i];
            for (size_t t = 0; t < want.size(); t++)
                ASSERT_TRUE(same_tap(got[t], want[t])) << c.name << " dest " << i << " tap " << t;
            for (size_t t = want.size(); t < largest; t++) {
                EXPECT_EQ(got[t].weight, 0.0f) << c.name << " dest " << i;
                bool own = false;
                for (const Tap& w : want)
                    own |= w.offset == got[t].offset;
                EXPECT_TRUE(own) << c.name << " dest " << i << " pads outside its own taps";
            }
        }
    }
    // The long axes really do produce uneven plain lists, so the padding
    // above is exercised and not just the even path.
    EXPECT_GE(uneven_seen, 2);
}

TEST(ContributionList, The6827AxisFirstLosesACandidateAt1228)
{
    // Where the unmended algorithm gave up; further along, both ends can
    // round inward and a destination keeps only 11.
    PlainList plain = plain_list(6827, 2048, 16, L3);
    int32_t first_short = -1;
    for (int32_t i = 0; i < 2048 && first_short < 0; i++)
        if (plain.dest[size_t(i)].size() != 13u)
            first_short = i;
    EXPECT_EQ(first_short, 1228);
    EXPECT_EQ(plain.dest[1228].size(), 12u);

    test_arena_init();
    ContributionList list = build_contribution_list(test_arena(), 6827, 2048, 16, L3);
    EXPECT_EQ(list.taps_per_dest, 13);
}

TEST(ContributionList, ImpossibleTableReachesTheArenaMessage)
{
    // scale 2^24 / 1 at radius 4: the taps table alone is about 1 GiB.
    EXPECT_EXIT(
        {
            test_arena_init();
            build_contribution_list(test_arena(), 1 << 24, 1, 16, L4);
        },
        ::testing::ExitedWithCode(FATAL_EXIT_STATUS), "Couldn't allocate");
}

// The item's memory is sized ahead from contribution_list_bytes; a list
// that took more would hit the arena's fatal end inside a block sized for it.
TEST(ContributionList, BytesAheadMatchWhatTheBuildTakes)
{
    struct Case {
        int32_t src, dst;
        ResizeFilter f;
    } cases[] = {{8192, 2048, L4}, {8192, 1024, L3}, {6827, 2048, L3}, {300, 512, BH4},
                 {3, 1, BH3},      {1, 4096, L4},    {5000, 1, L4},     {2, 1, L4}};
    // The same bytes in both geometries.
    for (ResizeGeometry g : {ResizeGeometry::Classic, ResizeGeometry::Centred})
    for (Case c : cases) {
        test_arena_init();
        c.f.geometry = g;
        ContributionList list = build_contribution_list(test_arena(), c.src, c.dst, 16, c.f);
        int64_t ahead = contribution_list_bytes(c.src, c.dst, c.f.radius);
        EXPECT_EQ(int64_t(test_arena()->kept_used) + test_arena()->work_used, ahead)
            << c.src << " -> " << c.dst;
        // What the built list reaches, from its own fields, lies inside the
        // bytes counted ahead: a table sized short would pass the count above
        // (both sides ask for it alike) and spill past it.
        const uint8_t* first = test_arena()->base;
        const uint8_t* end = first + ahead;
        auto inside = [&](const void* table, int64_t bytes) {
            const uint8_t* p = static_cast<const uint8_t*>(table);
            return p >= first && p + bytes <= end;
        };
        EXPECT_TRUE(inside(list.starts, int64_t(c.dst) * 4)) << c.src << " -> " << c.dst;
        EXPECT_TRUE(inside(list.taps, int64_t(c.dst) * list.taps_per_dest * TAP_BYTES)) << c.src << " -> " << c.dst;
        if (g == ResizeGeometry::Centred) {
            EXPECT_TRUE(inside(list.window, int64_t(c.dst) * list.window_per_dest * 4)) << c.src << " -> " << c.dst;
        }
    }
}

// Both geometries written out again in double precision from their
// definitions, sharing no code with the builder: the weight each source
// position gets from destination i, with wrapped or clamped edges.
// Float rounding may fairly tip a few choices the other way (a candidate at
// exactly the kernel's reach, the classic integer centre of i * scale, the
// classic candidate span when half of it is whole); `edge` says one came
// up, and `variant` picks the other reading, bit by bit.
struct Reference {
    std::vector<double> weight;   // by source position
    bool edge;
};

double ref_sinc(double t)
{
    return t == 0.0 ? 1.0 : std::sin(t) / t;
}

double ref_kernel(int family, double radius, double x)
{
    const double pi = 3.14159265358979323846;
    if (family == 0) {   // Lanczos
        double a = std::fabs(x);
        if (a >= radius)
            return 0.0;
        double v = ref_sinc(a * pi) * ref_sinc(a / radius * pi);
        return std::fabs(v) < 1.25e-5 ? 0.0 : v;
    }
    double t = (x / radius + 0.5) * 2.0 * pi;   // Blackman-Harris
    return 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
}

int64_t ref_position(int64_t j, int32_t src_len, EdgeMode edges)
{
    if (edges == EdgeMode::Clamp)
        return std::clamp<int64_t>(j, 0, src_len - 1);
    return ((j % src_len) + src_len) % src_len;
}

bool near_whole(double v)
{
    return std::fabs(v - std::round(v)) < 1e-5 * std::max(1.0, std::fabs(v));
}

Reference reference_weights(int32_t src_len, int32_t dst_len, int32_t i, int family, double radius,
                            ResizeGeometry geometry, EdgeMode edges, int variant)
{
    Reference r{std::vector<double>(size_t(src_len), 0.0), false};
    double scale = double(src_len) / double(dst_len);
    std::vector<int64_t> js;
    std::vector<double> k;
    double sum = 0.0;
    if (geometry == ResizeGeometry::Classic) {
        // Centre on the integer sample int(i * scale); candidates up to
        // ceil(scale * radius / 2) either side, the kernel read wherever
        // they fall.
        double exact = double(i) * scale;
        r.edge |= i > 0 && near_whole(exact);
        double center = (variant & 2) ? std::round(exact) - 1.0 : std::floor(exact + 1e-9);
        double half = scale * radius / 2.0;
        r.edge |= near_whole(half);
        int64_t reach = (variant & 4) ? int64_t(std::round(half)) + 1 : int64_t(std::ceil(half - 1e-9));
        // centre +- half rounded to float can lose the outermost candidate
        // at either end once half's fraction is below the centre's last place.
        bool lossy = std::fabs(half - std::round(half)) < (center + half) * 2.4e-7;
        r.edge |= lossy;
        int64_t first = -reach + ((variant & 8) && lossy ? 1 : 0);
        int64_t last = reach - ((variant & 16) && lossy ? 1 : 0);
        for (int64_t d = first; d <= last; d++) {
            js.push_back(int64_t(center) + d);
            k.push_back(ref_kernel(family, radius, double(d) / scale) / scale);
            sum += k.back();
        }
    } else {
        // Centre at (i + 0.5) * scale - 0.5, the kernel never narrower
        // than a source sample, a Lanczos read over its whole support and
        // a Blackman-Harris over half of it.
        double fscale = scale > 1.0 ? scale : 1.0;
        double reach = family == 0 ? radius : radius / 2.0;
        double center = (i + 0.5) * scale - 0.5;
        int64_t lo = int64_t(std::floor(center - fscale * reach)) - 1;
        int64_t hi = int64_t(std::ceil(center + fscale * reach)) + 1;
        for (int64_t j = lo; j <= hi; j++) {
            double x = (double(j) - center) / fscale;
            bool near_edge = std::fabs(std::fabs(x) - reach) < 1e-5;
            r.edge |= near_edge;
            bool inside = near_edge ? (variant & 1) == 0 : std::fabs(x) <= reach;
            js.push_back(j);
            k.push_back(inside ? ref_kernel(family, radius, x) / fscale : 0.0);
            sum += k.back();
        }
    }
    for (size_t t = 0; t < js.size(); t++)
        r.weight[size_t(ref_position(js[t], src_len, edges))] += k[t] / sum;
    return r;
}

struct ReferenceFilter {
    const char* name;
    ResizeFilter filter;
    int family;
};

const ReferenceFilter centred_filters[] = {
    {"lanczos4", {lanczos4, 4.0f}, 0},
    {"lanczos3", {lanczos3, 3.0f}, 0},
    {"blackman_harris4", {blackman_harris4, 4.0f}, 1},
    {"blackman_harris3", {blackman_harris3, 3.0f}, 1},
};

// Up and down, dyadic and not, 1- and 2-sample axes, scale 1, and long
// axes whose centres carry few fraction bits; every list wraps (or clamps)
// at both ends.
const Lengths reference_sizes[] = {
    {300, 512}, {1500, 2048}, {2048, 1024}, {1500, 1024}, {48, 64},  {37, 61},
    {61, 23},   {97, 13},     {1, 4},       {1, 1},       {2, 1},    {2, 5},
    {3, 1},     {5, 8},       {64, 64},     {6827, 2048}, {700, 1024}, {3000, 2048},
};

// Every destination's summed weights per source position against the
// reference, in one geometry and edge mode.
void expect_lists_match_reference(ResizeGeometry geometry, EdgeMode edges)
{
    const int32_t stride = 16;
    for (const ReferenceFilter& rf : centred_filters)
        for (Lengths z : reference_sizes) {
            ResizeFilter f = rf.filter;
            f.geometry = geometry;
            f.edges = edges;
            test_arena_init();
            ContributionList list = build_contribution_list(test_arena(), z.src, z.dst, stride, f);
            std::string name = std::string(rf.name) + " " + std::to_string(z.src) + "->" + std::to_string(z.dst) +
                               (edges == EdgeMode::Clamp ? " clamp" : " wrap");
            float fscale = std::max(float(z.src) / float(z.dst), 1.0f);
            int64_t span = int64_t(std::ceil(2.0f * fscale * kernel_reach(f)));
            if (geometry == ResizeGeometry::Centred) {
                ASSERT_LE(list.taps_per_dest, span + 2) << name;
            }
            for (int32_t i = 0; i < z.dst; i++) {
                std::vector<double> got(size_t(z.src), 0.0);
                for (int32_t t = 0; t < list.taps_per_dest; t++) {
                    Tap tap = list.taps[list.starts[i] + t];
                    ASSERT_EQ(tap.offset % stride, 0);
                    got[size_t(tap.offset / stride)] += tap.weight;
                }
                // Float rounding of the centre moves every argument by up
                // to half its last place.
                double tolerance = 4e-6 + 0.5 * std::fabs(double(i) * z.src / z.dst) * 1.2e-7;
                auto matches = [&](const Reference& r) {
                    for (int32_t j = 0; j < z.src; j++)
                        if (std::fabs(got[size_t(j)] - r.weight[size_t(j)]) > tolerance)
                            return false;
                    return true;
                };
                Reference first = reference_weights(z.src, z.dst, i, rf.family, f.radius, geometry, edges, 0);
                bool ok = matches(first);
                for (int variant = 1; variant < 32 && !ok && first.edge; variant++)
                    ok = matches(reference_weights(z.src, z.dst, i, rf.family, f.radius, geometry, edges, variant));
                ASSERT_TRUE(ok) << name << " dest " << i;
            }
        }
}

TEST(ContributionList, CentredListsMatchADoublePrecisionReference)
{
    expect_lists_match_reference(ResizeGeometry::Centred, EdgeMode::Wrap);
    expect_lists_match_reference(ResizeGeometry::Centred, EdgeMode::Clamp);
}

TEST(ContributionList, ClassicClampedListsMatchADoublePrecisionReference)
{
    expect_lists_match_reference(ResizeGeometry::Classic, EdgeMode::Clamp);
    expect_lists_match_reference(ResizeGeometry::Classic, EdgeMode::Wrap);
}

// The clamp window of destination i from its definition, in double: the
// source samples from min(floor(c), ceil(c - scale / 2)) to
// max(floor(c) + 1, floor(c + scale / 2)), as a set of positions. Where
// float rounding may tip a floor or ceiling, `sure` holds what every
// reading takes and `possible` what any may.
struct ReferenceWindow {
    std::vector<bool> sure, possible;
};

ReferenceWindow reference_window(int32_t src_len, int32_t dst_len, int32_t i, EdgeMode edges)
{
    ReferenceWindow w{std::vector<bool>(size_t(src_len), false), std::vector<bool>(size_t(src_len), false)};
    double scale = double(src_len) / double(dst_len);
    double c = (i + 0.5) * scale - 0.5;
    const double e = 1e-5 * std::max(1.0, std::fabs(c) + scale);
    auto range = [&](double d) {   // d = -e: the widest reading, +e: the narrowest
        int64_t lo = std::min(int64_t(std::floor(c + d)), int64_t(std::ceil(c - scale / 2.0 + d)));
        int64_t hi = std::max(int64_t(std::floor(c - d)) + 1, int64_t(std::floor(c + scale / 2.0 - d)));
        return std::pair<int64_t, int64_t>(lo, hi);
    };
    auto [wide_lo, wide_hi] = range(-e);
    auto [narrow_lo, narrow_hi] = range(e);
    for (int64_t j = wide_lo; j <= wide_hi; j++)
        w.possible[size_t(ref_position(j, src_len, edges))] = true;
    for (int64_t j = narrow_lo; j <= narrow_hi; j++)
        w.sure[size_t(ref_position(j, src_len, edges))] = true;
    return w;
}

TEST(ContributionList, ClampWindowsMatchADoublePrecisionReference)
{
    const int32_t stride = 48;   // a row of three pixels
    for (EdgeMode edges : {EdgeMode::Wrap, EdgeMode::Clamp})
        for (const ReferenceFilter& rf : centred_filters)
            for (Lengths z : reference_sizes) {
                ResizeFilter f = rf.filter;
                f.edges = edges;
                test_arena_init();
                ContributionList list = build_contribution_list(test_arena(), z.src, z.dst, stride, f);
                std::string name = std::string(rf.name) + " " + std::to_string(z.src) + "->" +
                                   std::to_string(z.dst) + (edges == EdgeMode::Clamp ? " clamp" : " wrap");
                ASSERT_GE(list.window_per_dest, 2) << name;
                for (int32_t i = 0; i < z.dst; i++) {
                    ReferenceWindow want = reference_window(z.src, z.dst, i, edges);
                    std::vector<bool> got(size_t(z.src), false);
                    for (int32_t k = 0; k < list.window_per_dest; k++) {
                        int32_t off = list.window[int64_t(i) * list.window_per_dest + k];
                        ASSERT_EQ(off % stride, 0) << name;
                        ASSERT_LT(off / stride, z.src) << name;
                        got[size_t(off / stride)] = true;
                    }
                    for (int32_t j = 0; j < z.src; j++) {
                        ASSERT_TRUE(!want.sure[size_t(j)] || got[size_t(j)]) << name << " dest " << i << " misses " << j;
                        ASSERT_TRUE(want.possible[size_t(j)] || !got[size_t(j)]) << name << " dest " << i << " takes " << j;
                    }
                }
            }
    // The classic geometry has no clamp.
    test_arena_init();
    ContributionList classic = build_contribution_list(test_arena(), 300, 512, 16,
                                                       ResizeFilter{lanczos4, 4.0f, ResizeGeometry::Classic});
    EXPECT_EQ(classic.window_per_dest, 0);
}

TEST(ContributionList, RecordedPeriodHoldsBitForBit)
{
    // Reductions by powers of two share one set of weights; other lists
    // repeat once the centre's phase comes round (48 -> 64: every 4).
    struct Case {
        int32_t src, dst, period;
    };
    const Case cases[] = {{2048, 1024, 1}, {4096, 1024, 1}, {96, 64, 2}, {48, 64, 4},
                          {40, 64, 8},     {300, 512, 128}, {37, 61, 61}};
    for (const ReferenceFilter& f : centred_filters)
        for (const Case& c : cases) {
            test_arena_init();
            ContributionList list = build_contribution_list(test_arena(), c.src, c.dst, 16, f.filter);
            ASSERT_EQ(list.period, c.period) << f.name << " " << c.src << "->" << c.dst;
            for (int32_t i = c.period; i < c.dst; i++)
                for (int32_t t = 0; t < list.taps_per_dest; t++) {
                    float a = list.taps[list.starts[i] + t].weight;
                    float b = list.taps[list.starts[i - c.period] + t].weight;
                    ASSERT_EQ(std::memcmp(&a, &b, 4), 0) << f.name << " " << c.src << "->" << c.dst << " dest " << i;
                }
        }
}

TEST(ContributionList, CentredLanczosReadsItsWholeSupport)
{
    // An enlargement meets a Lanczos kernel over its whole support, at a
    // phase of its own: 48 -> 64 puts destination 1 at source 0.625, so its
    // taps are sources -3 (wrapped to 45) to 4, and it takes most from 1.
    // Blackman-Harris stops at half its radius: sources -1 to 2.
    test_arena_init();
    ContributionList list = build_contribution_list(test_arena(), 48, 64, 16, ResizeFilter{lanczos4, 4.0f});
    EXPECT_EQ(list.taps_per_dest, 8);
    EXPECT_EQ(positions(list, 1, 16), (std::vector<int32_t>{45, 46, 47, 0, 1, 2, 3, 4}));
    std::vector<float> w = weights(list, 1);
    EXPECT_LT(w[2], 0.0f);
    EXPECT_GT(w[4], w[3]);
    EXPECT_LT(w[5], 0.0f);
    EXPECT_GT(w[6], 0.0f);   // the second lobe, beyond half the radius

    test_arena_init();
    ContributionList bh = build_contribution_list(test_arena(), 48, 64, 16, ResizeFilter{blackman_harris4, 4.0f});
    EXPECT_EQ(positions(bh, 1, 16), (std::vector<int32_t>{47, 0, 1, 2}));
}

TEST(ContributionList, BlackmanHarrisWeightsFallWithDistance)
{
    // No weight below 0, and none larger for a tap farther from the
    // centre: along a destination's taps (in source order) the weights
    // rise to one peak and then fall. Zero-weight padding comes last.
    const Lengths sizes[] = {{300, 512}, {700, 1024}, {1500, 2048}, {2048, 1024},
                             {1500, 1024}, {37, 61},  {61, 23},     {1, 4}};
    const ResizeFilter bh[] = {{blackman_harris4, 4.0f}, {blackman_harris3, 3.0f}};
    for (const ResizeFilter& f : bh)
        for (Lengths z : sizes) {
            test_arena_init();
            ContributionList list = build_contribution_list(test_arena(), z.src, z.dst, 16, f);
            for (int32_t i = 0; i < z.dst; i++) {
                std::vector<float> w = weights(list, i);
                while (!w.empty() && w.back() == 0.0f)
                    w.pop_back();
                size_t peak = size_t(std::max_element(w.begin(), w.end()) - w.begin());
                for (size_t t = 0; t < w.size(); t++) {
                    ASSERT_GE(w[t], 0.0f) << z.src << "->" << z.dst << " dest " << i;
                    if (t < peak) {
                        ASSERT_LE(w[t], w[t + 1]) << z.src << "->" << z.dst << " dest " << i << " tap " << t;
                    }
                    if (t > peak) {
                        ASSERT_LE(w[t], w[t - 1]) << z.src << "->" << z.dst << " dest " << i << " tap " << t;
                    }
                }
            }
        }
}

} // namespace
