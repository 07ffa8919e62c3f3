#include "codec/read/tga_read.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "codec/stb_glue.h"
#include "base/simd_paths.h"
#include "platform/platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {

// The plain loops: the reference the vector kernels must equal, and the
// kernels on a processor without SSSE3.
void grey_plain(const uint8_t* in, uint8_t* out, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = in[i];
        out[4 * i + 3] = 255;
    }
}

void bgr_plain(const uint8_t* in, uint8_t* out, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        out[4 * i] = in[3 * i + 2];
        out[4 * i + 1] = in[3 * i + 1];
        out[4 * i + 2] = in[3 * i];
        out[4 * i + 3] = 255;
    }
}

void bgra_plain(const uint8_t* in, uint8_t* out, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        out[4 * i] = in[4 * i + 2];
        out[4 * i + 1] = in[4 * i + 1];
        out[4 * i + 2] = in[4 * i];
        out[4 * i + 3] = in[4 * i + 3];
    }
}

// The forms files rarely hold keep one loop on every path.
void grey_alpha_row(const uint8_t* in, uint8_t* out, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = in[2 * i];
        out[4 * i + 3] = in[2 * i + 1];
    }
}

// 5-5-5 colour, R highest, widened as stb does (c * 255 / 31); the top bit
// is not alpha to stb, so every such pixel is opaque.
void rgb16_row(const uint8_t* in, uint8_t* out, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        uint32_t px = uint32_t(in[2 * i]) | uint32_t(in[2 * i + 1]) << 8;
        out[4 * i] = uint8_t(((px >> 10) & 31) * 255 / 31);
        out[4 * i + 1] = uint8_t(((px >> 5) & 31) * 255 / 31);
        out[4 * i + 2] = uint8_t((px & 31) * 255 / 31);
        out[4 * i + 3] = 255;
    }
}

TgaReadRow colour_row(int32_t bits, int32_t components, const TgaReadKernels& k)
{
    switch (components) {
    case 1: return k.grey;
    case 2: return grey_alpha_row;
    case 3: return bits == 24 ? k.bgr : rgb16_row;
    default: return k.bgra;
    }
}

// Where stored pixels get their colours: a row conversion, or the RGBA
// entries of a colour map (an index past the map reads entry 0, as stb's).
struct Source {
    TgaReadRow row;
    TgaReadRow one;  // the plain loop, for a repeat packet's one pixel
    const uint8_t* map;
    uint32_t map_length;
    bool wide_index;
    StopAsked stop;   // asked before each row
    bool* stopped;
};

// True when the run is to stop before the next row.
bool stop_before_row(const Source& s)
{
    if (!s.stop || !s.stop())
        return false;
    *s.stopped = true;
    return true;
}

void convert(const Source& s, const uint8_t* in, uint8_t* out, int32_t count)
{
    if (!s.map) {
        s.row(in, out, count);
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        uint32_t index = s.wide_index ? uint32_t(in[2 * i]) | uint32_t(in[2 * i + 1]) << 8 : in[i];
        if (index >= s.map_length)
            index = 0;
        std::memcpy(out + 4 * i, s.map + 4 * index, 4);
    }
}

// A repeat packet's pixel `count` times. Where `room` (pixels left in the
// row from `out`) allows, a short run stores a fixed FILL_STEP pixels
// instead of looping on its length: the pixels past the run lie in the same
// row and are written again by the packets after it.
constexpr int32_t FILL_STEP = 32;

void fill(uint8_t* out, const uint8_t value[4], int32_t count, int32_t room)
{
#if defined(__SSE2__)
    if (count >= 4 || room >= FILL_STEP) {
        // Byte by byte, as the conversion just stored them: one 4-byte load
        // of four 1-byte stores would wait for them to reach the cache.
        uint32_t v = uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 |
                     uint32_t(value[3]) << 24;
        const __m128i four = _mm_set1_epi32(int32_t(v));
        if (count <= FILL_STEP && room >= FILL_STEP) {
            for (int32_t i = 0; i < FILL_STEP; i += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), four);
            return;
        }
        for (int32_t i = 0; i + 4 <= count; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), four);
        // The last four again, overlapping: no loop for the rest.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * (count - 4)), four);
        return;
    }
#endif
    (void)room;
    for (int32_t i = 0; i < count; i++)
        std::memcpy(out + 4 * i, value, 4);
}

// The output row a stored row lands in: stored rows run bottom up unless
// descriptor bit 5 says top down (bit 4, right to left, is ignored by stb).
uint8_t* output_row(const TgaHeader& h, uint8_t* rgba, int32_t stored)
{
    int32_t y = (h.descriptor & 0x20) ? stored : h.height - 1 - stored;
    return rgba + int64_t(y) * h.width * 4;
}

bool read_raw(const TgaHeader& h, const Source& s, int32_t element, const uint8_t* data,
              int64_t size, int64_t pos, uint8_t* rgba)
{
    int64_t row_bytes = int64_t(h.width) * element;
    if (row_bytes * h.height > size - pos)
        return false;
    for (int32_t r = 0; r < h.height; r++, pos += row_bytes) {
        if (stop_before_row(s))
            return false;
        convert(s, data + pos, output_row(h, rgba, r), h.width);
    }
    return true;
}

// Packets run on from one row into the next, so their state is carried
// across rows; the last one is read only as far as the image needs.
bool read_rle(const TgaHeader& h, const Source& s, int32_t element, const uint8_t* data,
              int64_t size, int64_t pos, uint8_t* rgba)
{
    int32_t left = 0;  // pixels left in the current packet
    bool repeat = false;
    uint8_t value[4];
    for (int32_t r = 0; r < h.height; r++) {
        if (stop_before_row(s))
            return false;
        uint8_t* out = output_row(h, rgba, r);
        int32_t x = 0;
        while (x < h.width) {
            if (left == 0) {
                if (pos >= size)
                    return false;
                uint8_t packet = data[pos++];
                left = (packet & 127) + 1;
                repeat = (packet & 0x80) != 0;
                if (repeat) {
                    if (element > size - pos)
                        return false;
                    if (s.map)
                        convert(s, data + pos, value, 1);
                    else
                        s.one(data + pos, value, 1);
                    pos += element;
                }
            }
            int32_t n = left < h.width - x ? left : h.width - x;
            if (repeat) {
                fill(out + 4 * x, value, n, h.width - x);
            } else {
                if (int64_t(n) * element > size - pos)
                    return false;
                convert(s, data + pos, out + 4 * x, n);
                pos += int64_t(n) * element;
            }
            left -= n;
            x += n;
        }
    }
    return true;
}

// The widest path this build has rows for; the processor's answer is the
// record's.
TgaReadPath built_path()
{
    if (tga_read_kernels_avx2().bgr)
        return TgaReadPath::Avx2;
    if (tga_read_kernels_ssse3().bgr)
        return TgaReadPath::Ssse3;
    return TgaReadPath::Plain;
}

TgaReadPath narrower(TgaReadPath a, TgaReadPath b)
{
    return int32_t(a) <= int32_t(b) ? a : b;
}

TgaReadKernels kernels_for(TgaReadPath path)
{
    if (int32_t(path) > int32_t(tga_read_best_path()))
        path = tga_read_best_path();
    switch (path) {
    case TgaReadPath::Avx2: return tga_read_kernels_avx2();
    case TgaReadPath::Ssse3: return tga_read_kernels_ssse3();
    default: return tga_read_kernels_plain();
    }
}

}  // namespace

TgaReadKernels tga_read_kernels_plain() { return TgaReadKernels{grey_plain, bgr_plain, bgra_plain}; }

TgaReadPath tga_read_best_path()
{
    return narrower(simd_paths_processor().tga_reader, built_path());
}

TgaReadPath tga_read_path()
{
    return narrower(simd_paths().tga_reader, built_path());
}

bool tga_read_rgba(const uint8_t* data, int64_t size, uint8_t* rgba, const TgaReadKernels& kernels,
                   StopAsked stop, bool* stopped)
{
    bool unused = false;
    if (stopped)
        *stopped = false;
    TgaHeader h;
    if (!tga_read_header(data, size, &h))
        return false;
    int32_t components = tga_components(h);
    // stb skips the image ID, and for a colour-mapped file as many bytes as
    // the first-entry field says before it reads the map.
    int64_t pos = 18 + h.id_length;
    Source s = {};
    s.stop = stop;
    s.stopped = stopped ? stopped : &unused;
    int32_t element;
    uint8_t* map = nullptr;
    if (h.colour_map_type == 1) {
        if (h.colour_map_length == 0)
            return false;
        pos += h.colour_map_first;
        int64_t entry = tga_colour_bytes(h.colour_map_bits, components);
        if (pos > size || int64_t(h.colour_map_length) * entry > size - pos)
            return false;
        map = static_cast<uint8_t*>(std::malloc(size_t(h.colour_map_length) * 4));
        if (!map) {
            stb_note_out_of_memory();
            return false;
        }
        colour_row(h.colour_map_bits, components, kernels)(data + pos, map, h.colour_map_length);
        pos += h.colour_map_length * entry;
        s.map = map;
        s.map_length = uint32_t(h.colour_map_length);
        s.wide_index = h.bits_per_pixel == 16;
        element = h.bits_per_pixel / 8;
    } else {
        s.row = colour_row(h.bits_per_pixel, components, kernels);
        s.one = colour_row(h.bits_per_pixel, components, tga_read_kernels_plain());
        element = tga_colour_bytes(h.bits_per_pixel, components);
    }
    bool ok = pos <= size && (h.image_type >= 8 ? read_rle(h, s, element, data, size, pos, rgba)
                                                : read_raw(h, s, element, data, size, pos, rgba));
    std::free(map);
    return ok;
}

uint8_t* tga_load_on(const uint8_t* data, int64_t size, int32_t* width, int32_t* height,
                     int32_t* components, TgaReadPath path, StopAsked stop, bool* stopped)
{
    if (stopped)
        *stopped = false;
    *width = *height = *components = 0;
    if (!data || size <= 0 || size > INT_MAX)
        return nullptr;
    if (path == TgaReadPath::Stb) {
        int w = 0, h = 0, c = 0;
        uint8_t* pixels = stbi_load_from_memory(data, int(size), &w, &h, &c, 4);
        if (pixels) {
            *width = w;
            *height = h;
            *components = c;
        }
        return pixels;
    }
    TgaHeader h;
    // stb refuses an RGBA result above INT_MAX bytes (after decoding).
    if (!tga_read_header(data, size, &h) || int64_t(h.width) * h.height * 4 > INT_MAX)
        return nullptr;
    // Every byte is written below, so no zero fill is needed. std::free is
    // stb's own release (STBI_FREE), so release_image frees either block.
    uint8_t* rgba = static_cast<uint8_t*>(std::malloc(size_t(h.width) * h.height * 4));
    if (!rgba) {
        stb_note_out_of_memory();
        return nullptr;
    }
    if (int64_t(h.width) * h.height * 4 >= PLATFORM_LARGE_PAGE_BLOCK_BYTES)
        platform_prefer_large_pages(rgba, int64_t(h.width) * h.height * 4);
    if (!tga_read_rgba(data, size, rgba, kernels_for(path), stop, stopped)) {
        std::free(rgba);
        return nullptr;
    }
    *width = h.width;
    *height = h.height;
    *components = tga_components(h);
    return rgba;
}

uint8_t* tga_load(const uint8_t* data, int64_t size, int32_t* width, int32_t* height,
                  int32_t* components, StopAsked stop, bool* stopped)
{
    return tga_load_on(data, size, width, height, components, tga_read_path(), stop, stopped);
}
