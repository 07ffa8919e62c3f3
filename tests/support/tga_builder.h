// Writes TGA files byte by byte from the format itself, never through an
// encoder, so decoder tests can hold every stored form the format allows:
// each pixel depth, colour-mapped files with each entry depth, run-length
// packets, and either row order. It also states what a decoder must give
// back for pixels stored in each form. Test-only; nothing here decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How colours are stored: in the pixels, or in the colour-map entries of a
// colour-mapped file.
enum class TgaStore : uint8_t {
    Grey8,        // 8 bits: the R channel (image type 3, or 8-bit map entries)
    GreyAlpha16,  // 16 bits, image type 3: R then A (not valid as map entries)
    Rgb15,        // 15 bits: 5 bits each of R, G, B (R highest), top bit clear
    Rgb16,        // 16 bits: as Rgb15, with the top bit set when A >= 128
    Rgb24,        // B, G, R
    Rgba32,       // B, G, R, A
};

struct TgaLayout {
    TgaStore store = TgaStore::Rgb24;
    bool colour_mapped = false;  // pixels are indices into a colour map (image type 1 or 9)
    int index_bits = 8;          // 8 or 16, colour-mapped only
    bool rle = false;            // run-length packets (image type 9, 10 or 11)
    bool top_down = false;       // descriptor bit 5: first stored row is the top row
    int id_length = 0;           // bytes of image ID in front of the colour map
};

// Byte offsets of the parts of a built file, for tests that cut it short.
struct TgaParts {
    size_t colour_map;  // first colour-map byte (equals pixel_data without a map)
    size_t pixel_data;  // first byte of the pixel data (or first packet)
    size_t end;         // total size
};

// Encodes `rgba` (width * height * 4 bytes, top row first). Returns an empty
// vector for a layout the format cannot hold (more than 256 colours with
// 8-bit indices, 16-bit grey with alpha as map entries, a side above 65535).
std::vector<uint8_t> build_tga(const std::vector<uint8_t>& rgba, int32_t width, int32_t height,
                               const TgaLayout& layout, TgaParts* parts = nullptr);

// The RGBA a decoder gives back for `rgba` stored as `store`: grey spread
// to R, G and B, alpha 255 where the store has none, 5-bit channels
// widened as c * 255 / 31 (the 16-bit top bit is not alpha).
std::vector<uint8_t> tga_decoded_rgba(const std::vector<uint8_t>& rgba, TgaStore store);

// A small test picture with distinct colours and alphas in every pixel
// (at most 256 distinct pixels for sizes up to 16 x 16).
std::vector<uint8_t> tga_test_pattern(int32_t width, int32_t height);
