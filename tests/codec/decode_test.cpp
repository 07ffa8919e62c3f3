#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/read/decode.h"
#include "codec/read/jpeg_walk.h"
#include "platform/platform.h"
#include "support/pnm.h"
#include "support/support.h"
#include "support/tga_builder.h"

// Grows with the files read, as a worker's does; never released.
static ReadBuffer g_test_read_buffer;

namespace {

using Bytes = std::vector<uint8_t>;

std::string fixture_path(const char* name) { return std::string(KORVANTILE_FIXTURES "/codec/") + name; }

struct Loaded {
    bool ok = false;
    Image image = {};
    bool progressive = false;
    Bytes rgba;
};

// Decodes from an exact-size heap copy, so reads past the end show under
// AddressSanitizer, and releases the decoder's pixels at once.
Loaded load_bytes(const Bytes& b, int32_t max_side = IMAGE_MAX_SIDE)
{
    Loaded r;
    uint8_t* copy = (uint8_t*)std::malloc(b.size() ? b.size() : 1);
    if (!b.empty())
        std::memcpy(copy, b.data(), b.size());
    r.ok = load_image_from_memory(copy, (int64_t)b.size(), &r.image, &r.progressive, nullptr,
                                  max_side);
    std::free(copy);
    if (r.ok) {
        r.rgba.assign(r.image.pixels, r.image.pixels + (size_t)r.image.width * r.image.height * 4);
        release_image(r.image.pixels);
    }
    return r;
}

Loaded load_path(const std::string& path)
{
    Loaded r;
    // Files are read below the input root only: the file's own directory.
    size_t slash = path.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    platform_open_trees(dir.c_str(), dir.c_str());
    r.ok = load_image(&g_test_read_buffer, path.c_str(), &r.image, &r.progressive);
    if (r.ok) {
        r.rgba.assign(r.image.pixels, r.image.pixels + (size_t)r.image.width * r.image.height * 4);
        release_image(r.image.pixels);
    }
    return r;
}

// Largest and mean absolute channel difference over R, G and B.
void compare_rgb(const Bytes& a, const Bytes& b, int* max_diff, double* mean_diff)
{
    *max_diff = 255;
    *mean_diff = 255;
    if (a.size() != b.size() || a.empty())
        return;
    int64_t total = 0;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;
        int d = std::abs((int)a[i] - (int)b[i]);
        total += d;
        worst = d > worst ? d : worst;
    }
    *max_diff = worst;
    *mean_diff = (double)total / (double)(a.size() / 4 * 3);
}

// write_file, but also for no bytes at all (it hands fwrite a null pointer then).
bool write_any_file(const std::string& path, const Bytes& bytes)
{
    if (!bytes.empty())
        return write_file(path, bytes);
    FILE* f = std::fopen(path.c_str(), "wb");
    return f && std::fclose(f) == 0;
}

Bytes read_fixture(const char* name) { return read_file(fixture_path(name)); }

struct JpegFixture {
    const char* name;
    const char* reference;  // djpeg's decode of the same file
    int32_t components;
    bool progressive;
};

TEST(Decode, JpegFixturesMatchAnIndependentDecoder)
{
    const JpegFixture cases[] = {
        {"baseline.jpg", "baseline.djpeg.ppm", 3, false},
        {"baseline-420.jpg", "baseline-420.djpeg.ppm", 3, false},
        {"baseline-restart.jpg", "baseline-restart.djpeg.ppm", 3, false},
        {"baseline-separate-scans.jpg", "baseline-separate-scans.djpeg.ppm", 3, false},
        {"extended.jpg", "extended.djpeg.ppm", 3, false},
        {"progressive.jpg", "progressive.djpeg.ppm", 3, true},
        {"progressive-420.jpg", "progressive-420.djpeg.ppm", 3, true},
        {"progressive-restart.jpg", "progressive-restart.djpeg.ppm", 3, true},
        {"grey.jpg", "grey.djpeg.pgm", 1, false},
        {"grey-progressive.jpg", "grey-progressive.djpeg.pgm", 1, true},
    };
    for (const JpegFixture& c : cases) {
        Loaded r = load_path(fixture_path(c.name));
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.image.width, 20) << c.name;
        EXPECT_EQ(r.image.height, 12) << c.name;
        EXPECT_EQ(r.image.components, c.components) << c.name;
        EXPECT_EQ(r.progressive, c.progressive) << c.name;
        PnmImage ref = read_pnm(fixture_path(c.reference));
        ASSERT_EQ(ref.width, 20) << c.reference;
        int max_diff;
        double mean_diff;
        compare_rgb(r.rgba, ref.rgba, &max_diff, &mean_diff);
        // The two decoders' IDCTs and upsamplers round differently.
        EXPECT_LE(max_diff, 12) << c.name;
        EXPECT_LE(mean_diff, 1.5) << c.name;
        for (size_t i = 0; i < r.rgba.size(); i += 4) {
            EXPECT_EQ(r.rgba[i + 3], 255) << c.name;
            if (c.components == 1) {
                EXPECT_EQ(r.rgba[i], r.rgba[i + 1]) << c.name;
                EXPECT_EQ(r.rgba[i], r.rgba[i + 2]) << c.name;
            }
        }
    }
}

// A four-component frame is converted to RGB and reports 3 channels.
TEST(Decode, CmykJpegBecomesRgb)
{
    Loaded r = load_path(fixture_path("cmyk.jpg"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image.components, 3);
    EXPECT_FALSE(r.progressive);
    PnmImage source = read_pnm(fixture_path("source.ppm"));
    int max_diff;
    double mean_diff;
    compare_rgb(r.rgba, source.rgba, &max_diff, &mean_diff);
    EXPECT_LE(max_diff, 40);
    EXPECT_LE(mean_diff, 6.0);
}

// Fills and frees heap blocks of the sizes a small decode uses, so stale
// bytes lie where the decoder's next blocks will come from.
void soil_heap(uint8_t fill)
{
    for (size_t n = 16; n <= 65536; n += n / 4 + 16) {
        void* p = std::malloc(n);
        std::memset(p, fill, n);
        std::free(p);
    }
}

// A sequential file whose scans cover only its first component: the
// decoder never writes the other two planes. What it gives back must not
// depend on what the heap held before.
TEST(Decode, UnscannedComponentsDoNotShowStaleMemory)
{
    Bytes full = read_fixture("baseline-separate-scans.jpg");
    size_t second_scan = 0;
    for (size_t i = 2, seen = 0; i + 1 < full.size(); ++i)
        if (full[i] == 0xFF && full[i + 1] == 0xDA && ++seen == 2) {
            second_scan = i;
            break;
        }
    ASSERT_GT(second_scan, 0u);
    Bytes luma_only(full.begin(), full.begin() + (ptrdiff_t)second_scan);
    luma_only.insert(luma_only.end(), {0xFF, 0xD9});
    soil_heap(0xAB);
    Loaded a = load_bytes(luma_only);
    soil_heap(0x3C);
    Loaded b = load_bytes(luma_only);
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(a.rgba, b.rgba);
}

// Arithmetic coding (SOF9) is no frame the decoder takes: the marker walk
// refuses the file as corrupt before the decoder sees a byte of it.
TEST(Decode, ArithmeticCodedJpegFails)
{
    Bytes file = read_fixture("arithmetic.jpg");
    ASSERT_GT(file.size(), 2u);
    ASSERT_TRUE(jpeg_has_soi(file.data(), (int64_t)file.size()));
    EXPECT_EQ(jpeg_frame_marker(file.data(), (int64_t)file.size()), 0);
    EXPECT_FALSE(walk_jpeg(file.data(), (int64_t)file.size()).sound);
    Image image;
    bool progressive = true;
    LoadFailure why = LoadFailure::None;
    EXPECT_FALSE(load_image_from_memory(file.data(), (int64_t)file.size(), &image, &progressive, &why));
    EXPECT_EQ(why, LoadFailure::Corrupt);
    EXPECT_FALSE(load_path(fixture_path("arithmetic.jpg")).ok);
}

struct TgaCase {
    TgaStore store;
    bool colour_mapped;
    int index_bits;
    int32_t components;
};

// Every pixel depth and colour-map entry depth the loader takes, each raw
// and run-length coded, each stored top-down and bottom-up.
TEST(Decode, TgaEveryDepthAndLayout)
{
    const TgaCase cases[] = {
        {TgaStore::Grey8, false, 8, 1},       {TgaStore::GreyAlpha16, false, 8, 2},
        {TgaStore::Rgb15, false, 8, 3},       {TgaStore::Rgb16, false, 8, 3},
        {TgaStore::Rgb24, false, 8, 3},       {TgaStore::Rgba32, false, 8, 4},
        {TgaStore::Grey8, true, 8, 1},        {TgaStore::Rgb15, true, 8, 3},
        {TgaStore::Rgb16, true, 8, 3},        {TgaStore::Rgb24, true, 8, 3},
        {TgaStore::Rgba32, true, 8, 4},       {TgaStore::Rgb24, true, 16, 3},
        {TgaStore::Rgba32, true, 16, 4},
    };
    const int32_t w = 7, h = 5;
    Bytes pattern = tga_test_pattern(w, h);
    // Runs for the run-length coder: a solid band across rows 1 and 2.
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 1; y <= 2; ++y)
            std::memcpy(&pattern[((size_t)y * w + x) * 4], "\x90\x40\x20\xC0", 4);
    for (const TgaCase& c : cases) {
        Bytes expected = tga_decoded_rgba(pattern, c.store);
        for (bool rle : {false, true}) {
            for (bool top_down : {false, true}) {
                TgaLayout layout;
                layout.store = c.store;
                layout.colour_mapped = c.colour_mapped;
                layout.index_bits = c.index_bits;
                layout.rle = rle;
                layout.top_down = top_down;
                layout.id_length = 3;
                Bytes file = build_tga(pattern, w, h, layout);
                std::string what = "store " + std::to_string((int)c.store) + (c.colour_mapped ? " mapped" : "") +
                                   " index " + std::to_string(c.index_bits) + (rle ? " rle" : "") +
                                   (top_down ? " top-down" : " bottom-up");
                ASSERT_FALSE(file.empty()) << what;
                Loaded r = load_bytes(file);
                ASSERT_TRUE(r.ok) << what;
                EXPECT_EQ(r.image.width, w) << what;
                EXPECT_EQ(r.image.height, h) << what;
                EXPECT_EQ(r.image.components, c.components) << what;
                EXPECT_FALSE(r.progressive) << what;
                EXPECT_EQ(r.rgba, expected) << what;
            }
        }
    }
}

// A TGA cut anywhere short of its last needed byte fails; the loader on its
// own would fill the gap with stale heap bytes or zeros.
TEST(Decode, TruncatedTgaFails)
{
    const int32_t w = 6, h = 4;
    Bytes pattern = tga_test_pattern(w, h);
    std::memcpy(&pattern[0], &pattern[4], 4);  // one run for the run-length coder
    struct Layout {
        TgaStore store;
        bool mapped;
        bool rle;
    };
    const Layout layouts[] = {
        {TgaStore::Rgb24, false, false}, {TgaStore::Rgba32, false, true}, {TgaStore::Rgb16, false, false},
        {TgaStore::Rgb15, false, true},  {TgaStore::Rgb24, true, false},  {TgaStore::Rgb16, true, true},
        {TgaStore::GreyAlpha16, false, true},
    };
    for (const Layout& l : layouts) {
        TgaLayout layout;
        layout.store = l.store;
        layout.colour_mapped = l.mapped;
        layout.rle = l.rle;
        layout.id_length = 2;
        TgaParts parts;
        Bytes file = build_tga(pattern, w, h, layout, &parts);
        ASSERT_FALSE(file.empty());
        ASSERT_TRUE(load_bytes(file).ok);
        for (size_t n = 0; n < file.size(); ++n)
            EXPECT_FALSE(load_bytes(Bytes(file.begin(), file.begin() + (ptrdiff_t)n)).ok)
                << "store " << (int)l.store << (l.mapped ? " mapped" : "") << (l.rle ? " rle" : "") << " cut to "
                << n << " of " << file.size() << " (map at " << parts.colour_map << ", pixels at "
                << parts.pixel_data << ")";
        // Bytes after the image (a footer, say) are fine.
        Bytes longer = file;
        longer.insert(longer.end(), 26, 0);
        EXPECT_TRUE(load_bytes(longer).ok);
    }
}

// A run-length packet may cover more pixels than are left; only those the
// image needs must be present.
TEST(Decode, TgaLastPacketReadOnlyAsFarAsNeeded)
{
    Bytes header = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 24, 0x20};
    Bytes raw = header;
    raw.insert(raw.end(), {0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9});  // raw packet of 128, 3 needed
    Loaded r = load_bytes(raw);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rgba, (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}));
    raw.pop_back();
    EXPECT_FALSE(load_bytes(raw).ok);
    Bytes run = header;
    run.insert(run.end(), {0x81, 1, 2, 3, 0x85, 4, 5, 6});  // 2 then 6 of 1 left
    r = load_bytes(run);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rgba, (Bytes{3, 2, 1, 255, 3, 2, 1, 255, 6, 5, 4, 255}));
}

// Content decides the format, never the name.
TEST(Decode, ContentDecidesTheFormat)
{
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    TgaLayout layout;
    Bytes tga = build_tga(tga_test_pattern(4, 4), 4, 4, layout);
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                       0, 0, 0, 4, 0, 0, 0, 4, 8, 6, 0, 0, 0, 0x99, 0x89, 0x3D, 0x51};
    Bytes prog = read_fixture("progressive.jpg");

    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        bool progressive;
        int32_t components;
    };
    const Case cases[] = {
        {"tga-data.jpg", tga, true, false, 3},
        {"progressive-data.tga", prog, true, true, 3},
        {"png-data.jpg", png, false, false, 0},
        {"png-data.tga", png, false, false, 0},
        {"empty.tga", {}, false, false, 0},
        {"empty.jpg", {}, false, false, 0},
        {"truncated.jpg", Bytes(prog.begin(), prog.begin() + (ptrdiff_t)prog.size() / 2), false, false, 0},
        {"truncated.tga", Bytes(tga.begin(), tga.end() - 1), false, false, 0},
        {"text.tga", {'h', 'e', 'l', 'l', 'o', '\n'}, false, false, 0},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/" + c.name;
        ASSERT_TRUE(write_any_file(path, c.bytes));
        Loaded r = load_path(path);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.progressive, c.progressive) << c.name;
        EXPECT_EQ(r.image.components, c.components) << c.name;
        if (!r.ok) {
            EXPECT_EQ(r.image.pixels, nullptr) << c.name;
            EXPECT_EQ(r.image.width, 0) << c.name;
        }
    }
    EXPECT_FALSE(load_path(dir + "/missing.tga").ok);
    EXPECT_FALSE(load_path(dir).ok) << "a directory";
    remove_tree(dir);
}

// A file starting with SOI is a JPEG or nothing: a TGA header whose first
// bytes happen to read FF D8 is not retried as a TGA.
TEST(Decode, SoiIsNeverRetriedAsTga)
{
    // ID length 255, colour-map type 216: not a TGA the loader takes either,
    // so build the clash from bytes that pass the JPEG start only.
    Bytes bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02};
    bytes.resize(400, 0);
    EXPECT_FALSE(load_bytes(bytes).ok);
    // Only the JPEG side may answer: a TGA reading would call the bytes
    // "not a TGA or JPEG"; the walk calls them a JPEG cut short.
    Image image;
    bool progressive = true;
    LoadFailure why = LoadFailure::None;
    EXPECT_FALSE(load_image_from_memory(bytes.data(), (int64_t)bytes.size(), &image, &progressive, &why));
    EXPECT_EQ(why, LoadFailure::CutShort);
    // Ended by EOI, the same broken segments are corrupt, still a JPEG's failure.
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    EXPECT_FALSE(load_image_from_memory(bytes.data(), (int64_t)bytes.size(), &image, &progressive, &why));
    EXPECT_EQ(why, LoadFailure::Corrupt);
}

// The read buffer is reused: a short file read after a long one must not
// see the long file's bytes beyond its own end.
TEST(Decode, ReadBufferReuseKeepsFilesApart)
{
    std::string dir = make_temp_dir();
    const int32_t w = 700, h = 400;  // over 1 MiB as 32-bit pixels
    TgaLayout layout;
    layout.store = TgaStore::Rgba32;
    Bytes big = build_tga(Bytes((size_t)w * h * 4, 0x5A), w, h, layout);
    ASSERT_TRUE(write_file(dir + "/big.tga", big));
    ASSERT_TRUE(write_file(dir + "/cut.tga", Bytes(big.begin(), big.begin() + 5000)));
    Loaded r = load_path(dir + "/big.tga");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image.width, w);
    EXPECT_FALSE(load_path(dir + "/cut.tga").ok);
    EXPECT_TRUE(load_path(fixture_path("grey.jpg")).ok);
    remove_tree(dir);
}

// The buffer a huge file grew is given back once the file is done with
// (decoded or not), so the run does not hold the file's bytes beside its
// pixels and stages; a buffer of ordinary size is kept for the next file.
TEST(Decode, ReadBufferGrownForAHugeFileIsGivenBack)
{
    std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/huge.tga", Bytes((size_t(64) << 20) + 1, 0)));
    EXPECT_FALSE(load_path(dir + "/huge.tga").ok);  // no TGA: image type 0
    EXPECT_EQ(g_test_read_buffer.capacity, 0);
    ASSERT_TRUE(load_path(fixture_path("grey.jpg")).ok);
    EXPECT_GT(g_test_read_buffer.capacity, 0);
    EXPECT_LE(g_test_read_buffer.capacity, int64_t(64) << 20);
    remove_tree(dir);
}

// Headers that claim more than the decoder will allocate fail at once, and
// without needing the pixel data. Neither format can state a side above
// 65535, so the decoder's own side limit (16,777,216) is out of reach.
TEST(Decode, OversizedHeadersFail)
{
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 32, 8};
    tga.resize(1000, 0x11);
    EXPECT_FALSE(load_bytes(tga).ok);

    // The baseline fixture with its frame claiming 65535 x 65535, and one
    // claiming 32768 x 16384 (just at 2^31 bytes as RGBA).
    Bytes base = read_fixture("baseline.jpg");
    size_t sof = 2;
    while (!(base[sof] == 0xFF && base[sof + 1] == 0xC0))
        ++sof;
    Bytes huge = base;
    huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = 0xFF;
    EXPECT_FALSE(load_bytes(huge).ok);
    Bytes edge = base;
    edge[sof + 5] = 0x40;  // height 16384
    edge[sof + 6] = 0x00;
    edge[sof + 7] = 0x80;  // width 32768
    edge[sof + 8] = 0x00;
    EXPECT_FALSE(load_bytes(edge).ok);
}

// The pool weighs a file from its first bytes through the very header
// readers the load starts with (the marker walk up to the frame, the TGA
// header check), never through the decoder: a file the load refuses on
// its header is Refused, one whose frame lies beyond the bytes Unknown,
// and a Sized file has exactly the size the load gives.
TEST(Decode, WeighingReadsTheLoadsOwnHeaders)
{
    Bytes base = read_fixture("baseline.jpg");
    size_t sof = 2;
    while (!(base[sof] == 0xFF && base[sof + 1] == 0xC0))
        ++sof;
    size_t after_frame = sof + 2 + size_t((base[sof + 2] << 8) | base[sof + 3]);
    Bytes bad_table = base;
    Bytes dht = {0xFF, 0xC4, 0x01, 0x14, 0x13, 0, 0, 0, 0, 0, 0, 255, 2};
    dht.resize(dht.size() + 8 + 257, 0);
    bad_table.insert(bad_table.begin() + ptrdiff_t(sof), dht.begin(), dht.end());
    Bytes tga = read_fixture("rgb24.tga");
    Bytes wide_tga = tga;
    wide_tga[12] = 0x01;   // 16385 wide
    wide_tga[13] = 0x40;
    Bytes tall_jpeg = base;
    tall_jpeg[sof + 5] = 0x40;   // 16385 rows
    tall_jpeg[sof + 6] = 0x01;

    // The sizes the decoder itself gives the whole files.
    Loaded jpeg_loaded = load_bytes(base), tga_loaded = load_bytes(tga);
    ASSERT_TRUE(jpeg_loaded.ok && tga_loaded.ok);
    const int32_t jw = jpeg_loaded.image.width, jh = jpeg_loaded.image.height;
    const int32_t tw = tga_loaded.image.width, th = tga_loaded.image.height;

    struct Case {
        const char* what;
        Bytes bytes;
        int32_t max_side;
        PeekOutcome outcome;
        int32_t width, height;   // when Sized
    };
    const Case cases[] = {
        {"whole JPEG", base, 0, PeekOutcome::Sized, jw, jh},
        {"JPEG through its frame header", Bytes(base.begin(), base.begin() + ptrdiff_t(after_frame)), 0,
         PeekOutcome::Sized, jw, jh},
        {"JPEG cut inside its frame header", Bytes(base.begin(), base.begin() + ptrdiff_t(after_frame - 1)), 0,
         PeekOutcome::Unknown, 0, 0},
        {"Huffman table of 257 codes", bad_table, 0, PeekOutcome::Unknown, 0, 0},
        {"JPEG 16385 rows", tall_jpeg, 0, PeekOutcome::Refused, 0, 0},
        {"JPEG 16385 rows, limit raised", tall_jpeg, 16385, PeekOutcome::Sized, jw, 16385},
        {"whole TGA", tga, 0, PeekOutcome::Sized, tw, th},
        {"TGA header alone", Bytes(tga.begin(), tga.begin() + 18), 0, PeekOutcome::Sized, tw, th},
        {"TGA 16385 wide", wide_tga, 0, PeekOutcome::Refused, 0, 0},
        {"TGA 16385 wide, limit raised", wide_tga, 20000, PeekOutcome::Sized, 16385, th},
        {"neither", Bytes(100, 0xEE), 0, PeekOutcome::Refused, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes exact(c.bytes);
        int32_t w = -1, h = -1;
        int32_t limit = c.max_side > 0 ? c.max_side : IMAGE_MAX_SIDE;
        EXPECT_EQ(peek_image_size_from_memory(exact.data(), int64_t(exact.size()), &w, &h, limit),
                  c.outcome);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

// A frame far bigger than its scans could hold: the baseline fixture's
// 20 x 12 data under a 23000 x 23000 header (RGBA just below 2^31 bytes).
// It would decode zeros for seconds into 2 GiB; it is refused up front.
// The same data under headers it can still fill decodes.
TEST(Decode, FrameLargerThanItsDataFails)
{
    Bytes base = read_fixture("baseline.jpg");
    size_t sof = 2;
    while (!(base[sof] == 0xFF && base[sof + 1] == 0xC0))
        ++sof;
    struct Case {
        int width, height;
        bool ok;
    } cases[] = {{23000, 23000, false}, {20, 12, true}, {64, 64, true}, {2048, 2048, false}};
    for (const Case& c : cases) {
        Bytes b = base;
        b[sof + 5] = uint8_t(c.height >> 8);
        b[sof + 6] = uint8_t(c.height);
        b[sof + 7] = uint8_t(c.width >> 8);
        b[sof + 8] = uint8_t(c.width);
        EXPECT_EQ(load_bytes(b).ok, c.ok) << c.width << " x " << c.height;
    }
}

// The fuzz findings: faults of the packaged stb_image (2.27) that come out
// of the entropy-coded data, so no check before decoding can see them
// (fuzz/findings/README.md). Both pass the segment walk. Without the
// undefined-behaviour sanitizer each decodes to the same garbage every time
// (the DC overflow wraps, since the stb unit is built with -fwrapv); the
// pixels are pinned, so a different stb that decodes them differently is
// noticed and judged again. Under the sanitizer the shift past 32 bits
// still ends the process: when a new stb no longer does, the finding and
// the checks before decoding are due for a fresh look.
struct FuzzFinding {
    const char* name;
    int32_t width, height, components;
    bool progressive;
    uint64_t fingerprint;  // FNV-1a of the RGBA pixels
    bool undefined_shift;  // reported by the sanitizer even with -fwrapv
};

const FuzzFinding kFuzzFindings[] = {
    {"dc-times-quant-overflow.jpg", 20, 16652, 3, false, 0xfc152b35961a824full, false},
    {"bit-reader-shift-past-marker.jpg", 20, 19, 3, true, 0x4e3d1f0e0478bd8aull, true},
};

uint64_t fingerprint(const Bytes& bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

TEST(Decode, FuzzFindingsStillReachTheDecoderAndDecodeAsBefore)
{
    // The first finding's frame is 16652 rows tall: it reaches the decoder
    // only with the side limit raised.
    const int32_t raised = 65535;
    for (const FuzzFinding& f : kFuzzFindings) {
        Bytes bytes = read_file(std::string(KORVANTILE_FUZZ_FINDINGS "/") + f.name);
        ASSERT_FALSE(bytes.empty()) << f.name;
        EXPECT_TRUE(walk_jpeg(bytes.data(), (int64_t)bytes.size()).sound) << f.name;
#if KORVANTILE_SANITIZE
        if (f.undefined_shift) {
            EXPECT_DEATH(load_bytes(bytes, raised), "shift exponent") << f.name;
            continue;
        }
#endif
        soil_heap(0xAB);
        Loaded a = load_bytes(bytes, raised);
        soil_heap(0x3C);
        Loaded b = load_bytes(bytes, raised);
        ASSERT_TRUE(a.ok) << f.name;
        EXPECT_EQ(a.image.width, f.width) << f.name;
        EXPECT_EQ(a.image.height, f.height) << f.name;
        EXPECT_EQ(a.image.components, f.components) << f.name;
        EXPECT_EQ(a.progressive, f.progressive) << f.name;
        EXPECT_EQ(a.rgba, b.rgba) << f.name;
        EXPECT_EQ(fingerprint(a.rgba), f.fingerprint) << f.name << " " << std::hex << fingerprint(a.rgba);
    }
}

}  // namespace

namespace {

LoadFailure failure_of(const Bytes& b)
{
    Image image;
    bool progressive = false;
    LoadFailure why = LoadFailure::None;
    uint8_t* copy = (uint8_t*)std::malloc(b.size() ? b.size() : 1);
    if (!b.empty())
        std::memcpy(copy, b.data(), b.size());
    if (load_image_from_memory(copy, (int64_t)b.size(), &image, &progressive, &why))
        release_image(image.pixels);
    std::free(copy);
    return why;
}

} // namespace

// The report's reasons: a file cut anywhere is "cut short", content that is
// neither format is not an image, a JPEG that ends whole but breaks the
// segment rules is corrupt, and a file that cannot be read gives the
// system's own words.
TEST(Decode, FailuresSayWhy)
{
    Bytes jpeg = read_fixture("baseline.jpg");
    ASSERT_EQ(failure_of(jpeg), LoadFailure::None);
    for (size_t n = 2; n + 1 < jpeg.size(); n += 7)
        EXPECT_EQ(failure_of(Bytes(jpeg.begin(), jpeg.begin() + (ptrdiff_t)n)), LoadFailure::CutShort)
            << "cut to " << n;
    Bytes tga = build_tga(tga_test_pattern(6, 4), 6, 4, TgaLayout{}, nullptr);
    ASSERT_EQ(failure_of(tga), LoadFailure::None);
    for (size_t n = 18; n < tga.size(); n++)
        EXPECT_EQ(failure_of(Bytes(tga.begin(), tga.begin() + (ptrdiff_t)n)), LoadFailure::CutShort)
            << "cut to " << n;
    // A whole grey TGA of 16385 x 1.
    Bytes wide = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x40, 1, 0, 8, 0x20};
    wide.resize(wide.size() + 16385, 0x80);
    struct Case { Bytes bytes; LoadFailure why; };
    const Case cases[] = {
        {{}, LoadFailure::NotAnImage},
        {{'h', 'e', 'l', 'l', 'o'}, LoadFailure::NotAnImage},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, LoadFailure::NotAnImage},
        {Bytes(tga.begin(), tga.begin() + 10), LoadFailure::NotAnImage},   // no whole header
        {{0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xD9}, LoadFailure::Corrupt},     // a marker no decoder takes
        {wide, LoadFailure::TooLarge},                                     // a side above 16384
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure_of(c.bytes), c.why) << c.bytes.size() << " bytes";

    std::string dir = make_temp_dir();
    platform_open_trees(dir.c_str(), dir.c_str());
    Image image;
    bool progressive = false;
    LoadResult why;
    EXPECT_FALSE(load_image(&g_test_read_buffer, (dir + "/missing.tga").c_str(), &image,
                            &progressive, nullptr, &why));
    EXPECT_EQ(why.failure, LoadFailure::Unreadable);
    char text[256];
    load_failure_text(why, text, sizeof text);
    char expected[256];
    platform_error_text(why.system_error, expected, sizeof expected);
    EXPECT_STREQ(text, expected);
    EXPECT_NE(text[0], '\0');
    remove_tree(dir);
}
