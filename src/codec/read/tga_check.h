// The TGA completeness check. The packaged TGA loader (stb_image 2.27, the
// version Debian's libstb-dev ships and CMake reports) does not notice a
// file cut short: it leaves the missing pixel and colour-map bytes as
// whatever the heap held (or pads run-length data with zeros), and those
// bytes would end up in a "repaired" file. This check reads the header the
// way that loader does and confirms, before any decoding, that the file
// holds everything the header promises. It reads only the bytes it is
// given and allocates nothing.
#pragma once

#include <cstdint>

struct TgaHeader {
    int32_t id_length;
    int32_t colour_map_type;
    int32_t image_type;          // 1, 2, 3, or 9, 10, 11 for run-length data
    int32_t colour_map_first;
    int32_t colour_map_length;
    int32_t colour_map_bits;
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel;      // index size for a colour-mapped file
    int32_t descriptor;
};

// Reads the 18-byte header and applies the loader's own acceptance test
// (colour-map type, image type, depths, sides of at least 1). False for
// anything the loader would not take as a TGA.
bool tga_read_header(const uint8_t* data, int64_t size, TgaHeader* header);

// The channel count the loader reports for this header: 1 grey, 2 grey
// and alpha, 3 colour (15/16-bit colour included), 4 colour and alpha.
int32_t tga_components(const TgaHeader& header);

// Bytes the loader reads for one stored colour of `bits` (a pixel, or a
// colour-map entry): 15- and 16-bit colour as two bytes, everything else
// as one byte per channel it reports. The completeness check and the
// reader both walk the file by it.
int32_t tga_colour_bytes(int32_t bits, int32_t components);

// The fewest bytes a file with this header can have and be whole: exact
// for uncompressed data, for run-length data the header, map and the
// fewest packets that can hold its pixels (how long those packets really
// are only reading them tells). -1 for a header the loader cannot take
// whatever follows it.
int64_t tga_least_size(const TgaHeader& header);

// True when the bytes are a TGA the loader accepts and hold its image ID,
// colour map and every pixel (for run-length data, every packet) that the
// header promises.
bool tga_data_complete(const uint8_t* data, int64_t size);
