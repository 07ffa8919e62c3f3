#include "codec/read/tga_check.h"

#include <climits>

static int32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

bool tga_read_header(const uint8_t* data, int64_t size, TgaHeader* h)
{
    if (size < 18)
        return false;
    h->id_length = data[0];
    h->colour_map_type = data[1];
    h->image_type = data[2];
    h->colour_map_first = le16(data + 3);
    h->colour_map_length = le16(data + 5);
    h->colour_map_bits = data[7];
    h->width = le16(data + 12);
    h->height = le16(data + 14);
    h->bits_per_pixel = data[16];
    h->descriptor = data[17];

    auto depth_ok = [](int32_t bits) {
        return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
    };
    if (h->colour_map_type > 1 || h->width < 1 || h->height < 1 || !depth_ok(h->bits_per_pixel))
        return false;
    if (h->colour_map_type == 1)
        return (h->image_type == 1 || h->image_type == 9) && depth_ok(h->colour_map_bits) &&
               (h->bits_per_pixel == 8 || h->bits_per_pixel == 16);
    return h->image_type == 2 || h->image_type == 3 || h->image_type == 10 || h->image_type == 11;
}

int32_t tga_components(const TgaHeader& h)
{
    bool mapped = h.colour_map_type == 1;
    int32_t bits = mapped ? h.colour_map_bits : h.bits_per_pixel;
    bool grey = !mapped && (h.image_type & 7) == 3;
    switch (bits) {
    case 8: return 1;
    case 16: return grey ? 2 : 3;
    case 15: return 3;
    case 24: return 3;
    case 32: return 4;
    }
    return 0;
}

int32_t tga_colour_bytes(int32_t bits, int32_t components)
{
    return (bits == 15 || (bits == 16 && components == 3)) ? 2 : components;
}

// Where the pixel data start and how many bytes one stored pixel takes
// (for run-length data, one packet's value); false for a header the loader
// cannot take whatever follows it.
static bool tga_layout(const TgaHeader& h, int64_t* data_start, int64_t* pixel_bytes)
{
    int32_t components = tga_components(h);
    int64_t pixels = (int64_t)h.width * h.height;
    if (pixels * components > INT_MAX)
        return false;  // beyond what the loader will allocate
    // The loader skips the image ID, then for a colour-mapped file as many
    // bytes as the first-entry field says, then reads the map.
    int64_t pos = 18 + h.id_length;
    if (h.colour_map_type == 1) {
        if (h.colour_map_length == 0)
            return false;
        pos += h.colour_map_first + int64_t(h.colour_map_length) * tga_colour_bytes(h.colour_map_bits, components);
        *pixel_bytes = h.bits_per_pixel / 8;
    } else {
        *pixel_bytes = tga_colour_bytes(h.bits_per_pixel, components);
    }
    *data_start = pos;
    return true;
}

int64_t tga_least_size(const TgaHeader& h)
{
    int64_t pos = 0, pixel_bytes = 0;
    if (!tga_layout(h, &pos, &pixel_bytes))
        return -1;
    int64_t pixels = (int64_t)h.width * h.height;
    if (h.image_type < 8)
        return pos + pixels * pixel_bytes;
    // The fewest packets: runs of 128, each a count byte and one value.
    return pos + (pixels + 127) / 128 * (1 + pixel_bytes);
}

// Called by the decoder before every TGA decode.
bool tga_data_complete(const uint8_t* data, int64_t size)
{
    TgaHeader h;
    if (!tga_read_header(data, size, &h))
        return false;
    int64_t pos = 0, pixel_bytes = 0;
    if (!tga_layout(h, &pos, &pixel_bytes) || pos > size)
        return false;
    int64_t pixels = (int64_t)h.width * h.height;
    if (h.image_type < 8)
        return pixels * pixel_bytes <= size - pos;

    // Packets may run across rows; the last one is read only as far as the
    // image needs.
    int64_t remaining = pixels;
    while (remaining > 0) {
        if (pos >= size)
            return false;
        uint8_t packet = data[pos++];
        int64_t count = (packet & 127) + 1;
        if (count > remaining)
            count = remaining;
        int64_t bytes = (packet & 0x80) ? pixel_bytes : count * pixel_bytes;
        if (bytes > size - pos)
            return false;
        pos += bytes;
        remaining -= count;
    }
    return true;
}
