// The baseline rewrite of progressive JPEGs beside the two other ways to
// the same end, on one set of files in one run: the decode and stb
// re-encode at quality 100 (what the tool did before; also with the fast
// writers, which write stb's bytes), and libjpeg's coefficient transcoder
// with optimised Huffman tables (what `jpegtran -copy none -optimize`
// runs, in process, so no process start is timed). Each case times the
// whole set; its counters are the bytes it wrote against the input's
// (x_input) and against libjpeg's (x_jpegtran), and the rewrite's case
// also the others' time over its own (x_stb_time, x_fast_time,
// x_jpegtran_time, x_decode_time for the decode alone; above 1 means the
// rewrite is faster), measured beside it.
//
// The set: progressive files libjpeg makes here from texture-like images
// (sizes 256 to 2048, 4:2:0, 4:4:4 and grey, quality 75 to 95), or, with
// KORVANTILE_PROGRESSIVE_TREE set, every progressive JPEG below that
// folder (for example the whole-run benchmark's pack).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/read/decode.h"
#include "codec/write/encode.h"
#include "codec/rewrite/jpeg_baseline.h"
#include "codec/read/jpeg_walk.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Made {
    int32_t width, height;
    int32_t quality;
    bool grey, subsample;
};
const Made MADE[] = {
    {2048, 1024, 90, false, true}, {1024, 1024, 95, false, false}, {1024, 512, 75, false, true},
    {512, 512, 85, true, false},   {2048, 2048, 92, false, true},  {256, 256, 90, false, false},
    {1024, 1024, 80, false, true}, {512, 256, 95, true, false},
};

// Smooth shapes with fine grain, like the encoder benchmark's.
Bytes texture(const Made& m)
{
    int32_t comps = m.grey ? 1 : 3;
    Bytes p(size_t(m.width) * m.height * comps);
    std::mt19937 rng(uint32_t(m.width * 31 + m.height));
    for (int32_t y = 0; y < m.height; y++)
        for (int32_t x = 0; x < m.width; x++)
            for (int32_t c = 0; c < comps; c++) {
                double v = 128 + 70 * std::sin(x * (0.013 + 0.004 * c)) * std::cos(y * 0.021) +
                           30 * std::sin((x + y) * 0.11) + double(int(rng() % 25) - 12);
                p[(size_t(y) * m.width + x) * comps + c] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
    return p;
}

Bytes make_progressive(const Made& m)
{
    Bytes pixels = texture(m);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(m.width);
    c.image_height = JDIMENSION(m.height);
    c.input_components = m.grey ? 1 : 3;
    c.in_color_space = m.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, m.quality, TRUE);
    if (!m.grey && !m.subsample)
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    int32_t stride = m.width * c.input_components;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = pixels.data() + size_t(c.next_scanline) * stride;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(out, out + size);
    std::free(out);
    return b;
}

bool is_progressive(const Bytes& b)
{
    return jpeg_has_soi(b.data(), int64_t(b.size())) &&
           jpeg_frame_marker(b.data(), int64_t(b.size())) == 0xC2;
}

const std::vector<Bytes>& files()
{
    static std::vector<Bytes> set;
    if (!set.empty())
        return set;
    const char* tree = std::getenv("KORVANTILE_PROGRESSIVE_TREE");
    if (tree) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
            if (!e.is_regular_file())
                continue;
            std::ifstream f(e.path(), std::ios::binary);
            Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (is_progressive(b))
                set.push_back(std::move(b));
        }
    } else {
        for (const Made& m : MADE)
            set.push_back(make_progressive(m));
    }
    return set;
}

int64_t input_bytes()
{
    int64_t n = 0;
    for (const Bytes& b : files())
        n += int64_t(b.size());
    return n;
}

// One pass of a way over the whole set; the bytes written.
using Way = int64_t (*)(EncodeBuffer* buffer);

int64_t rewrite(EncodeBuffer* buffer)
{
    int64_t n = 0;
    for (const Bytes& b : files()) {
        if (!jpeg_transcode_baseline(buffer, b.data(), int64_t(b.size())))
            std::abort();
        n += buffer->size;
    }
    return n;
}

int64_t reencode(EncodeBuffer* buffer, EncodePath path)
{
    int64_t n = 0;
    for (const Bytes& b : files()) {
        Image image;
        bool progressive = false;
        if (!load_image_from_memory(b.data(), int64_t(b.size()), &image, &progressive) ||
            !encode_image_on(buffer, image, ImageKind::Jpeg, 100, path))
            std::abort();
        release_image(image.pixels);
        n += buffer->size;
    }
    return n;
}

// The decode alone: the rewrite's bound, since both run stb's scan parsing.
int64_t decode_only(EncodeBuffer*)
{
    int64_t n = 0;
    for (const Bytes& b : files()) {
        Image image;
        bool progressive = false;
        if (!load_image_from_memory(b.data(), int64_t(b.size()), &image, &progressive))
            std::abort();
        release_image(image.pixels);
        n += int64_t(image.width) * image.height;
    }
    return n;
}

int64_t reencode_stb(EncodeBuffer* buffer) { return reencode(buffer, EncodePath::Stb); }
int64_t reencode_fast(EncodeBuffer* buffer) { return reencode(buffer, encode_best_path()); }

// jpegtran -copy none -optimize, through libjpeg's own calls.
int64_t jpegtran_optimize(EncodeBuffer*)
{
    int64_t n = 0;
    for (const Bytes& b : files()) {
        jpeg_decompress_struct src;
        jpeg_compress_struct dst;
        jpeg_error_mgr src_err, dst_err;
        src.err = jpeg_std_error(&src_err);
        dst.err = jpeg_std_error(&dst_err);
        jpeg_create_decompress(&src);
        jpeg_create_compress(&dst);
        jpeg_mem_src(&src, b.data(), static_cast<unsigned long>(b.size()));
        jpeg_read_header(&src, TRUE);
        jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&dst, &out, &size);
        jpeg_copy_critical_parameters(&src, &dst);
        dst.optimize_coding = TRUE;
        jpeg_write_coefficients(&dst, coefficients);
        jpeg_finish_compress(&dst);
        jpeg_destroy_compress(&dst);
        jpeg_finish_decompress(&src);
        jpeg_destroy_decompress(&src);
        std::free(out);
        n += int64_t(size);
    }
    return n;
}

double median_seconds(Way way, EncodeBuffer* buffer, int runs = 5)
{
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(way(buffer));
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void run_way(benchmark::State& state, Way way, bool with_peers)
{
    encode_init();
    EncodeBuffer buffer = {};
    static int64_t jpegtran_bytes = jpegtran_optimize(&buffer);
    int64_t written = 0;
    for (auto _ : state)
        written = way(&buffer);
    double count = double(files().size());
    state.counters["files"] = count;
    state.counters["per_file"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes"] = double(written);
    state.counters["x_input"] = double(written) / double(input_bytes());
    state.counters["x_jpegtran"] = double(written) / double(jpegtran_bytes);
    if (with_peers) {
        double own = median_seconds(way, &buffer);
        state.counters["x_stb_time"] = median_seconds(reencode_stb, &buffer) / own;
        state.counters["x_fast_time"] = median_seconds(reencode_fast, &buffer) / own;
        state.counters["x_jpegtran_time"] = median_seconds(jpegtran_optimize, &buffer) / own;
        state.counters["x_decode_time"] = median_seconds(decode_only, &buffer) / own;
    }
    encode_buffer_release(&buffer);
}

void BM_rewrite(benchmark::State& s) { run_way(s, rewrite, true); }
void BM_decode_stb_reencode(benchmark::State& s) { run_way(s, reencode_stb, false); }
void BM_decode_fast_reencode(benchmark::State& s) { run_way(s, reencode_fast, false); }
void BM_jpegtran_optimize(benchmark::State& s) { run_way(s, jpegtran_optimize, false); }

BENCHMARK(BM_rewrite)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_decode_stb_reencode)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_decode_fast_reencode)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_jpegtran_optimize)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
