// Texture files for the end-to-end suite, made and read without the tool's
// own decoder or encoder: TGA bytes built and parsed by hand, JPEG files
// made by cjpeg and decoded by djpeg (libjpeg-turbo-progs), and the frame
// header of a JPEG read straight from its markers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// RGBA, rows top to bottom, packed.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;

    uint8_t* at(int32_t x, int32_t y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
    const uint8_t* at(int32_t x, int32_t y) const
    {
        return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    }
};

Pixels solid_pixels(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
// Deterministic noise in every channel (alpha too when `with_alpha`).
Pixels noise_pixels(int32_t width, int32_t height, uint32_t seed, bool with_alpha = false);

// Uncompressed TGA: 8 bits (grey, from R), 24 or 32 bits; stored bottom row
// first unless `top_down`.
std::vector<uint8_t> tga_bytes(const Pixels& image, int bits, bool top_down = false);
// A run-length coded 8-bit grey TGA of one value: a big image in a small file.
std::vector<uint8_t> tga_rle_grey(int32_t width, int32_t height, uint8_t value);

struct TgaFile {
    bool ok = false;           // an uncompressed type 2 or 3 with all its pixels
    int id_length = 0;
    int colour_map_type = 0;
    int image_type = 0;
    std::vector<uint8_t> colour_map_spec;   // the five bytes
    int x_origin = 0;
    int y_origin = 0;
    int bits = 0;
    int descriptor = 0;
    size_t trailing_bytes = 0;  // bytes after the pixels
    Pixels pixels;              // top row first whatever the file's order
};

TgaFile parse_tga(const std::vector<uint8_t>& bytes);

// Writes `image` (alpha dropped) as a JPEG with cjpeg; `scan_script`, when
// given, is the text of a cjpeg -scans script.
bool make_jpeg(const std::string& path, const Pixels& image, int quality, bool progressive,
               bool grey = false, const std::string& scan_script = "");
// The same with cjpeg's own options (-sample, -qtables, ...); `grey_input`
// feeds it a PGM of the R channel instead of a PPM.
bool cjpeg_encode(const std::string& path, const Pixels& image,
                  const std::vector<std::string>& options, bool grey_input = false);
// Decodes with djpeg into RGBA (alpha 255).
bool djpeg_decode(const std::string& path, Pixels* out);

// The bytes stb's writers read for `comp` channels of RGBA pixels: grey
// is R, grey and alpha R and A.
std::vector<uint8_t> stb_channels(const std::vector<uint8_t>& rgba, int comp);
// What stbi_write_tga_to_func writes for packed pixels, its run-length
// switch as given for this call only (the tool keeps it off).
std::vector<uint8_t> stb_tga_bytes(const std::vector<uint8_t>& packed, int width, int height,
                                   int comp, bool run_length);

struct JpegFrame {
    int marker = 0;            // 0xC0 baseline, 0xC2 progressive, ...; 0 when none found
    int precision = 0;
    int width = 0;
    int height = 0;
    std::vector<int> component_ids;
    std::vector<int> sampling;  // one byte per component: horizontal << 4 | vertical
    std::vector<int> table_slots;   // the quantisation table of each component
    int scans = 0;              // SOS markers in the file
    // The quantisation tables defined before the first scan, by slot, in
    // the order the file stores them (zigzag), the last definition of a
    // slot winning.
    std::vector<int> tables[4];
};

JpegFrame read_jpeg_frame(const std::vector<uint8_t>& bytes);

// The largest difference of any channel between two images of one size;
// -1 when the sizes differ.
int max_channel_difference(const Pixels& a, const Pixels& b);
