// Micro-benchmarks of the resampling passes and the pixel conversions at
// the sizes the tool meets, vector form beside the plain loop. Each case
// also measures, in the same run, a single-thread copy of as many bytes as
// the case reads and writes (source once, destination once), and reports
// its time as a multiple of that copy ("x_copy") next to bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include <x86intrin.h>

#include "memory/arena.h"
#include "resample/contributions.h"
#include "resample/convert.h"
#include "resample/kernels.h"
#include "resample/passes.h"

namespace {

using Pass = void (*)(StageArena*, FloatImage, FloatImage, ResizeFilter);

struct NamedFilter {
    const char* name;
    ResizeFilter filter;
};

const NamedFilter L4{"lanczos4", {lanczos4, 4.0f}};
const NamedFilter all_filters[] = {
    L4,
    {"lanczos3", {lanczos3, 3.0f}},
    {"blackman_harris4", {blackman_harris4, 4.0f}},
    {"blackman_harris3", {blackman_harris3, 3.0f}},
};
// The classic geometry beside the default one, for comparison.
const NamedFilter CLASSIC_L4{"classic_lanczos4", {lanczos4, 4.0f, ResizeGeometry::Classic}};

// The benchmarks' one stage arena, reserved in main.
StageArena g_bench_arena;

// Copy buffers live outside the arena, which holds the images.
uint8_t* copy_from;
uint8_t* copy_to;
int64_t copy_capacity;

void reserve_copy_buffers(int64_t bytes)
{
    if (bytes <= copy_capacity)
        return;
    std::free(copy_from);
    std::free(copy_to);
    copy_capacity = (bytes + 4095) & ~int64_t(4095);
    copy_from = static_cast<uint8_t*>(std::aligned_alloc(4096, size_t(copy_capacity)));
    copy_to = static_cast<uint8_t*>(std::aligned_alloc(4096, size_t(copy_capacity)));
    std::memset(copy_from, 1, size_t(copy_capacity));
    std::memset(copy_to, 2, size_t(copy_capacity));
}

// Median seconds of a plain memcpy of `bytes` (so 2 x bytes moved).
double copy_seconds(int64_t bytes)
{
    reserve_copy_buffers(bytes);
    double times[7];
    for (double& t : times) {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(copy_to, copy_from, size_t(bytes));
        benchmark::ClobberMemory();
        t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::sort(times, times + 7);
    return times[3];
}

// Counters shared by every case: bytes moved per second, the copy bound
// measured right after the timed loop, the ratio to it, and time per pixel
// (destination pixels; in TSC ticks too, a stand-in for cycles).
struct Timing {
    double seconds;
    uint64_t ticks;
};

// Both ends emptied and the kept one current, whatever the case before
// left: each case's resets assume where its buffers and lists lie, and a
// list that went to the other end would pile up there until the arena ran
// out (a pass leaves the work end current).
void empty_arena()
{
    arena_reset(&g_bench_arena);
    if (g_bench_arena.current != ArenaEnd::Kept)
        arena_swap(&g_bench_arena);
}

template <typename Body>
Timing timed_loop(benchmark::State& state, Body body)
{
    Timing t{0.0, 0};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        uint64_t tick = __rdtsc();
        body();
        benchmark::ClobberMemory();
        t.ticks += __rdtsc() - tick;
        t.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return t;
}

void report(benchmark::State& state, Timing t, int64_t moved, int64_t pixels)
{
    double iterations = double(state.iterations());
    double per_iteration = t.seconds / iterations;
    double copy = copy_seconds(moved / 2);
    state.SetBytesProcessed(int64_t(state.iterations()) * moved);
    state.counters["copy_GBps"] = double(moved) / copy * 1e-9;
    state.counters["x_copy"] = per_iteration / copy;
    state.counters["ns_px"] = per_iteration * 1e9 / double(pixels);
    state.counters["tsc_px"] = double(t.ticks) / iterations / double(pixels);
}

FloatImage arena_floats(int32_t width, int32_t height)
{
    return FloatImage{static_cast<float*>(arena_alloc(&g_bench_arena, int64_t(width) * height * 16)), width, height};
}

// Premultiplied squared floats from random bytes, as the tool feeds them.
// Random bytes converted; `opaque`: alpha 255 everywhere, as most of the
// benchmark pack's textures are.
void fill_source(FloatImage img, bool opaque = false)
{
    Image bytes{static_cast<uint8_t*>(std::malloc(size_t(img.width) * img.height * 4)), img.width,
                img.height, 4};
    std::mt19937 rng(1);
    for (int64_t i = 0; i < int64_t(img.width) * img.height * 4; i++)
        bytes.pixels[i] = opaque && i % 4 == 3 ? 255 : uint8_t(rng());
    bytes_to_linear(bytes, img);
    std::free(bytes.pixels);
}

void run_pass(benchmark::State& state, Pass pass, ResizeFilter filter, int32_t sw, int32_t sh,
              int32_t dw, int32_t dh)
{
    empty_arena();
    FloatImage src = arena_floats(sw, sh);
    fill_source(src);
    arena_swap(&g_bench_arena);
    FloatImage dst = arena_floats(dw, dh);
    int64_t dst_end = g_bench_arena.work_used;
    Timing t = timed_loop(state, [&] {
        g_bench_arena.work_used = dst_end;   // drop the previous iteration's list
        pass(&g_bench_arena, dst, src, filter);
    });
    report(state, t, int64_t(sw) * sh * 16 + int64_t(dw) * dh * 16, int64_t(dw) * dh);
}

// The opaque form of a pass (convert.h): the source as the tool makes it
// from opaque bytes, three floats a pixel in four-channel rows; the bytes
// moved are the colour's.
void run_opaque_pass(benchmark::State& state, Pass pass, ResizeFilter filter, int32_t sw, int32_t sh,
                     int32_t dw, int32_t dh)
{
    empty_arena();
    FloatImage src = arena_floats(sw, sh);
    Image bytes{static_cast<uint8_t*>(std::malloc(size_t(sw) * sh * 4)), sw, sh, 4};
    std::mt19937 rng(1);
    for (int64_t i = 0; i < int64_t(sw) * sh * 4; i++)
        bytes.pixels[i] = i % 4 == 3 ? 255 : uint8_t(rng());
    bytes_to_linear_opaque(bytes, src);
    std::free(bytes.pixels);
    arena_swap(&g_bench_arena);
    FloatImage dst = arena_floats(dw, dh);
    int64_t dst_end = g_bench_arena.work_used;
    Timing t = timed_loop(state, [&] {
        g_bench_arena.work_used = dst_end;
        pass(&g_bench_arena, dst, src, filter);
    });
    report(state, t, int64_t(sw) * sh * 12 + int64_t(dw) * dh * 12, int64_t(dw) * dh);
}

template <typename Convert>
void run_to_linear(benchmark::State& state, Convert convert, int32_t w, int32_t h)
{
    empty_arena();
    Image src{static_cast<uint8_t*>(arena_alloc(&g_bench_arena, int64_t(w) * h * 4)), w, h, 4};
    std::mt19937 rng(2);
    for (int64_t i = 0; i < int64_t(w) * h * 4; i++)
        src.pixels[i] = uint8_t(rng());
    FloatImage dst = arena_floats(w, h);
    Timing t = timed_loop(state, [&] { convert(src, dst); });
    report(state, t, int64_t(w) * h * 20, int64_t(w) * h);
}

template <typename Convert>
void run_to_bytes(benchmark::State& state, Convert convert, int32_t w, int32_t h, bool opaque)
{
    empty_arena();
    FloatImage src = arena_floats(w, h);
    fill_source(src, opaque);
    Image dst{static_cast<uint8_t*>(arena_alloc(&g_bench_arena, int64_t(w) * h * 4)), w, h, 4};
    Timing t = timed_loop(state, [&] { convert(src, dst); });
    report(state, t, int64_t(w) * h * 20, int64_t(w) * h);
}

// One list on its own: what a pass pays before its first pixel.
void run_list(benchmark::State& state, ResizeFilter filter, int32_t src_len, int32_t dst_len)
{
    empty_arena();
    int64_t bottom = g_bench_arena.kept_used, top = g_bench_arena.work_used;
    Timing t = timed_loop(state, [&] {
        g_bench_arena.kept_used = bottom;   // drop the previous iteration's list
        g_bench_arena.work_used = top;
        benchmark::DoNotOptimize(build_contribution_list(&g_bench_arena, src_len, dst_len, 16, filter));
    });
    state.counters["us"] = t.seconds / double(state.iterations()) * 1e6;
    state.counters["ns_dest"] = t.seconds / double(state.iterations()) * 1e9 / double(dst_len);
}

template <PassPath P>
void horizontal_on(StageArena* arena, FloatImage dst, FloatImage src, ResizeFilter filter)
{
    resample_horizontal_on(P, arena, dst, src, filter);
}

template <PassPath P>
void vertical_on(StageArena* arena, FloatImage dst, FloatImage src, ResizeFilter filter)
{
    resample_vertical_on(P, arena, dst, src, filter);
}

template <PassPath P>
void horizontal_opaque_on(StageArena* arena, FloatImage dst, FloatImage src, ResizeFilter filter)
{
    resample_horizontal_opaque_on(P, arena, dst, src, filter);
}

template <PassPath P>
void vertical_opaque_on(StageArena* arena, FloatImage dst, FloatImage src, ResizeFilter filter)
{
    resample_vertical_opaque_on(P, arena, dst, src, filter);
}

// The tool's pick, each vector path forced, and the plain loop.
struct NamedPass {
    const char* suffix;
    Pass pass;
    bool forced;
};
const NamedPass horizontal_passes[] = {
    {"/", resample_horizontal, false},
    {"_sse2/", horizontal_on<PassPath::Sse2>, true},
    {"_avx/", horizontal_on<PassPath::Avx>, true},
    {"_scalar/", resample_horizontal_scalar, false},
};
const NamedPass vertical_passes[] = {
    {"/", resample_vertical, false},
    {"_sse2/", vertical_on<PassPath::Sse2>, true},
    {"_avx/", vertical_on<PassPath::Avx>, true},
    {"_scalar/", resample_vertical_scalar, false},
};

struct PassCase {
    const char* name;
    bool horizontal;
    int32_t sw, sh, dw, dh;
    bool every_filter;
};

// The horizontal pass changes the width at the source height; the vertical
// pass then changes the height at the new width.
// The enlargements 300 -> 512 and 1500 -> 2048 and the reductions
// 2048 -> 1024 and 1500 -> 1024 come along each axis.
const PassCase pass_cases[] = {
    {"2048x2048->2048x1024", false, 2048, 2048, 2048, 1024, false},
    {"2048x1024->1024x1024", true, 2048, 1024, 1024, 1024, false},
    {"1500x1500->2048x1024", true, 1500, 1500, 2048, 1500, true},
    {"1500x1500->2048x1024", false, 2048, 1500, 2048, 1024, true},
    {"1500x1000->1024x1024", true, 1500, 1000, 1024, 1000, false},
    {"1024x1500->1024x2048", false, 1024, 1500, 1024, 2048, false},
    {"300x200->512x256", true, 300, 200, 512, 200, false},
    {"300x200->512x256", false, 512, 200, 512, 256, false},
    {"200x300->256x512", false, 256, 300, 256, 512, false},
    {"1000x600->1024x1024", true, 1000, 600, 1024, 600, false},
    {"1000x600->1024x1024", false, 1024, 600, 1024, 1024, false},
};

void register_all()
{
    static std::vector<std::string> names;   // RegisterBenchmark keeps the pointer
    names.reserve(256);
    for (const PassCase& c : pass_cases) {
        const char* axis = c.horizontal ? "horizontal" : "vertical";
        std::vector<NamedFilter> filters(std::begin(all_filters), std::end(all_filters));
        filters.push_back(CLASSIC_L4);
        for (const NamedFilter& f : filters) {
            if (!c.every_filter && f.filter.kernel != L4.filter.kernel)
                continue;
            for (const NamedPass& np : c.horizontal ? horizontal_passes : vertical_passes) {
                // Each vector path on its own only where the choice between
                // them is made: the default geometry's Lanczos 4.
                if (np.forced && (f.filter.kernel != L4.filter.kernel || f.filter.geometry != ResizeGeometry::Centred))
                    continue;
                Pass pass = np.pass;
                names.push_back(std::string(axis) + np.suffix + c.name + "/" + f.name);
                PassCase pc = c;
                ResizeFilter filter = f.filter;
                benchmark::RegisterBenchmark(names.back().c_str(), [=](benchmark::State& s) {
                    run_pass(s, pass, filter, pc.sw, pc.sh, pc.dw, pc.dh);
                })->UseRealTime()->Unit(benchmark::kMillisecond);
            }
        }
        // An opaque image's three channels, beside the four-channel cases
        // above: every centred filter on the widest path, Lanczos 4 on
        // SSE2 too.
        for (const NamedFilter& f : all_filters) {
            if (!c.every_filter && f.filter.kernel != L4.filter.kernel)
                continue;
            const struct {
                const char* suffix;
                Pass pass;
            } opaque_passes[] = {
                {"_opaque/", c.horizontal ? horizontal_opaque_on<PassPath::Avx> : vertical_opaque_on<PassPath::Avx>},
                {"_opaque_sse2/", c.horizontal ? horizontal_opaque_on<PassPath::Sse2> : vertical_opaque_on<PassPath::Sse2>},
            };
            for (const auto& op : opaque_passes) {
                if (std::string(op.suffix) != "_opaque/" && f.filter.kernel != L4.filter.kernel)
                    continue;
                names.push_back(std::string(axis) + op.suffix + c.name + "/" + f.name);
                Pass pass = op.pass;
                PassCase pc = c;
                ResizeFilter filter = f.filter;
                benchmark::RegisterBenchmark(names.back().c_str(), [=](benchmark::State& s) {
                    run_opaque_pass(s, pass, filter, pc.sw, pc.sh, pc.dw, pc.dh);
                })->UseRealTime()->Unit(benchmark::kMillisecond);
            }
        }
    }
    const int32_t list_cases[][2] = {{300, 512}, {1500, 2048}, {2048, 1024}, {1500, 1024}};
    for (const int32_t* c : list_cases)
        for (const NamedFilter& f : {L4, all_filters[2], CLASSIC_L4}) {
            names.push_back("contribution_list/" + std::to_string(c[0]) + "->" + std::to_string(c[1]) + "/" + f.name);
            ResizeFilter filter = f.filter;
            int32_t src_len = c[0], dst_len = c[1];
            benchmark::RegisterBenchmark(names.back().c_str(), [=](benchmark::State& s) {
                run_list(s, filter, src_len, dst_len);
            })->UseRealTime()->Unit(benchmark::kMicrosecond);
        }
    struct Size {
        const char* name;
        int32_t w, h;
    };
    const Size sizes[] = {{"2048x1024", 2048, 1024}, {"1500x1500", 1500, 1500}, {"300x200", 300, 200}};
    for (const Size& z : sizes) {
        // Every lane width the conversions have; one the processor lacks
        // runs the best it has.
        const struct {
            const char* name;
            PassPath path;
        } paths[] = {{"", convert_best_path()}, {"_scalar", PassPath::Scalar}, {"_sse2", PassPath::Sse2}, {"_avx", PassPath::Avx}};
        for (const auto& p : paths) {
            PassPath path = p.path;
            names.push_back(std::string("bytes_to_linear") + p.name + "/" + z.name);
            benchmark::RegisterBenchmark(names.back().c_str(), [=](benchmark::State& s) {
                run_to_linear(s, [path](Image a, FloatImage b) { bytes_to_linear_on(path, a, b); }, z.w, z.h);
            })->UseRealTime()->Unit(benchmark::kMillisecond);
            names.push_back(std::string("bytes_to_linear_opaque") + p.name + "/" + z.name);
            benchmark::RegisterBenchmark(names.back().c_str(), [=](benchmark::State& s) {
                run_to_linear(s, [path](Image a, FloatImage b) { bytes_to_linear_opaque_on(path, a, b); }, z.w, z.h);
            })->UseRealTime()->Unit(benchmark::kMillisecond);
            names.push_back(std::string("linear_opaque_to_bytes") + p.name + "/" + z.name);
            benchmark::RegisterBenchmark(names.back().c_str(), [=](benchmark::State& s) {
                run_to_bytes(s, [path](FloatImage a, Image b) { linear_opaque_to_bytes_on(path, a, b); }, z.w, z.h, true);
            })->UseRealTime()->Unit(benchmark::kMillisecond);
            for (bool opaque : {false, true}) {
                names.push_back(std::string("linear_to_bytes") + p.name + (opaque ? "/opaque/" : "/") + z.name);
                benchmark::RegisterBenchmark(names.back().c_str(), [=](benchmark::State& s) {
                    run_to_bytes(s, [path](FloatImage a, Image b) { linear_to_bytes_on(path, a, b); }, z.w, z.h, opaque);
                })->UseRealTime()->Unit(benchmark::kMillisecond);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!arena_init(&g_bench_arena))
        return 1;
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
