// The baseline rewrite of progressive JPEGs, against sources libjpeg-turbo
// makes at test time: the result is a baseline frame of one scan, the
// packaged decoder and djpeg (an independent one) decode it to exactly the
// pixels they decode from the source, and it is about the source's size.
// The Huffman table builder against a plain reference Huffman code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

#include "codec/read/decode.h"
#include "codec/write/encode.h"
#include "codec/rewrite/jpeg_baseline.h"
#include "codec/rewrite/jpeg_coefficient_read.h"
#include "codec/write/jpeg_optimal.h"
#include "platform/platform.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Smooth ramps with a little noise and a hard edge: every band of the
// spectrum gets some coefficients.
Bytes source_pnm(int32_t w, int32_t h, bool grey)
{
    char header[64];
    std::snprintf(header, sizeof header, "P%c\n%d %d\n255\n", grey ? '5' : '6', w, h);
    Bytes b(header, header + std::strlen(header));
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            seed = seed * 1103515245u + 12345u;
            int32_t noise = int32_t(seed >> 27);
            int32_t edge = (x * 7 + y * 3) % 97 < 40 ? 60 : 0;
            int32_t r = (x * 255 / (w > 1 ? w - 1 : 1) + noise + edge) & 255;
            int32_t g = (y * 255 / (h > 1 ? h - 1 : 1) + noise) & 255;
            int32_t bl = ((x + y) * 2 + edge + noise) & 255;
            if (grey) {
                b.push_back(uint8_t(r));
            } else {
                b.push_back(uint8_t(r));
                b.push_back(uint8_t(g));
                b.push_back(uint8_t(bl));
            }
        }
    }
    return b;
}

struct Source {
    const char* name;
    int32_t w, h;
    bool grey;
    std::vector<std::string> cjpeg;     // empty: the CMYK fixture is the start
    std::vector<std::string> jpegtran;  // empty: cjpeg's file as it is
    const char* scan_script;            // for cjpeg's -scans, when set
};

// A successive-approximation script with an odd split of the spectrum.
const char* COLOUR_SCRIPT =
    "0 1 2: 0 0 0 1;\n0: 1 9 0 2;\n0: 10 63 0 2;\n1: 1 63 0 1;\n2: 1 63 0 1;\n"
    "0: 1 63 2 1;\n0: 1 63 1 0;\n1: 1 63 1 0;\n2: 1 63 1 0;\n0 1 2: 0 0 1 0;\n";

const std::vector<Source>& sources()
{
    static const std::vector<Source> table = {
        {"colour 4:2:0", 256, 128, false, {"-progressive", "-sample", "2x2"}, {}, nullptr},
        {"colour 4:2:2", 256, 128, false, {"-progressive", "-sample", "2x1"}, {}, nullptr},
        {"colour 4:4:0", 256, 128, false, {"-progressive", "-sample", "1x2"}, {}, nullptr},
        {"colour 4:4:4", 256, 128, false, {"-progressive", "-sample", "1x1"}, {}, nullptr},
        {"luma 3x1", 96, 40, false, {"-progressive", "-sample", "3x1"}, {}, nullptr},
        {"2x2, 1x2, 2x1", 128, 64, false, {"-progressive", "-sample", "2x2,1x2,2x1"}, {}, nullptr},
        {"luma 4x2", 128, 64, false, {"-progressive", "-sample", "4x2"}, {}, nullptr},
        {"grey", 256, 64, true, {"-progressive", "-grayscale"}, {}, nullptr},
        {"grey 2x2", 100, 60, true, {"-progressive", "-grayscale", "-sample", "2x2"}, {}, nullptr},
        {"RGB, no transform", 128, 64, false, {"-progressive", "-rgb"}, {}, nullptr},
        {"CMYK with an Adobe marker", 0, 0, false, {}, {"-progressive"}, nullptr},
        {"restart every row", 128, 64, false, {"-progressive", "-restart", "1"}, {}, nullptr},
        {"restart every 3 blocks", 128, 64, false, {"-quality", "90"}, {"-progressive", "-restart", "3B"}, nullptr},
        {"grey restart", 64, 64, true, {"-grayscale", "-progressive", "-restart", "2B"}, {}, nullptr},
        {"custom scan script", 128, 64, false, {"-sample", "1x1"}, {}, COLOUR_SCRIPT},
        {"jpegtran's progression", 128, 64, false, {"-quality", "80"}, {"-progressive"}, nullptr},
        {"quality 1", 128, 64, false, {"-progressive", "-baseline", "-quality", "1"}, {}, nullptr},
        {"quality 50", 128, 64, false, {"-progressive", "-quality", "50"}, {}, nullptr},
        {"quality 95", 128, 64, false, {"-progressive", "-quality", "95"}, {}, nullptr},
        {"quality 100", 128, 64, false, {"-progressive", "-quality", "100"}, {}, nullptr},
        {"1 x 1", 1, 1, false, {"-progressive"}, {}, nullptr},
        {"17 x 9", 17, 9, false, {"-progressive"}, {}, nullptr},
        {"227 x 149", 227, 149, false, {"-progressive", "-quality", "92"}, {}, nullptr},
        {"2049 x 3", 2049, 3, false, {"-progressive"}, {}, nullptr},
        {"grey 17 x 9", 17, 9, true, {"-progressive", "-grayscale"}, {}, nullptr},
        {"an ICC profile", 64, 32, false, {"-progressive", "-icc", "ICC"}, {}, nullptr},
    };
    return table;
}

class Baseline : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        if (!have_program("cjpeg") || !have_program("djpeg") || !have_program("jpegtran"))
            GTEST_SKIP() << "needs libjpeg-turbo-progs";
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        if (!dir.empty())
            remove_tree(dir);
    }

    // The source's bytes, made by cjpeg (and jpegtran); empty on failure.
    Bytes make(const Source& s)
    {
        std::string start = dir + "/start.jpg";
        if (s.cjpeg.empty()) {
            start = std::string(KORVANTILE_FIXTURES "/codec/cmyk.jpg");
        } else {
            std::string pnm = dir + "/source.pnm";
            if (!write_file(pnm, source_pnm(s.w, s.h, s.grey)))
                return {};
            std::vector<std::string> argv = {"cjpeg"};
            for (const std::string& a : s.cjpeg)
                argv.push_back(a == "ICC" ? icc_profile() : a);
            if (s.scan_script) {
                std::string script = dir + "/scans.txt";
                write_text(script, s.scan_script);
                argv.insert(argv.end(), {"-scans", script});
            }
            argv.insert(argv.end(), {"-outfile", start, pnm});
            if (run_command(argv).exit_code != 0)
                return {};
        }
        if (s.jpegtran.empty())
            return read_file(start);
        std::string done = dir + "/progressive.jpg";
        std::vector<std::string> argv = {"jpegtran"};
        argv.insert(argv.end(), s.jpegtran.begin(), s.jpegtran.end());
        argv.insert(argv.end(), {"-outfile", done, start});
        if (run_command(argv).exit_code != 0)
            return {};
        return read_file(done);
    }

    // A made-up profile: its bytes only have to come through unchanged.
    std::string icc_profile()
    {
        Bytes icc(3000);
        for (size_t i = 0; i < icc.size(); i++)
            icc[i] = uint8_t(i * 7 + 3);
        std::string path = dir + "/profile.icc";
        write_file(path, icc);
        return path;
    }

    Pixels djpeg(const Bytes& b, const char* name)
    {
        std::string path = dir + "/" + name;
        write_file(path, b);
        Pixels p;
        EXPECT_TRUE(djpeg_decode(path, &p)) << name;
        return p;
    }
};

struct Decoded {
    bool ok = false;
    int32_t width = 0, height = 0, components = 0;
    bool progressive = false;
    Bytes rgba;
};

Decoded stb_decode(const Bytes& b)
{
    Decoded d;
    Image image;
    d.ok = load_image_from_memory(b.data(), int64_t(b.size()), &image, &d.progressive);
    if (d.ok) {
        d.width = image.width;
        d.height = image.height;
        d.components = image.components;
        d.rgba.assign(image.pixels, image.pixels + size_t(image.width) * image.height * 4);
        release_image(image.pixels);
    }
    return d;
}

Bytes transcode(const Bytes& in, bool* ok)
{
    EncodeBuffer buffer = {};
    *ok = jpeg_transcode_baseline(&buffer, in.data(), int64_t(in.size()));
    Bytes out;
    if (*ok)
        out.assign(buffer.bytes, buffer.bytes + buffer.size);
    encode_buffer_release(&buffer);
    return out;
}

bool contains(const Bytes& hay, const Bytes& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST_F(Baseline, EverySourceKeepsItsPixelsInBothDecoders)
{
    for (const Source& s : sources()) {
        SCOPED_TRACE(s.name);
        Bytes in = make(s);
        ASSERT_FALSE(in.empty());
        JpegFrame source_frame = read_jpeg_frame(in);
        ASSERT_EQ(source_frame.marker, 0xC2);

        bool ok = false;
        Bytes out = transcode(in, &ok);
        ASSERT_TRUE(ok);
        JpegFrame frame = read_jpeg_frame(out);
        EXPECT_EQ(frame.marker, 0xC0);
        EXPECT_EQ(frame.precision, 8);
        EXPECT_EQ(frame.scans, 1);
        EXPECT_EQ(frame.width, source_frame.width);
        EXPECT_EQ(frame.height, source_frame.height);
        EXPECT_EQ(frame.component_ids, source_frame.component_ids);
        EXPECT_EQ(frame.sampling, source_frame.sampling);
        EXPECT_LE(double(out.size()), 1.10 * double(in.size()))
            << out.size() << " bytes from " << in.size();

        Decoded a = stb_decode(in), b = stb_decode(out);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_TRUE(a.progressive);
        EXPECT_FALSE(b.progressive);
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        EXPECT_EQ(b.components, a.components);
        EXPECT_TRUE(a.rgba == b.rgba) << "stb decodes other pixels";

        Pixels da = djpeg(in, "in.jpg"), db = djpeg(out, "out.jpg");
        EXPECT_EQ(max_channel_difference(da, db), 0) << "djpeg decodes other pixels";

        if (std::string(s.name) == "an ICC profile") {
            Bytes tag = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
            Bytes profile = read_file(dir + "/profile.icc");
            EXPECT_TRUE(contains(out, tag) && contains(out, profile));
        }
    }
}

// What the tool falls back on: files the rewrite refuses, though the
// decoder reads them.
TEST_F(Baseline, RefusesWhatABaselineFrameCannotHold)
{
    const char* separate_dc = "0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n"
                              "0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n";
    struct Case {
        Source source;
    } cases[] = {
        // 16-bit quantisation tables (cjpeg keeps values above 255 without -baseline).
        {{"quality 1, 16-bit tables", 64, 32, false, {"-progressive", "-quality", "1"}, {}, nullptr}},
        // 16 + 2 blocks per MCU: more than an interleaved scan may hold.
        {{"luma 4x4", 64, 64, false, {"-progressive", "-sample", "4x4"}, {}, separate_dc}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.name);
        Bytes in = make(c.source);
        ASSERT_FALSE(in.empty());
        ASSERT_TRUE(stb_decode(in).ok);
        bool ok = true;
        transcode(in, &ok);
        EXPECT_FALSE(ok);
    }
}

// An Adobe segment between the scans changes how the decoder reads the
// colours; the rewrite, which keeps only the segments before the first
// scan, refuses the file rather than lose it.
TEST_F(Baseline, RefusesAColourSegmentBetweenTheScans)
{
    Bytes in = make({"colour", 64, 32, false, {"-progressive"}, {}, nullptr});
    ASSERT_FALSE(in.empty());
    size_t second_scan = 0;
    int scans = 0;
    for (size_t i = 2; i + 1 < in.size(); i++)
        if (in[i] == 0xFF && in[i + 1] == 0xDA && ++scans == 2) {
            second_scan = i;
            break;
        }
    ASSERT_GT(second_scan, 0u);
    Bytes adobe = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    in.insert(in.begin() + ptrdiff_t(second_scan), adobe.begin(), adobe.end());
    ASSERT_TRUE(stb_decode(in).ok);
    bool ok = true;
    transcode(in, &ok);
    EXPECT_FALSE(ok);
}

// The writer rewrites a file its deferred load held from the pre-checks
// and segments that load found: the same verdict and bytes as the rewrite
// of the bytes given whole, and a record no later read can leave stale.
TEST_F(Baseline, AHeldFileIsRewrittenFromWhatItsLoadFound)
{
    Bytes adobe_between = make({"colour", 64, 32, false, {"-progressive"}, {}, nullptr});
    ASSERT_FALSE(adobe_between.empty());
    size_t second_scan = 0;
    for (size_t i = 2, scans = 0; i + 1 < adobe_between.size(); i++)
        if (adobe_between[i] == 0xFF && adobe_between[i + 1] == 0xDA && ++scans == 2) {
            second_scan = i;
            break;
        }
    ASSERT_GT(second_scan, 0u);
    Bytes adobe = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    adobe_between.insert(adobe_between.begin() + ptrdiff_t(second_scan), adobe.begin(), adobe.end());

    std::vector<std::pair<std::string, Bytes>> files = {{"an Adobe segment between the scans",
                                                         adobe_between}};
    for (const char* name : {"colour 4:2:0", "grey", "CMYK with an Adobe marker",
                             "restart every row", "an ICC profile"})
        for (const Source& s : sources())
            if (std::string(s.name) == name)
                files.push_back({name, make(s)});
    files.push_back({"16-bit tables",
                     make({"q1", 64, 32, false, {"-progressive", "-quality", "1"}, {}, nullptr})});

    ReadBuffer file = {};
    EncodeBuffer held = {};
    std::string path = dir + "/held.jpg";
    platform_open_trees(dir.c_str(), dir.c_str());
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(write_file(path, bytes));
        Image image;
        bool progressive = false;
        ASSERT_TRUE(load_image(&file, path.c_str(), &image, &progressive, nullptr, nullptr, true));
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_TRUE(progressive && file.held_markers.passed);
        bool whole_ok = false;
        Bytes whole = transcode(bytes, &whole_ok);
        bool held_ok = jpeg_transcode_held(&held, &file);
        EXPECT_EQ(held_ok, whole_ok);
        if (held_ok && whole_ok) {
            EXPECT_TRUE(Bytes(held.bytes, held.bytes + held.size) == whole);
        }
    }

    // A baseline file read into the same buffer afterwards is not rewritten
    // on the markers of the file before it.
    Bytes baseline = make({"baseline", 64, 32, false, {"-quality", "90"}, {}, nullptr});
    ASSERT_TRUE(write_file(path, baseline));
    Image image;
    bool progressive = true;
    ASSERT_TRUE(load_image(&file, path.c_str(), &image, &progressive, nullptr, nullptr, true));
    EXPECT_NE(image.pixels, nullptr);
    release_image(image.pixels);
    EXPECT_FALSE(file.held_markers.passed);
    EXPECT_FALSE(jpeg_transcode_held(&held, &file));
    encode_buffer_release(&held);
    std::free(file.bytes);
}

// A fuzzer's file whose frame gives two components the identifier 1: its
// scan codes the first of them twice and the other never, as the decoder
// reads it; one scan over three components would be read differently.
TEST(BaselineFinding, RefusesTwoComponentsOfOneIdentifier)
{
    Bytes in = read_file(std::string(KORVANTILE_FUZZ_FINDINGS "/") + "duplicate-component-ids.jpg");
    ASSERT_FALSE(in.empty());
    ASSERT_TRUE(stb_decode(in).ok);
    bool ok = true;
    transcode(in, &ok);
    EXPECT_FALSE(ok);
}

// What the decoder refuses, the rewrite refuses too, and a baseline file
// is not rewritten.
TEST_F(Baseline, ReadsOnlyProgressiveFilesTheDecoderReads)
{
    Bytes in = make({"colour", 64, 32, false, {"-progressive"}, {}, nullptr});
    Bytes baseline = make({"baseline", 64, 32, false, {"-quality", "90"}, {}, nullptr});
    ASSERT_FALSE(in.empty() || baseline.empty());
    Bytes cut(in.begin(), in.begin() + ptrdiff_t(in.size() / 2));
    Bytes no_eoi(in.begin(), in.end() - 2);
    for (const Bytes* b : {&cut, &no_eoi, &baseline}) {
        bool ok = true;
        transcode(*b, &ok);
        EXPECT_FALSE(ok);
        JpegCoefficients c;
        if (b == &baseline) {
            EXPECT_FALSE(jpeg_read_coefficients(b->data(), int64_t(b->size()), &c));
        }
    }
}

// --- The Huffman tables -------------------------------------------------

// Each symbol's code length, from the counts and the symbol order.
std::vector<int> code_lengths(const JpegHuffmanDht& dht)
{
    std::vector<int> length(256, 0);
    int k = 0;
    for (int len = 1; len <= 16; len++)
        for (int i = 0; i < dht.counts[len - 1]; i++)
            length[dht.values[k++]] = len;
    return length;
}

// The cost of an optimal (unlimited) Huffman code, by the textbook merge.
int64_t huffman_cost(const std::vector<int64_t>& freq)
{
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> q;
    for (int64_t f : freq)
        if (f > 0)
            q.push(f);
    if (q.size() == 1)
        return q.top();
    int64_t cost = 0;
    while (q.size() > 1) {
        int64_t a = q.top();
        q.pop();
        int64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

TEST(BaselineHuffman, CodesAreValidPrefixCodesOfAtMostSixteenBits)
{
    struct Case {
        const char* name;
        std::vector<int64_t> freq;
        bool limited;   // the unlimited optimum needs codes over 16 bits
    };
    auto histogram = [](auto f) {
        std::vector<int64_t> h(256, 0);
        for (int i = 0; i < 256; i++)
            h[size_t(i)] = f(i);
        return h;
    };
    std::vector<int64_t> fib(256, 0);
    fib[0] = fib[1] = 1;
    for (int i = 2; i < 60; i++)
        fib[size_t(i)] = fib[size_t(i - 1)] + fib[size_t(i - 2)];
    std::vector<Case> cases = {
        {"one symbol", histogram([](int i) { return i == 0 ? 5 : 0; }), false},
        {"one symbol, the last", histogram([](int i) { return i == 255 ? 1 : 0; }), false},
        {"two symbols", histogram([](int i) { return i == 3 ? 1000 : i == 0xF0 ? 1 : 0; }), false},
        {"256 equal", histogram([](int) { return 7; }), false},
        {"256, one dominant", histogram([](int i) { return i == 0 ? int64_t(1) << 40 : 1; }), false},
        {"inverse square", histogram([](int i) { return int64_t(1000000000) / ((i + 1) * (i + 1)); }), true},
        {"inverse", histogram([](int i) { return int64_t(1000000) / (i + 1); }), false},
        {"powers of two, 40 deep", histogram([](int i) { return i < 40 ? int64_t(1) << i : 0; }), true},
        {"Fibonacci, 60 deep", fib, true},
        {"powers of two over 256", histogram([](int i) { return int64_t(1) << (i % 48); }), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegHuffmanDht dht;
        std::memset(&dht, 0xAB, sizeof dht);
        jpeg_optimal_huffman(c.freq.data(), &dht);
        std::vector<int> length = code_lengths(dht);
        int used = 0;
        double kraft = 0;
        int64_t cost = 0;
        for (int s = 0; s < 256; s++) {
            EXPECT_EQ(length[size_t(s)] > 0, c.freq[size_t(s)] > 0) << "symbol " << s;
            EXPECT_LE(length[size_t(s)], 16);
            if (length[size_t(s)]) {
                used++;
                kraft += std::ldexp(1.0, -length[size_t(s)]);
                cost += c.freq[size_t(s)] * length[size_t(s)];
            }
        }
        EXPECT_EQ(dht.symbols, used);
        // Below 1: a prefix code with the all-ones code left free.
        EXPECT_LT(kraft, 1.0);
        // No better than optimal; without the limit, no worse than the
        // optimal code for the symbols and the reserved one.
        EXPECT_GE(cost, used == 1 ? c.freq[size_t(dht.values[0])] : huffman_cost(c.freq));
        if (!c.limited) {
            std::vector<int64_t> with_reserved = c.freq;
            with_reserved.push_back(1);
            EXPECT_LE(cost, huffman_cost(with_reserved));
        }
    }
}

}  // namespace
