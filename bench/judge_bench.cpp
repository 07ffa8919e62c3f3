// What judging a texture from its pixels costs beside resizing it: the
// normal-map test and the seam judge of both axes (what `--data=auto
// --edges=auto` adds to an item) against the streamed resize of the same
// image to its power-of-two target, measured in the same run. "x_resize"
// is the checks' time as a share of the resize's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "jobs/data_textures.h"
#include "memory/arena.h"
#include "resample/convert.h"
#include "resample/kernels.h"
#include "resample/seams.h"
#include "resample/stream.h"

namespace {

StageArena g_arena;
const ResizeFilter L4{lanczos4, 4.0f};

struct Size {
    const char* name;
    int32_t sw, sh, tw, th;
};
const Size sizes[] = {
    {"300x200", 300, 200, 512, 256},
    {"1000x700", 1000, 700, 1024, 1024},
    {"2500x1200", 2500, 1200, 2048, 1024},
};

// Colour: noise, which the normal-map test's first pass turns down. A
// normal map: vectors tilted a little at random, which it reads through.
std::vector<uint8_t> texture(int32_t w, int32_t h, bool normals)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(size_t(w) * h * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        for (int c = 0; c < 4; c++)
            bytes[i + size_t(c)] = uint8_t(rng() >> 24);
        if (normals) {
            bytes[i] = uint8_t(96 + bytes[i] / 4);
            bytes[i + 1] = uint8_t(96 + bytes[i + 1] / 4);
            bytes[i + 2] = 250;
        }
    }
    return bytes;
}

void checks(Image d, const Size& s)
{
    benchmark::DoNotOptimize(normal_map_pixels(d));
    benchmark::DoNotOptimize(seam_edge_mode(d, SeamAxis::Horizontal, seam_reach(s.sw, s.tw, L4)));
    benchmark::DoNotOptimize(seam_edge_mode(d, SeamAxis::Vertical, seam_reach(s.sh, s.th, L4)));
}

// Seconds of one streamed resize (colour), the fastest of five.
double resize_seconds(Image d, const Size& s, std::vector<uint8_t>* out)
{
    double best = 1e30;
    for (int k = 0; k < 5; k++) {
        arena_reset(&g_arena);
        StreamPlan plan = plan_stream(s.sw, s.sh, s.tw, s.th, L4);
        if (!arena_reserve_item(&g_arena, stream_stage_bytes(&plan)))
            return 0.0;
        auto t0 = std::chrono::steady_clock::now();
        StreamStages stages = stream_stages(&g_arena, &plan);
        Image b{out->data(), s.tw, s.th, 4};
        stream_run(&stages, d, b, bytes_to_floats_of(PixelData::Colour), floats_to_bytes_of(PixelData::Colour));
        auto t1 = std::chrono::steady_clock::now();
        arena_release_item(&g_arena);
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void bench_checks(benchmark::State& state, Size s, bool normals)
{
    std::vector<uint8_t> bytes = texture(s.sw, s.sh, normals), out(size_t(s.tw) * s.th * 4);
    Image d{bytes.data(), s.sw, s.sh, 4};
    double resize = resize_seconds(d, s, &out);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        checks(d, s);
    double loop = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["resize_ms"] = resize * 1e3;
    state.counters["x_resize"] = state.iterations() ? loop / double(state.iterations()) / resize : 0.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!arena_init(&g_arena))
        return 1;
    std::vector<std::string> names;
    names.reserve(2 * std::size(sizes));
    for (const Size& s : sizes)
        for (bool normals : {false, true}) {
            names.push_back(std::string("pixel_checks/") + (normals ? "normals/" : "colour/") + s.name);
            benchmark::RegisterBenchmark(names.back().c_str(),
                                         [s, normals](benchmark::State& st) { bench_checks(st, s, normals); })
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
