// The fast writers against stb itself, byte for byte: every size shape the
// block and group edges care about, contents that reach every Huffman
// path, 1 to 4 components, every quality class (including the values stb
// clamps), on each kernel set in turn.
#include "codec/write/encode.h"
#include "codec/read/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/texture_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Content { Noise, Basis, Impulses, Gradient, Flat, Patchwork };
const char* content_name(Content c)
{
    static const char* names[] = {"noise", "basis", "impulses", "gradient", "flat", "patchwork"};
    return names[int(c)];
}

// Packed pixels at `comp` bytes each.
Bytes make_pixels(int32_t w, int32_t h, int32_t comp, Content content, uint32_t seed = 1)
{
    Bytes p(size_t(w) * size_t(h) * size_t(comp));
    uint32_t s = seed * 2654435761u + 12345u;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            for (int32_t c = 0; c < comp; c++) {
                size_t i = (size_t(y) * size_t(w) + size_t(x)) * size_t(comp) + size_t(c);
                int v = 0;
                switch (content) {
                case Content::Noise:
                    s = s * 1664525u + 1013904223u;
                    v = int(s >> 24);
                    break;
                case Content::Basis: {
                    // A different full-swing cosine pair in every block and channel.
                    int u = (x / 8 + c) % 8, f = (y / 8 + 3 * c) % 8;
                    double b = std::cos((2 * (x % 8) + 1) * u * std::numbers::pi / 16) *
                               std::cos((2 * (y % 8) + 1) * f * std::numbers::pi / 16);
                    v = int(std::lround(127.5 + 127.5 * b));
                    break;
                }
                case Content::Impulses:
                    v = (i * 2654435761u) % 211 == 0 ? 255 : 0;
                    break;
                case Content::Gradient:
                    v = (x * 255 / (w > 1 ? w - 1 : 1) + y * 3 + c * 40) & 255;
                    break;
                case Content::Flat:
                    v = c == 0 ? 255 : 128;
                    break;
                case Content::Patchwork:
                    // Grey patches (R = G = B) between colour noise, at widths
                    // that fall across groups of blocks, so grey groups come
                    // after colour ones and carry the chroma DC prediction on.
                    s = s * 1664525u + 1013904223u;
                    v = (x / 40 + y / 16) % 2 == 0 ? (x * 7 + y * 3) & 255 : int(s >> 24);
                    break;
                }
                p[i] = uint8_t(v);
            }
        }
    }
    return p;
}

struct Encoded {
    bool ok;
    Bytes bytes;
};

Encoded jpeg(const Bytes& px, int32_t w, int32_t h, int32_t comp, int32_t q, EncodePath path)
{
    EncodeBuffer b = {};
    Encoded e;
    e.ok = encode_jpeg(&b, px.data(), w, h, comp, q, path);
    e.bytes.assign(b.bytes, b.bytes + b.size);
    encode_buffer_release(&b);
    return e;
}

Encoded tga(const Bytes& px, int32_t w, int32_t h, int32_t comp, EncodePath path)
{
    EncodeBuffer b = {};
    Encoded e;
    e.ok = encode_tga(&b, px.data(), w, h, comp, path);
    e.bytes.assign(b.bytes, b.bytes + b.size);
    encode_buffer_release(&b);
    return e;
}

// Where two encodings first differ, for the failure message.
std::string first_difference(const Bytes& a, const Bytes& b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t i = 0;
    while (i < n && a[i] == b[i])
        i++;
    char text[96];
    std::snprintf(text, sizeof text, "sizes %zu/%zu, first difference at byte %zu", a.size(),
                  b.size(), i);
    return text;
}

struct Size {
    int32_t w, h;
};
// 23 wide: a vector row kernel's wide loop, its four-pixel loop and its tail.
const Size SMALL_SIZES[] = {{1, 1},    {7, 13},   {17, 9}, {23, 5},
                            {2049, 3}, {3, 2049}, {65, 1}, {257, 129}};
const Content CONTENTS[] = {Content::Noise, Content::Basis, Content::Impulses, Content::Gradient,
                            Content::Flat, Content::Patchwork};
// 0 and the values past either end are stb's to clamp (0 means 90).
const int32_t QUALITIES[] = {1, 50, 75, 90, 91, 100, 0, -7, 250};

}  // namespace

// Names the kernel set in test listings.
void PrintTo(EncodePath path, std::ostream* os)
{
    *os << (path == EncodePath::Stb     ? "stb"
            : path == EncodePath::Sse2  ? "sse2"
            : path == EncodePath::Ssse3 ? "ssse3"
                                        : "avx2");
}

namespace {

struct EncodeTest : ::testing::TestWithParam<EncodePath> {
    void SetUp() override
    {
        encode_init();
        if (int32_t(GetParam()) > int32_t(encode_best_path()))
            GTEST_SKIP() << "this processor lacks the kernel set";
    }
};

void expect_same_jpeg(const Bytes& px, int32_t w, int32_t h, int32_t comp, int32_t q,
                      EncodePath path, const char* what, int* failures)
{
    Encoded ref = jpeg(px, w, h, comp, q, EncodePath::Stb);
    Encoded fast = jpeg(px, w, h, comp, q, path);
    ASSERT_TRUE(ref.ok);
    if (fast.ok && fast.bytes == ref.bytes)
        return;
    ADD_FAILURE() << w << "x" << h << " comp " << comp << " q " << q << " " << what << ": "
                  << first_difference(fast.bytes, ref.bytes);
    ++*failures;
}

TEST_P(EncodeTest, JpegBytesAreStbsForEverySmallShape)
{
    int failures = 0;
    for (const Size& s : SMALL_SIZES)
        for (Content c : CONTENTS)
            for (int32_t comp = 1; comp <= 4 && failures < 10; comp++) {
                Bytes px = make_pixels(s.w, s.h, comp, c, uint32_t(s.w * 31 + comp));
                for (int32_t q : QUALITIES)
                    expect_same_jpeg(px, s.w, s.h, comp, q, GetParam(), content_name(c),
                                     &failures);
            }
}

// The largest image the tool writes, at its default quality and the
// highest subsampled one, from the RGBA it always hands over.
TEST_P(EncodeTest, JpegBytesAreStbsForTheLargestImage)
{
    int failures = 0;
    for (Content c : {Content::Noise, Content::Basis, Content::Impulses, Content::Patchwork}) {
        Bytes px = make_pixels(2048, 1024, 4, c);
        for (int32_t q : {100, 90})
            expect_same_jpeg(px, 2048, 1024, 4, q, GetParam(), content_name(c), &failures);
    }
    Bytes grey = make_pixels(2048, 1024, 1, Content::Gradient);
    expect_same_jpeg(grey, 2048, 1024, 1, 75, GetParam(), "grey gradient", &failures);
}

TEST_P(EncodeTest, TgaBytesAreStbsForEveryShape)
{
    for (const Size& s : SMALL_SIZES)
        for (int32_t comp = 1; comp <= 4; comp++) {
            Bytes px = make_pixels(s.w, s.h, comp, Content::Noise, uint32_t(comp));
            Encoded ref = tga(px, s.w, s.h, comp, EncodePath::Stb);
            Encoded fast = tga(px, s.w, s.h, comp, GetParam());
            ASSERT_TRUE(ref.ok);
            EXPECT_TRUE(fast.ok);
            EXPECT_EQ(fast.bytes, ref.bytes) << s.w << "x" << s.h << " comp " << comp << ": "
                                             << first_difference(fast.bytes, ref.bytes);
        }
}

// What the writer hands over: RGBA with the source's channel count. A
// 24-bit TGA is read out of RGBA directly, where stb needs it packed first.
TEST_P(EncodeTest, ImagesAsTheWriterHandsThemOverGiveStbsBytes)
{
    for (const Size& s : SMALL_SIZES)
        for (int32_t comp = 1; comp <= 4; comp++) {
            Bytes px = make_pixels(s.w, s.h, 4, Content::Noise, uint32_t(comp + 5));
            Image image{px.data(), s.w, s.h, comp};
            for (ImageKind kind : {ImageKind::Tga, ImageKind::Jpeg}) {
                EncodeBuffer ref = {}, fast = {};
                ASSERT_TRUE(encode_image_on(&ref, image, kind, 100, EncodePath::Stb));
                EXPECT_TRUE(encode_image_on(&fast, image, kind, 100, GetParam()));
                Bytes a(ref.bytes, ref.bytes + ref.size), b(fast.bytes, fast.bytes + fast.size);
                EXPECT_EQ(b, a) << s.w << "x" << s.h << " comp " << comp
                                << (kind == ImageKind::Tga ? " tga: " : " jpeg: ")
                                << first_difference(b, a);
                encode_buffer_release(&ref);
                encode_buffer_release(&fast);
            }
        }
}

// stb's own run-length coder on packed pixels.
Bytes stb_rle(const Bytes& packed, int32_t w, int32_t h, int32_t comp)
{
    return stb_tga_bytes(packed, w, h, comp, true);
}

Encoded tga_rle(const Bytes& px, int32_t w, int32_t h, int32_t comp, EncodePath path)
{
    EncodeBuffer b = {};
    Encoded e;
    e.ok = encode_tga(&b, px.data(), w, h, comp, path, true);
    e.bytes.assign(b.bytes, b.bytes + b.size);
    encode_buffer_release(&b);
    return e;
}

// Rows of what run-length coding cares about: runs of one pixel (past 128
// too), alternations (A B A B: stb's literal packets stop where a pixel
// equals the one two before), short noise, each pixel from a small palette
// so runs also form by chance.
Bytes make_runs(int32_t w, int32_t h, int32_t comp, uint32_t seed)
{
    Bytes p(size_t(w) * size_t(h) * size_t(comp));
    uint32_t s = seed * 2654435761u + 7u;
    auto next = [&s] { return (s = s * 1664525u + 1013904223u) >> 16; };
    size_t pixels = size_t(w) * size_t(h);
    for (size_t i = 0; i < pixels;) {
        uint32_t kind = next() % 3, n = 1 + next() % 300;
        uint32_t a = next() % 4, b = next() % 4;
        for (uint32_t k = 0; k < n && i < pixels; k++, i++) {
            uint32_t pick = kind == 0 ? a : kind == 1 ? (k % 2 ? b : a) : next() % 4;
            for (int32_t c = 0; c < comp; c++)
                p[i * size_t(comp) + size_t(c)] = uint8_t(pick * 60 + c);
        }
    }
    return p;
}

TEST_P(EncodeTest, RunLengthTgaBytesAreStbsForEveryShape)
{
    int failures = 0;
    for (const Size& s : SMALL_SIZES)
        for (int32_t comp = 1; comp <= 4 && failures < 10; comp++)
            for (int32_t content = 0; content < 3; content++) {
                Bytes px = content == 0   ? make_runs(s.w, s.h, comp, uint32_t(s.w + comp))
                           : content == 1 ? make_pixels(s.w, s.h, comp, Content::Patchwork, 3)
                                          : make_pixels(s.w, s.h, comp, Content::Flat);
                Bytes ref = stb_rle(px, s.w, s.h, comp);
                // The stb path's plain rows too: the tool's run-length
                // writer there, since stb's switch stays off.
                for (EncodePath path : {EncodePath::Stb, GetParam()}) {
                    Encoded fast = tga_rle(px, s.w, s.h, comp, path);
                    EXPECT_TRUE(fast.ok);
                    if (fast.bytes != ref) {
                        ADD_FAILURE() << s.w << "x" << s.h << " comp " << comp << " content "
                                      << content << ": " << first_difference(fast.bytes, ref);
                        failures++;
                    }
                }
            }
}

// The run-length files hold the pixels they were given: the TGA reader
// (a decoder independent of the writers) gives them back.
TEST_P(EncodeTest, RunLengthTgaDecodesToItsPixels)
{
    const int32_t w = 257, h = 9;
    for (int32_t comp = 1; comp <= 4; comp++) {
        Bytes px = make_runs(w, h, comp, uint32_t(comp));
        Encoded e = tga_rle(px, w, h, comp, GetParam());
        ASSERT_TRUE(e.ok);
        EXPECT_EQ(e.bytes[2], comp <= 2 ? 11 : 10);
        Image image;
        bool progressive = false;
        ASSERT_TRUE(load_image_from_memory(e.bytes.data(), int64_t(e.bytes.size()), &image,
                                           &progressive));
        EXPECT_EQ(image.components, comp);
        int mismatches = 0;
        for (int64_t i = 0; i < int64_t(w) * h; i++) {
            const uint8_t* in = &px[size_t(i * comp)];
            const uint8_t* out = image.pixels + i * 4;
            uint8_t want[4] = {in[0], in[comp >= 3 ? 1 : 0], in[comp >= 3 ? 2 : 0],
                               comp == 2 ? in[1] : comp == 4 ? in[3] : uint8_t(255)};
            mismatches += std::memcmp(out, want, 4) != 0;
        }
        EXPECT_EQ(mismatches, 0) << "comp " << comp;
        release_image(image.pixels);
    }
}

// The source's layout from the RGBA the writer hands over: grey is R, grey
// and alpha R and A; raw or run-length, every channel count.
TEST_P(EncodeTest, ImagesInTheSourceLayoutGiveStbsBytes)
{
    for (const Size& s : SMALL_SIZES)
        for (int32_t comp = 1; comp <= 4; comp++)
            for (bool run_length : {false, true}) {
                Bytes px = make_runs(s.w, s.h, 4, uint32_t(comp + 11));
                Image image{px.data(), s.w, s.h, comp};
                TgaWriteLayout layout{comp, run_length};
                Bytes packed = stb_channels(px, comp);
                Bytes a = run_length ? stb_rle(packed, s.w, s.h, comp)
                                     : tga(packed, s.w, s.h, comp, EncodePath::Stb).bytes;
                ASSERT_EQ(a[16], comp * 8);
                for (EncodePath path : {EncodePath::Stb, GetParam()}) {
                    EncodeBuffer fast = {};
                    EXPECT_TRUE(encode_image_on(&fast, image, ImageKind::Tga, 100, path, layout));
                    Bytes b(fast.bytes, fast.bytes + fast.size);
                    EXPECT_EQ(b, a) << s.w << "x" << s.h << " comp " << comp << " rle "
                                    << run_length << ": " << first_difference(b, a);
                    encode_buffer_release(&fast);
                }
            }
}

// Beyond the 16 MiB stb's path packs RGB into at first: the scratch grows.
TEST_P(EncodeTest, TwentyFourBitTgaBeyondTheFirstScratchIsStbs)
{
    Bytes px = make_pixels(2400, 2400, 4, Content::Gradient);
    Image image{px.data(), 2400, 2400, 3};
    EncodeBuffer ref = {}, fast = {};
    ASSERT_TRUE(encode_image_on(&ref, image, ImageKind::Tga, 100, EncodePath::Stb));
    ASSERT_TRUE(encode_image_on(&fast, image, ImageKind::Tga, 100, GetParam()));
    EXPECT_EQ(ref.size, 18 + 2400 * 2400 * 3);
    EXPECT_TRUE(ref.size == fast.size && std::memcmp(ref.bytes, fast.bytes, size_t(ref.size)) == 0);
    encode_buffer_release(&ref);
    encode_buffer_release(&fast);
}

// The packets of one grey row, written out by hand from the format: a
// header byte (count - 1, top bit set for a repeat) before one pixel of a
// repeat or every pixel of a literal run, cut as stb cuts them.
TEST(EncodeTgaRunLength, PacketsAreCutAsStbCutsThem)
{
    struct Case {
        const char* what;
        Bytes row;
        Bytes packets;
    };
    Bytes long_run(130, 7), distinct(129);
    for (size_t i = 0; i < distinct.size(); i++)
        distinct[i] = uint8_t(i);
    Bytes long_packets = {0xFF, 7, 0x81, 7};   // 128 and 2
    Bytes distinct_packets = {0x7F};
    for (size_t i = 0; i < 128; i++)
        distinct_packets.push_back(distinct[i]);
    distinct_packets.push_back(0x00);
    distinct_packets.push_back(128);
    const Case cases[] = {
        {"one pixel", {9}, {0x00, 9}},
        {"a run then a single", {5, 5, 5, 6}, {0x82, 5, 0x00, 6}},
        // The literal run stops before a pixel equal to the one two back.
        {"an alternation", {1, 2, 1, 3}, {0x00, 1, 0x02, 2, 1, 3}},
        // The same rule keeps the run's first pixel in the literal run.
        {"a literal into a run", {1, 2, 3, 3, 3}, {0x02, 1, 2, 3, 0x81, 3}},
        {"a run past 128", long_run, long_packets},
        {"129 distinct", distinct, distinct_packets},
    };
    for (const Case& c : cases) {
        int32_t w = int32_t(c.row.size());
        Bytes want = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), 1, 0, 8, 0};
        for (uint8_t b : c.packets)
            want.push_back(b);
        EXPECT_EQ(stb_rle(c.row, w, 1, 1), want) << c.what << ", stb";
        for (EncodePath path : {EncodePath::Stb, encode_best_path()}) {
            Encoded e = tga_rle(c.row, w, 1, 1, path);
            EXPECT_TRUE(e.ok);
            EXPECT_EQ(e.bytes, want) << c.what;
        }
    }
}

// Magnitude bounds through stb's one-dimensional DCT: a sum or difference
// is at most the sum of its operands' bounds, a product scales its bound.
void dct_bound(const double* in, double* out)
{
    double t0 = in[0] + in[7], t7 = t0, t1 = in[1] + in[6], t6 = t1;
    double t2 = in[2] + in[5], t5 = t2, t3 = in[3] + in[4], t4 = t3;
    double t10 = t0 + t3, t13 = t10, t11 = t1 + t2, t12 = t11;
    double z1 = (t12 + t13) * 0.707106781;
    out[0] = out[4] = t10 + t11;
    out[2] = out[6] = t13 + z1;
    double o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
    double z5 = (o10 + o12) * 0.382683433;
    double z2 = o10 * 0.541196100 + z5, z4 = o12 * 1.306562965 + z5;
    double z3 = o11 * 0.707106781, z11 = t7 + z3, z13 = z11;
    out[5] = out[3] = z13 + z2;
    out[1] = out[7] = z11 + z4;
}

// The fast encoder skips the chroma arithmetic of a block whose pixels all
// have R = G = B and writes zero coefficients (4:2:0 too: its averages
// stay within the same bound). Proof that stb gets zeros
// too: Cb and Cr as stb computes them in float, for every grey level,
// carried through both DCT passes by magnitude and scaled by the largest
// reciprocal quantiser there is (a step of 1 and the two smallest AAN
// factors), stay far below what rounds to a nonzero coefficient. The float
// rounding inside the DCT changes such a bound by parts in a million.
TEST(EncodeGrey, ChromaOfEveryGreyBlockQuantisesToZero)
{
    double largest = 0;
    for (int x = 0; x < 256; x++) {
        float r = float(x), g = r, b = r;
        float u = -0.16874f * r - 0.33126f * g + 0.50000f * b;
        float v = +0.50000f * r - 0.41869f * g - 0.08131f * b;
        largest = std::max({largest, double(std::fabs(u)), double(std::fabs(v))});
    }
    EXPECT_GT(largest, 0.0);   // not exactly zero: the bound below is needed
    double block[64], rows[64], cols[64];
    for (double& e : block)
        e = largest;
    for (int r = 0; r < 8; r++)
        dct_bound(block + 8 * r, rows + 8 * r);
    for (int c = 0; c < 8; c++) {
        double in[8], out[8];
        for (int r = 0; r < 8; r++)
            in[r] = rows[8 * r + c];
        dct_bound(in, out);
        for (int r = 0; r < 8; r++)
            cols[8 * r + c] = out[r];
    }
    const double smallest_aan = 0.275899379 * 2.828427125;
    double coefficient = *std::max_element(cols, cols + 64) / (smallest_aan * smallest_aan);
    EXPECT_LT(coefficient, 0.01);   // rounds to 0, with room to spare
}

INSTANTIATE_TEST_SUITE_P(Kernels, EncodeTest,
                         ::testing::Values(EncodePath::Sse2, EncodePath::Ssse3, EncodePath::Avx2),
                         [](const ::testing::TestParamInfo<EncodePath>& info) {
                             return std::string(info.param == EncodePath::Sse2    ? "Sse2"
                                                : info.param == EncodePath::Ssse3 ? "Ssse3"
                                                                                  : "Avx2");
                         });

}  // namespace
