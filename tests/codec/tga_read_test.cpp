// The TGA reader against stb's own loader, byte for byte: the fixtures, a
// generated table of every form stb reads (written field by field, with
// random payloads, run-length packets that cross rows and run past the
// image, out-of-range colour-map indices), each vector kernel against the
// plain loop, and every truncation refused without a read past the end.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/read/decode.h"
#include "codec/read/tga_check.h"
#include "codec/read/tga_read.h"
#include "support/listing.h"
#include "support/support.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    bool ok = false;
    int32_t width = 0, height = 0, components = 0;
    Bytes rgba;
};

// From exact-size heap copies, so a read past the end shows under ASan.
uint8_t* heap_copy(const Bytes& b)
{
    uint8_t* p = static_cast<uint8_t*>(std::malloc(b.size() ? b.size() : 1));
    if (!b.empty())
        std::memcpy(p, b.data(), b.size());
    return p;
}

Decoded keep(uint8_t* pixels, int32_t w, int32_t h, int32_t c)
{
    Decoded d;
    if (!pixels)
        return d;
    d.ok = true;
    d.width = w;
    d.height = h;
    d.components = c;
    d.rgba.assign(pixels, pixels + size_t(w) * h * 4);
    release_image(pixels);
    return d;
}

Decoded by_stb(const Bytes& file)
{
    uint8_t* copy = heap_copy(file);
    int w = 0, h = 0, c = 0;
    uint8_t* pixels = stbi_load_from_memory(copy, int(file.size()), &w, &h, &c, 4);
    std::free(copy);
    return keep(pixels, w, h, c);
}

Decoded by_reader(const Bytes& file, TgaReadPath path)
{
    uint8_t* copy = heap_copy(file);
    int32_t w = 0, h = 0, c = 0;
    uint8_t* pixels = tga_load_on(copy, int64_t(file.size()), &w, &h, &c, path);
    std::free(copy);
    return keep(pixels, w, h, c);
}

Decoded by_decoder(const Bytes& file)
{
    uint8_t* copy = heap_copy(file);
    Image image;
    bool progressive = false;
    bool ok = load_image_from_memory(copy, int64_t(file.size()), &image, &progressive);
    std::free(copy);
    return ok ? keep(image.pixels, image.width, image.height, image.components) : Decoded{};
}

std::vector<TgaReadPath> reader_paths()
{
    std::vector<TgaReadPath> paths;
    for (TgaReadPath p : {TgaReadPath::Plain, TgaReadPath::Ssse3, TgaReadPath::Avx2})
        if (int32_t(p) <= int32_t(tga_read_best_path()))
            paths.push_back(p);
    return paths;
}

TgaReadKernels kernels_of(TgaReadPath p)
{
    return p == TgaReadPath::Avx2    ? tga_read_kernels_avx2()
           : p == TgaReadPath::Ssse3 ? tga_read_kernels_ssse3()
                                     : tga_read_kernels_plain();
}

// Every path gives stb's outcome and bytes; into a block pre-filled with
// 0x00 and again with 0xFF it gives the same, so it writes every byte.
void expect_as_stb(const Bytes& file, const std::string& what)
{
    Decoded ref = by_stb(file);
    ASSERT_TRUE(ref.ok) << what << ": stb refuses it, the table is wrong";
    for (TgaReadPath path : reader_paths()) {
        Decoded got = by_reader(file, path);
        ASSERT_TRUE(got.ok) << what << " path " << int32_t(path);
        EXPECT_EQ(got.width, ref.width) << what;
        EXPECT_EQ(got.height, ref.height) << what;
        EXPECT_EQ(got.components, ref.components) << what;
        EXPECT_TRUE(got.rgba == ref.rgba) << what << " path " << int32_t(path);
        for (uint8_t fill : {0x00, 0xFF}) {
            Bytes out(ref.rgba.size(), fill);
            uint8_t* copy = heap_copy(file);
            EXPECT_TRUE(tga_read_rgba(copy, int64_t(file.size()), out.data(), kernels_of(path)));
            std::free(copy);
            EXPECT_TRUE(out == ref.rgba) << what << " fill " << int(fill);
        }
    }
    Decoded through = by_decoder(file);
    EXPECT_TRUE(through.ok && through.rgba == ref.rgba && through.components == ref.components)
        << what << ": the decoder";
}

// A form as the header states it.
struct Form {
    bool mapped;
    int32_t image_type;  // 1, 2 or 3; run-length adds 8
    int32_t bits;        // pixel bits, or index bits when mapped
    int32_t map_bits;    // entry bits when mapped
};

int32_t stored_colour_bytes(int32_t bits, bool grey)
{
    if (bits == 15 || (bits == 16 && !grey))
        return 2;
    return bits / 8;
}

void put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

struct Layout {
    bool rle;
    bool top_down;
    int32_t id_length;
    int32_t map_first;   // bytes stb skips before the map
    int32_t map_length;  // entries (mapped only)
    uint8_t descriptor_extra;  // alpha bits, right-to-left bit: ignored by stb
};

// A header and a random payload of exactly what stb reads. Run-length
// packets have random lengths and kinds, so they cross rows and the last
// one runs past the image; indices may point past the map.
Bytes make_tga(const Form& f, const Layout& l, int32_t w, int32_t h, std::mt19937& rng)
{
    auto byte = [&] { return uint8_t(rng()); };
    Bytes b;
    b.push_back(uint8_t(l.id_length));
    b.push_back(f.mapped ? 1 : 0);
    b.push_back(uint8_t(f.image_type + (l.rle ? 8 : 0)));
    // An unmapped file's map fields are left as junk: stb ignores them.
    put16(b, f.mapped ? uint32_t(l.map_first) : 0x0101);
    put16(b, f.mapped ? uint32_t(l.map_length) : 0x0202);
    b.push_back(f.mapped ? uint8_t(f.map_bits) : 24);
    put16(b, 3);
    put16(b, 4);
    put16(b, uint32_t(w));
    put16(b, uint32_t(h));
    b.push_back(uint8_t(f.bits));
    b.push_back(uint8_t((l.top_down ? 0x20 : 0) | l.descriptor_extra));
    for (int32_t i = 0; i < l.id_length + (f.mapped ? l.map_first : 0); i++)
        b.push_back(byte());
    int32_t element;
    if (f.mapped) {
        int32_t entry = stored_colour_bytes(f.map_bits, false);
        for (int32_t i = 0; i < l.map_length * entry; i++)
            b.push_back(byte());
        element = f.bits / 8;
    } else {
        element = stored_colour_bytes(f.bits, f.image_type == 3);
    }
    auto pixel = [&] {
        if (!f.mapped) {
            for (int32_t i = 0; i < element; i++)
                b.push_back(byte());
            return;
        }
        // Mostly inside the map, now and then past it.
        uint32_t index = rng() % 8 == 0 ? uint32_t(l.map_length + rng() % 300)
                                        : uint32_t(rng() % uint32_t(l.map_length));
        if (element == 1)
            b.push_back(uint8_t(index));
        else
            put16(b, index);
    };
    int64_t left = int64_t(w) * h;
    while (left > 0) {
        if (!l.rle) {
            pixel();
            left--;
            continue;
        }
        // Long runs now and then, so runs span whole rows.
        int32_t count = rng() % 4 == 0 ? 1 + int32_t(rng() % 128) : 1 + int32_t(rng() % 6);
        bool repeat = rng() % 2 == 0;
        b.push_back(uint8_t((repeat ? 0x80 : 0) | (count - 1)));
        int64_t stored = repeat ? 1 : (count < left ? count : left);
        for (int64_t i = 0; i < stored; i++)
            pixel();
        left -= count;
    }
    return b;
}

std::vector<Form> every_form()
{
    std::vector<Form> forms;
    for (int32_t type : {2, 3})
        for (int32_t bits : {8, 15, 16, 24, 32})
            forms.push_back({false, type, bits, 0});
    for (int32_t index_bits : {8, 16})
        for (int32_t map_bits : {8, 15, 16, 24, 32})
            forms.push_back({true, 1, index_bits, map_bits});
    return forms;
}

std::string describe(const Form& f, const Layout& l, int32_t w, int32_t h)
{
    return std::string(f.mapped ? "mapped" : "type ") + (f.mapped ? "" : std::to_string(f.image_type)) +
           " bits " + std::to_string(f.bits) + (f.mapped ? " map " + std::to_string(f.map_bits) : "") +
           (l.rle ? " rle" : " raw") + (l.top_down ? " top-down" : " bottom-up") + " id " +
           std::to_string(l.id_length) + " first " + std::to_string(l.map_first) + " len " +
           std::to_string(l.map_length) + " " + std::to_string(w) + "x" + std::to_string(h);
}

TEST(TgaRead, EveryFormInTheFixturesMatchesStb)
{
    std::string dir = KORVANTILE_FIXTURES "/codec";
    int seen = 0;
    for (const auto& [name, is_dir] : list_directory(dir)) {
        if (is_dir || name.size() < 4 || name.substr(name.size() - 4) != ".tga")
            continue;
        expect_as_stb(read_file(dir + "/" + name), name);
        seen++;
    }
    EXPECT_GT(seen, 0);
}

TEST(TgaRead, GeneratedTableOfEveryFormMatchesStb)
{
    // Odd widths on both sides of every vector step (4, 6, 8, 10, 16, 18).
    const int32_t sides[][2] = {{1, 1},  {1, 9},  {9, 1},  {3, 5},  {5, 3},   {6, 2},
                                {15, 3}, {16, 4}, {17, 5}, {19, 7}, {33, 9},  {127, 3},
                                {130, 4}, {255, 2}, {301, 5}};
    std::mt19937 rng(22);
    for (const Form& f : every_form())
        for (bool rle : {false, true})
            for (bool top_down : {false, true})
                for (const auto& side : sides) {
                    Layout l{rle, top_down, 0, 0, 0, 0};
                    if (rng() % 3 == 0)
                        l.id_length = 1 + int32_t(rng() % 40);
                    if (f.mapped) {
                        l.map_first = rng() % 3 == 0 ? int32_t(rng() % 7) : 0;
                        int32_t most = f.bits == 8 ? 256 : 700;
                        l.map_length = 1 + int32_t(rng() % uint32_t(most));
                    }
                    l.descriptor_extra = uint8_t(rng() % 2 ? 0x10 : 0) | uint8_t(rng() % 16);
                    Bytes file = make_tga(f, l, side[0], side[1], rng);
                    std::string what = describe(f, l, side[0], side[1]);
                    ASSERT_TRUE(tga_data_complete(file.data(), int64_t(file.size()))) << what;
                    expect_as_stb(file, what);
                }
}

// Every 16-bit value, as 15- and as 16-bit colour, in one 256 x 256 image.
TEST(TgaRead, EverySixteenBitColourMatchesStb)
{
    for (int32_t bits : {15, 16}) {
        Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, uint8_t(bits), 0x20};
        for (uint32_t v = 0; v < 65536; v++)
            put16(b, v);
        expect_as_stb(b, "all 16-bit values, " + std::to_string(bits) + " bits");
    }
}

// Long single rows: the 16-pixel vector steps and every tail.
TEST(TgaRead, WideRowsMatchStb)
{
    std::mt19937 rng(5);
    for (int32_t w : {2047, 2048, 2049})
        for (const Form& f : every_form())
            for (bool rle : {false, true}) {
                Layout l{rle, rng() % 2 == 0, 0, 0, f.mapped ? 200 : 0, 0};
                expect_as_stb(make_tga(f, l, w, 3, rng), describe(f, l, w, 3));
            }
}

// The vector kernels equal the plain loops for every count up to a few
// steps, from exact-size blocks (ASan sees any read or write past them).
TEST(TgaRead, VectorKernelsMatchThePlainLoops)
{
    TgaReadKernels plain = tga_read_kernels_plain();
    std::mt19937 rng(9);
    for (TgaReadPath path : reader_paths()) {
        TgaReadKernels k = kernels_of(path);
        struct Row {
            TgaReadRow fast, reference;
            int32_t in_bytes;
        };
        const Row rows[] = {{k.grey, plain.grey, 1}, {k.bgr, plain.bgr, 3}, {k.bgra, plain.bgra, 4}};
        for (const Row& r : rows)
            for (int32_t count = 0; count <= 80; count++) {
                Bytes in(size_t(count) * r.in_bytes);
                for (uint8_t& v : in)
                    v = uint8_t(rng());
                uint8_t* src = heap_copy(in);
                uint8_t* a = static_cast<uint8_t*>(std::malloc(size_t(count) * 4 + 1));
                uint8_t* b = static_cast<uint8_t*>(std::malloc(size_t(count) * 4 + 1));
                r.fast(src, a, count);
                r.reference(src, b, count);
                EXPECT_EQ(std::memcmp(a, b, size_t(count) * 4), 0)
                    << "path " << int32_t(path) << " bytes " << r.in_bytes << " count " << count;
                std::free(src);
                std::free(a);
                std::free(b);
            }
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Whether the processor reports which register state is in use
// (XGETBV with ECX = 1), and whether the upper halves of the wide
// registers are among it.
bool can_read_state_in_use()
{
    unsigned a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0xD), "c"(1));
    return (a & 4) != 0;
}

bool wide_state_in_use()
{
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
    return (lo & 4) != 0;
}

// The AVX2 rows hand back clean upper register halves on every path (each
// count takes another mix of wide loop, four-pixel steps and tail): left
// dirty, the plain SSE conversion the decoder's caller runs next took twice
// as long.
TEST(TgaRead, Avx2KernelsLeaveTheWideRegistersClean)
{
    if (tga_read_best_path() < TgaReadPath::Avx2 || !can_read_state_in_use())
        GTEST_SKIP() << "no AVX2, or no XGETBV state-in-use report";
    TgaReadKernels k = tga_read_kernels_avx2();
    Bytes in(80 * 4, 0x5A), out(80 * 4 + 64);
    for (TgaReadRow row : {k.grey, k.bgr, k.bgra})
        for (int32_t count = 0; count <= 80; count++) {
            row(in.data(), out.data(), count);
            EXPECT_FALSE(wide_state_in_use()) << "count " << count;
        }
}
#endif

// Without the check in front, every cut is still refused by the reader
// itself, with no read past the end.
TEST(TgaRead, EveryTruncationIsRefusedWithinTheBuffer)
{
    std::mt19937 rng(3);
    for (const Form& f : every_form())
        for (bool rle : {false, true}) {
            Layout l{rle, false, 2, f.mapped ? 1 : 0, f.mapped ? 5 : 0, 0};
            Bytes file = make_tga(f, l, 7, 3, rng);
            for (size_t cut = 0; cut < file.size(); cut++) {
                Bytes part(file.begin(), file.begin() + cut);
                for (TgaReadPath path : reader_paths())
                    EXPECT_FALSE(by_reader(part, path).ok) << describe(f, l, 7, 3) << " cut " << cut;
            }
        }
}

// stb refuses an RGBA result above INT_MAX bytes only once it has decoded
// (and allocated) the whole image at its own channel count; the reader
// refuses the header. 40000 x 20000 grey is 800 MB to stb before it fails.
TEST(TgaRead, ResultAboveIntMaxIsRefused)
{
    Bytes b = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0};
    b[12] = uint8_t(40000 & 0xFF);
    b[13] = uint8_t(40000 >> 8);
    b[14] = uint8_t(20000 & 0xFF);
    b[15] = uint8_t(20000 >> 8);
    b.resize(b.size() + 64, 0x33);
    for (TgaReadPath path : reader_paths())
        EXPECT_FALSE(by_reader(b, path).ok);
}

}  // namespace
