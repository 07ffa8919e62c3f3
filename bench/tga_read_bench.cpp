// Micro-benchmark of the TGA reader beside stb's TGA loading, on 2048 x
// 1024 textures as files hold them (bottom row first): 24- and 32-bit,
// uncompressed and run-length (a noisy texture, mostly raw packets, and a
// flat one, mostly repeats), and 8-bit grey. Each case is one whole load as
// the decoder calls it (the result block obtained and freed included) and
// reports, measured in the same run on the same file, stb's time as a
// multiple of its own (x_stb: above 1 means faster than stb) and its time
// as a multiple of a plain copy of the RGBA it returns (x_copy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/read/decode.h"
#include "codec/read/tga_read.h"

namespace {

constexpr int32_t W = 2048, H = 1024;

enum class Content { Noisy, Flat };

struct File {
    const char* name;
    int32_t bits;  // 8, 24 or 32
    bool rle;
    Content content;
};
const File FILES[] = {
    {"rgb24_raw", 24, false, Content::Noisy},  {"rgb24_rle_noisy", 24, true, Content::Noisy},
    {"rgb24_rle_flat", 24, true, Content::Flat}, {"rgba32_raw", 32, false, Content::Noisy},
    {"rgba32_rle_noisy", 32, true, Content::Noisy}, {"rgba32_rle_flat", 32, true, Content::Flat},
    {"grey8_raw", 8, false, Content::Noisy},
};

// Stored pixels (B, G, R[, A] or grey), stored row order. Noisy: smooth
// shapes with fine grain and a varying alpha; flat: the same shapes in
// eight levels without grain, so rows break into runs.
std::vector<uint8_t> stored_pixels(const File& f)
{
    int32_t bytes = f.bits / 8;
    std::vector<uint8_t> p(size_t(W) * H * bytes);
    std::mt19937 rng(7);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            uint8_t* d = &p[(size_t(y) * W + x) * bytes];
            for (int32_t c = 0; c < bytes; c++) {
                double v = 128 + 70 * std::sin(x * (0.013 + 0.004 * c)) * std::cos(y * 0.021) +
                           30 * std::sin((x + y) * 0.011);
                if (f.content == Content::Noisy)
                    v += double(int(rng() % 25) - 12);
                else
                    v = std::floor(v / 32) * 32;
                d[c] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
    return p;
}

// Run-length packets a row at a time, as writers commonly make them.
void append_rle_row(std::vector<uint8_t>& out, const uint8_t* row, int32_t count, int32_t size)
{
    auto same = [&](int32_t a, int32_t b) { return std::memcmp(row + a * size, row + b * size, size) == 0; };
    int32_t i = 0;
    while (i < count) {
        int32_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run))
            run++;
        if (run >= 2) {
            out.push_back(uint8_t(0x80 | (run - 1)));
            out.insert(out.end(), row + i * size, row + (i + 1) * size);
            i += run;
            continue;
        }
        int32_t raw = 1;
        while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1)))
            raw++;
        out.push_back(uint8_t(raw - 1));
        out.insert(out.end(), row + i * size, row + (i + raw) * size);
        i += raw;
    }
}

std::vector<uint8_t> make_file(const File& f)
{
    std::vector<uint8_t> px = stored_pixels(f);
    uint8_t type = uint8_t((f.bits == 8 ? 3 : 2) + (f.rle ? 8 : 0));
    std::vector<uint8_t> out = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                uint8_t(W), uint8_t(W >> 8), uint8_t(H), uint8_t(H >> 8),
                                uint8_t(f.bits), uint8_t(f.bits == 32 ? 8 : 0)};
    int32_t bytes = f.bits / 8;
    if (!f.rle) {
        out.insert(out.end(), px.begin(), px.end());
        return out;
    }
    for (int32_t y = 0; y < H; y++)
        append_rle_row(out, &px[size_t(y) * W * bytes], W, bytes);
    return out;
}

const std::vector<uint8_t>& file_for(const File& f)
{
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(f.name);
    if (it == cache.end())
        it = cache.emplace(f.name, make_file(f)).first;
    return it->second;
}

void load_once(const std::vector<uint8_t>& file, TgaReadPath path)
{
    int32_t w, h, c;
    uint8_t* pixels = tga_load_on(file.data(), int64_t(file.size()), &w, &h, &c, path);
    if (!pixels)
        std::abort();
    benchmark::DoNotOptimize(pixels);
    release_image(pixels);
}

double median_seconds(const std::function<void()>& body, int runs = 9)
{
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        body();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

double stb_seconds(const File& f)
{
    static std::map<std::string, double> cache;
    auto it = cache.find(f.name);
    if (it == cache.end())
        it = cache.emplace(f.name, median_seconds([&] { load_once(file_for(f), TgaReadPath::Stb); })).first;
    return it->second;
}

double copy_seconds()
{
    static double t = [] {
        std::vector<uint8_t> from(size_t(W) * H * 4, 1), to(from.size());
        return median_seconds([&] {
            std::memcpy(to.data(), from.data(), from.size());
            benchmark::ClobberMemory();
        });
    }();
    return t;
}

void BM_load(benchmark::State& state, File f, TgaReadPath path)
{
    const std::vector<uint8_t>& file = file_for(f);
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        load_once(file, path);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double per = total / double(state.iterations());
    state.counters["ms"] = per * 1e3;
    state.counters["x_stb"] = stb_seconds(f) / per;
    state.counters["x_copy"] = per / copy_seconds();
    state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}

}  // namespace

int main(int argc, char** argv)
{
    const struct {
        const char* name;
        TgaReadPath path;
    } paths[] = {{"stb", TgaReadPath::Stb},
                 {"plain", TgaReadPath::Plain},
                 {"ssse3", TgaReadPath::Ssse3},
                 {"avx2", TgaReadPath::Avx2}};
    for (const File& f : FILES)
        for (const auto& p : paths) {
            if (int32_t(p.path) > int32_t(tga_read_best_path()))
                continue;
            std::string name = std::string("tga_read_") + p.name + "/" + f.name + "/2048x1024";
            benchmark::RegisterBenchmark(name.c_str(), BM_load, f, p.path)
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
