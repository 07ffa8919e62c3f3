// Micro-benchmarks of the two writers beside their reference and their
// peers, on the images the tool writes (RGBA as it hands them over).
// JPEG: stb, the SSE2 and AVX2 kernel sets, and libjpeg-turbo (accurate
// integer DCT, 4:4:4) at the same quality. Each JPEG case reports, measured
// in the same run on the same image, stb's time and libjpeg-turbo's as
// multiples of its own (x_stb, x_turbo: above 1 means faster than them).
// TGA: stb and the fast writer (SSE2, SSSE3 and AVX2 rows), each as a multiple of a plain copy of the
// bytes it writes (x_copy), raw and run-length.
// The writer that follows its source (sources made by libjpeg-turbo at
// the packs' usual forms): its time beside today's writer at quality 100
// on the same image, per image (x_q100) and per output byte
// (x_q100_per_byte: above 1 means each byte costs less than today's).
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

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

#include "codec/write/encode.h"
#include "codec/write/jpeg_source.h"

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

// Times each writer in its own loop and then divides by peer or copy times taken outside that
// loop. main registers the cases with their shape, quality and path, and they run only when
// RunSpecifiedBenchmarks is called. Source images and peer times are built on first use and cached
// until exit, so cases on the same shape and quality are compared with the same figures. The cases
// that go through codec/encode.h, and the stb peer runs, all write into g_buffer, so no two of
// them may run at the same time.
struct Shape {
    const char* name;
    int32_t width, height;
    bool grey;
};
const Shape SHAPES[] = {
    {"rgb_2048x1024", 2048, 1024, false},
    {"grey_2048x1024", 2048, 1024, true},
    {"rgb_1024x1024", 1024, 1024, false},
};

// A texture-like image: smooth shapes with fine grain, R = G = B for grey.
std::vector<uint8_t> make_rgba(const Shape& s)
{
    std::vector<uint8_t> p(size_t(s.width) * s.height * 4);
    // The fixed seed gives the same pixels in every run, so times from separate runs describe the
    // same input.
    std::mt19937 rng(7);
    for (int32_t y = 0; y < s.height; y++)
        for (int32_t x = 0; x < s.width; x++) {
            uint8_t* d = &p[(size_t(y) * s.width + x) * 4];
            for (int c = 0; c < 3; c++) {
                // The terms stay within 128 ± (70 + 30 + 12), that is 16 to 240, so the clamp
                // below only matters if an amplitude is raised.
                double v = 128 + 70 * std::sin(x * (0.013 + 0.004 * c)) * std::cos(y * 0.021) +
                           30 * std::sin((x + y) * 0.11) + double(int(rng() % 25) - 12);
                d[c] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
            // Grey is applied after all three channels have drawn their grain, so a grey image has
            // the same red channel as the colour image of its size.
            if (s.grey)
                d[1] = d[2] = d[0];
            d[3] = 255;
        }
    return p;
}

// The name alone is the key, so two shapes sharing a name would share the first one's pixels.
// Inserting into a std::map moves no elements, so a returned reference stays valit while other
// images are added.
const std::vector<uint8_t>& image_for(const Shape& s)
{
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(s.name);
    if (it == cache.end())
        it = cache.emplace(s.name, make_rgba(s)).first;
    return it->second;
}

double median_seconds(const std::function<void()>& body, int runs = 7)
{
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        body();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    // With the default 7 runs this is index 3, the middle one, so a single slow run does not shift
    // the result. An even count would give the upper of the two middle values.
    return t[t.size() / 2];
}

EncodeBuffer g_buffer;   // the benchmark's one output buffer, kept warm

void jpeg_once(const Shape& s, int32_t quality, EncodePath path)
{
    // Only the size and the failure flag are reset; the storage is left in place from one
    // iteration to the next.
    g_buffer.size = 0;
    g_buffer.failed = false;
    encode_jpeg(&g_buffer, image_for(s).data(), s.width, s.height, 4, quality, path);
    benchmark::DoNotOptimize(g_buffer.bytes);
}

struct Turbo {
    tjhandle handle;
    std::vector<uint8_t> out;
};

void turbo_once(Turbo& t, const Shape& s, int32_t quality)
{
    // The library takes the pointer and the size by address and writes the size back, so it gets
    // locals and t.out keeps its own.
    unsigned char* buf = t.out.data();
    unsigned long size = t.out.size();
    // Pitch 0 means tightly packed rows, and RGBX skips the fourth byte. NOREALLOC keeps the
    // output in t.out, which must therefore hold the worst case.
    tjCompress2(t.handle, image_for(s).data(), s.width, 0, s.height, TJPF_RGBX, &buf, &size,
                TJSAMP_444, quality, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
    benchmark::DoNotOptimize(buf);
}

Turbo& turbo()
{
    // Sized for 2048x2048, which covers every entry in SHAPES; a larger shape needs a larger bound
    // here.
    static Turbo t = {tjInitCompress(), std::vector<uint8_t>(tjBufSize(2048, 2048, TJSAMP_444))};
    return t;
}

double seconds_of_peers(const Shape& s, int32_t quality, bool want_turbo)
{
    static std::map<std::string, double> cache;
    // A key looks like rgb_2048x1024/turbo/90, so each peer is measured once per shape and
    // quality, by whichever case asks first.
    std::string key = std::string(s.name) + (want_turbo ? "/turbo/" : "/stb/") +
                      std::to_string(quality);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    double t = want_turbo ? median_seconds([&] { turbo_once(turbo(), s, quality); })
                          : median_seconds([&] { jpeg_once(s, quality, EncodePath::Stb); });
    cache[key] = t;
    return t;
}

void report_jpeg(benchmark::State& state, const Shape& s, int32_t quality, double seconds)
{
    double per = seconds / double(state.iterations());
    state.counters["ms"] = per * 1e3;
    // Peer time over own time: 40 ms against 10 ms gives 4. The stb case lands near 1 rather than
    // exactly on it, because its peer time is a separate measurement.
    state.counters["x_stb"] = seconds_of_peers(s, quality, false) / per;
    state.counters["x_turbo"] = seconds_of_peers(s, quality, true) / per;
    // Widened before multiplying: at 2048x1024 the pixel count would pass the int32_t range after
    // 1024 iterations.
    state.SetItemsProcessed(int64_t(state.iterations()) * s.width * s.height);
}

template <typename Body>
double timed(benchmark::State& state, Body body)
{
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total;
}

void BM_jpeg(benchmark::State& state, Shape s, int32_t quality, EncodePath path)
{
    // Builds the image before the clock starts; otherwise the first iteration would pay for it.
    image_for(s);
    double t = timed(state, [&] { jpeg_once(s, quality, path); });
    report_jpeg(state, s, quality, t);
}

void BM_jpeg_turbo(benchmark::State& state, Shape s, int32_t quality)
{
    image_for(s);
    double t = timed(state, [&] { turbo_once(turbo(), s, quality); });
    report_jpeg(state, s, quality, t);
}

// The TGA the tool writes for a 24-bit (3) or 32-bit (4) source, as a
// multiple of a copy of the file's bytes.
void BM_tga(benchmark::State& state, int32_t comp, EncodePath path)
{
    const Shape s = SHAPES[0];
    const std::vector<uint8_t>& rgba = image_for(s);
    // The pixels are the cached image itself, shared with the JPEG cases, so the writer must only
    // read them. They take four bytes each whether comp is 3 or 4.
    Image image{const_cast<uint8_t*>(rgba.data()), s.width, s.height, comp};
    double t = timed(state, [&] {
        encode_image_on(&g_buffer, image, ImageKind::Tga, 100, path);
        benchmark::DoNotOptimize(g_buffer.bytes);
    });
    double per = t / double(state.iterations());
    // Size of the file left by the last iteration, read before another case reuses the buffer.
    int64_t bytes = g_buffer.size;
    std::vector<uint8_t> from(g_buffer.bytes, g_buffer.bytes + bytes);
    std::vector<uint8_t> to(from.size());
    double copy = median_seconds([&] {
        std::memcpy(to.data(), from.data(), size_t(bytes));
        // Nothing reads the copy, so this keeps the compiler from dropping the memcpy.
        benchmark::ClobberMemory();
    });
    state.counters["ms"] = per * 1e3;
    // The reverse of x_stb: own time over copy time, so lower is better, and 6 ms against a 2 ms
    // copy gives 3.
    state.counters["x_copy"] = per / copy;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// Today's writer at quality 100 on the image: seconds and bytes.
std::pair<double, int64_t> default_q100(const Shape& s)
{
    static std::map<std::string, std::pair<double, int64_t>> cache;
    auto it = cache.find(s.name);
    if (it != cache.end())
        return it->second;
    Image image{const_cast<uint8_t*>(image_for(s).data()), s.width, s.height, s.grey ? 1 : 3};
    double t = median_seconds([&] {
        encode_image(&g_buffer, image, ImageKind::Jpeg, 100);
        benchmark::DoNotOptimize(g_buffer.bytes);
    });
    return cache[s.name] = {t, g_buffer.size};
}

struct SourceForm {
    const char* name;
    int sampling;   // TJSAMP_*
    int quality;
};
const SourceForm SOURCE_FORMS[] = {
    {"420_q85", TJSAMP_420, 85},
    {"422_q80", TJSAMP_422, 80},
    {"444_q92", TJSAMP_444, 92},
    {"grey_q75", TJSAMP_GRAY, 75},
};

void BM_jpeg_source(benchmark::State& state, Shape s, SourceForm form)
{
    const std::vector<uint8_t>& rgba = image_for(s);
    unsigned char* source = nullptr;
    unsigned long source_size = 0;
    tjCompress2(turbo().handle, rgba.data(), s.width, 0, s.height, TJPF_RGBX, &source,
                &source_size, form.sampling, form.quality, TJFLAG_ACCURATEDCT);
    Image image{const_cast<uint8_t*>(rgba.data()), s.width, s.height, s.grey ? 1 : 3};
    JpegFollow why = JpegFollow::NotRead;
    double t = timed(state, [&] {
        jpeg_encode_following(&g_buffer, image, source, int64_t(source_size), &why);
        benchmark::DoNotOptimize(g_buffer.bytes);
    });
    tjFree(source);
    if (why != JpegFollow::Follows) {
        state.SkipWithError(jpeg_follow_text(why));
        return;
    }
    double per = t / double(state.iterations());
    int64_t bytes = g_buffer.size;
    auto [q100, q100_bytes] = default_q100(s);
    state.counters["ms"] = per * 1e3;
    state.counters["bytes"] = double(bytes);
    state.counters["x_q100"] = q100 / per;
    state.counters["x_q100_per_byte"] = (q100 / double(q100_bytes)) / (per / double(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// The run-length TGA of a source's layout beside the raw one of the same
// layout, per output byte (x_raw_per_byte: above 1 means each byte costs
// less than a raw one's), and beside stb's own run-length coder on the
// same pixels (x_stb: above 1 means faster).
void BM_tga_rle(benchmark::State& state, int32_t comp, EncodePath path)
{
    const Shape s = SHAPES[0];
    const std::vector<uint8_t>& rgba = image_for(s);
    Image image{const_cast<uint8_t*>(rgba.data()), s.width, s.height, comp};
    TgaWriteLayout raw{comp, false}, rle{comp, true};
    double raw_t = median_seconds([&] {
        encode_image_on(&g_buffer, image, ImageKind::Tga, 100, path, raw);
        benchmark::DoNotOptimize(g_buffer.bytes);
    });
    int64_t raw_bytes = g_buffer.size;
    double t = timed(state, [&] {
        encode_image_on(&g_buffer, image, ImageKind::Tga, 100, path, rle);
        benchmark::DoNotOptimize(g_buffer.bytes);
    });
    double per = t / double(state.iterations());
    int64_t bytes = g_buffer.size;
    std::vector<uint8_t> packed;
    for (size_t i = 0; i < rgba.size(); i += 4)
        for (int32_t c = 0; c < comp; c++)
            packed.push_back(rgba[i + size_t(comp == 2 && c == 1 ? 3 : c)]);
    // stb's switch on for its own timing only; nothing else runs here.
    stbi_write_tga_with_rle = 1;
    double stb = median_seconds([&] {
        g_buffer.size = 0;
        stbi_write_tga_to_func(
            [](void* context, void* data, int size) {
                EncodeBuffer* b = static_cast<EncodeBuffer*>(context);
                if (encode_buffer_reserve(b, size)) {
                    std::memcpy(b->bytes + b->size, data, size_t(size));
                    b->size += size;
                }
            },
            &g_buffer, s.width, s.height, comp, packed.data());
    });
    stbi_write_tga_with_rle = 0;
    state.counters["ms"] = per * 1e3;
    state.counters["bytes"] = double(bytes);
    state.counters["x_stb"] = stb / per;
    state.counters["x_raw_per_byte"] = (raw_t / double(raw_bytes)) / (per / double(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    encode_init();
    struct Case {
        const Shape* shape;
        int32_t quality;
    };
    const Case cases[] = {{&SHAPES[0], 100}, {&SHAPES[0], 90}, {&SHAPES[1], 100}, {&SHAPES[2], 100}};
    for (const Case& c : cases) {
        std::string base = std::string(c.shape->name) + "/q" + std::to_string(c.quality);
        Shape s = *c.shape;
        int32_t q = c.quality;
        benchmark::RegisterBenchmark(("jpeg_stb/" + base).c_str(), BM_jpeg, s, q, EncodePath::Stb)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("jpeg_sse2/" + base).c_str(), BM_jpeg, s, q, EncodePath::Sse2)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("jpeg_avx2/" + base).c_str(), BM_jpeg, s, q, EncodePath::Avx2)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("jpeg_turbo444/" + base).c_str(), BM_jpeg_turbo, s, q)
            ->Unit(benchmark::kMillisecond);
    }
    for (int32_t comp : {3, 4}) {
        std::string base = std::string(SHAPES[0].name) + (comp == 3 ? "/24bit" : "/32bit");
        benchmark::RegisterBenchmark(("tga_stb/" + base).c_str(), BM_tga, comp, EncodePath::Stb)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("tga_sse2/" + base).c_str(), BM_tga, comp, EncodePath::Sse2)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("tga_ssse3/" + base).c_str(), BM_tga, comp, EncodePath::Ssse3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("tga_avx2/" + base).c_str(), BM_tga, comp, EncodePath::Avx2)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Shape& shape : {SHAPES[0], SHAPES[1]})
        for (const SourceForm& form : SOURCE_FORMS) {
            if (shape.grey != (form.sampling == TJSAMP_GRAY))
                continue;
            std::string name = std::string("jpeg_source/") + shape.name + "/" + form.name;
            benchmark::RegisterBenchmark(name.c_str(), BM_jpeg_source, shape, form)
                ->Unit(benchmark::kMillisecond);
        }
    for (int32_t comp = 1; comp <= 4; comp++) {
        std::string base = std::string(SHAPES[0].name) + "/" + std::to_string(comp * 8) + "bit";
        benchmark::RegisterBenchmark(("tga_rle_avx2/" + base).c_str(), BM_tga_rle, comp,
                                     EncodePath::Avx2)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    encode_buffer_release(&g_buffer);
    return 0;
}
