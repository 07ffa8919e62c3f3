/*
 * Turns RGBA pixels into TGA bytes and computes the RGBA expected back from them. build_tga first
 * converts the picture, in stored row order, into elements: either the bytes from encode_pixel or
 * indices into a colour map built along the way. Only then does it write header, ID, map and pixel
 * data, because the header needs the final map size. tga_decoded_rgba has to match encode_pixel in
 * what each store loses, so a change to one needs the same change in the other.
 */
#include "support/tga_builder.h"

#include <cstring>
#include <map>

namespace {

size_t stored_bytes(TgaStore store)
{
    switch (store) {
    case TgaStore::Grey8: return 1;
    case TgaStore::GreyAlpha16:
    case TgaStore::Rgb15:
    case TgaStore::Rgb16: return 2;
    case TgaStore::Rgb24: return 3;
    case TgaStore::Rgba32: return 4;
    }
    return 0;
}

uint8_t stored_bits(TgaStore store)
{
    // Rgb15 fills two bytes like Rgb16, but its depth field must say 15.
    return store == TgaStore::Rgb15 ? 15 : (uint8_t)(8 * stored_bytes(store));
}

uint8_t alpha_bits(TgaStore store)
{
    switch (store) {
    case TgaStore::GreyAlpha16:
    case TgaStore::Rgba32: return 8;
    // The top bit is declared as one attribute bit, although tga_decoded_rgba does not treat it as
    // alpha.
    case TgaStore::Rgb16: return 1;
    default: return 0;
    }
}

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back((uint8_t)(v & 0xff));
    out.push_back((uint8_t)(v >> 8));
}

// One pixel in its stored form.
std::vector<uint8_t> encode_pixel(const uint8_t* p, TgaStore store)
{
    std::vector<uint8_t> v;
    switch (store) {
    case TgaStore::Grey8: v = {p[0]}; break;
    case TgaStore::GreyAlpha16: v = {p[0], p[3]}; break;
    case TgaStore::Rgb15:
    case TgaStore::Rgb16: {
        // For example, (255, 128, 8) is cut to 31, 16 and 1, so w is 0x7E01, stored as 01 7E;
        // alpha of 128 or more makes it 0xFE01 in Rgb16.
        uint32_t w = ((uint32_t)(p[0] >> 3) << 10) | ((uint32_t)(p[1] >> 3) << 5) | (p[2] >> 3);
        if (store == TgaStore::Rgb16 && p[3] >= 128)
            w |= 0x8000;
        put16(v, w);
        break;
    }
    case TgaStore::Rgb24: v = {p[2], p[1], p[0]}; break;
    case TgaStore::Rgba32: v = {p[2], p[1], p[0], p[3]}; break;
    }
    return v;
}

// Run-length packets for one stored row of `count` elements of `size` bytes.
void append_rle_row(std::vector<uint8_t>& out, const uint8_t* row, int32_t count, size_t size)
{
    auto same = [&](int32_t a, int32_t b) {
        return std::memcmp(row + a * size, row + b * size, size) == 0;
    };
    // A packet holds at most 128 elements: seven bits carry the count minus one, and the top bit
    // marks a run. The row A A A B C C gives 82 A, 00 B, 81 C.
    int32_t i = 0;
    while (i < count) {
        int32_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run))
            ++run;
        if (run >= 2) {
            out.push_back((uint8_t)(0x80 | (run - 1)));
            out.insert(out.end(), row + i * size, row + (i + 1) * size);
            i += run;
            continue;
        }
        int32_t raw = 1;
        // A literal packet stops just before two equal elements, leaving them to start a run. The
        // row's last element has no neighbour to compare with and is simply taken.
        while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1)))
            ++raw;
        out.push_back((uint8_t)(raw - 1));
        out.insert(out.end(), row + i * size, row + (i + raw) * size);
        i += raw;
    }
}

}  // namespace

std::vector<uint8_t> build_tga(const std::vector<uint8_t>& rgba, int32_t width, int32_t height,
                               const TgaLayout& layout, TgaParts* parts)
{
    // Sides must fit the header's 16-bit fields. Every rejection in this function returns before
    // parts is written.
    if (width < 1 || height < 1 || width > 65535 || height > 65535 ||
        rgba.size() != (size_t)width * height * 4)
        return {};
    if (layout.colour_mapped && (layout.store == TgaStore::GreyAlpha16 ||
                                 (layout.index_bits != 8 && layout.index_bits != 16)))
        return {};

    // Stored elements in stored row order: pixels, or colour-map indices.
    size_t element_size = layout.colour_mapped ? (size_t)layout.index_bits / 8 : stored_bytes(layout.store);
    std::vector<uint8_t> elements;
    std::vector<uint8_t> colour_map;
    std::map<std::vector<uint8_t>, uint32_t> index_of;
    for (int32_t r = 0; r < height; ++r) {
        int32_t y = layout.top_down ? r : height - 1 - r;
        for (int32_t x = 0; x < width; ++x) {
            std::vector<uint8_t> px = encode_pixel(&rgba[((size_t)y * width + x) * 4], layout.store);
            if (!layout.colour_mapped) {
                elements.insert(elements.end(), px.begin(), px.end());
                continue;
            }
            // The key is the encoded form, so pixels that differ only in lost bits share an entry:
            // in Rgb15, R values 8 and 15 both store 1. Indices follow first use, which keeps each
            // index equal to its entry's position in colour_map.
            auto it = index_of.find(px);
            uint32_t index;
            if (it == index_of.end()) {
                index = (uint32_t)index_of.size();
                index_of.emplace(px, index);
                colour_map.insert(colour_map.end(), px.begin(), px.end());
            } else {
                index = it->second;
            }
            // With 8-bit indices the 257th colour would get index 256, so the layout is refused.
            if (index >= (1u << layout.index_bits))
                return {};
            elements.push_back((uint8_t)(index & 0xff));
            if (layout.index_bits == 16)
                elements.push_back((uint8_t)(index >> 8));
        }
    }

    std::vector<uint8_t> out;
    uint8_t image_type = layout.colour_mapped ? 1
                         : (layout.store == TgaStore::Grey8 || layout.store == TgaStore::GreyAlpha16) ? 3
                                                                                                        : 2;
    if (layout.rle)
        image_type += 8;
    out.push_back((uint8_t)layout.id_length);
    out.push_back(layout.colour_mapped ? 1 : 0);
    out.push_back(image_type);
    put16(out, 0);  // first colour-map entry
    put16(out, layout.colour_mapped ? (uint32_t)index_of.size() : 0);
    out.push_back(layout.colour_mapped ? stored_bits(layout.store) : 0);
    put16(out, 0);  // x origin
    put16(out, 0);  // y origin
    put16(out, (uint32_t)width);
    put16(out, (uint32_t)height);
    // In a mapped file the pixel depth is the index width; the colour depth is in the map fields
    // above.
    out.push_back(layout.colour_mapped ? (uint8_t)layout.index_bits : stored_bits(layout.store));
    // The low bits hold the alpha depth and bit 5 the row order: top-down Rgb16 gives 0x21.
    out.push_back((uint8_t)(alpha_bits(layout.store) | (layout.top_down ? 0x20 : 0)));
    // The header gives this length in one byte, so id_length must lie between 0 and 255 for a
    // reader to find what follows.
    out.insert(out.end(), (size_t)layout.id_length, (uint8_t)'k');
    size_t map_at = out.size();
    out.insert(out.end(), colour_map.begin(), colour_map.end());
    size_t data_at = out.size();
    // Rows are packed one at a time so that no packet crosses a row end.
    if (layout.rle) {
        for (int32_t r = 0; r < height; ++r)
            append_rle_row(out, &elements[(size_t)r * width * element_size], width, element_size);
    } else {
        out.insert(out.end(), elements.begin(), elements.end());
    }
    if (parts) {
        parts->colour_map = map_at;
        parts->pixel_data = data_at;
        parts->end = out.size();
    }
    return out;
}

std::vector<uint8_t> tga_decoded_rgba(const std::vector<uint8_t>& rgba, TgaStore store)
{
    std::vector<uint8_t> out(rgba.size());
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const uint8_t* p = &rgba[i];
        uint8_t* q = &out[i];
        switch (store) {
        case TgaStore::Grey8: q[0] = q[1] = q[2] = p[0]; q[3] = 255; break;
        case TgaStore::GreyAlpha16: q[0] = q[1] = q[2] = p[0]; q[3] = p[3]; break;
        case TgaStore::Rgb15:
        case TgaStore::Rgb16:
            // Uses the same shift as encode_pixel, then integer division: 128 becomes 16 and comes
            // back as 131.
            for (int c = 0; c < 3; ++c)
                q[c] = (uint8_t)((p[c] >> 3) * 255 / 31);
            q[3] = 255;
            break;
        case TgaStore::Rgb24: q[0] = p[0]; q[1] = p[1]; q[2] = p[2]; q[3] = 255; break;
        case TgaStore::Rgba32: std::memcpy(q, p, 4); break;
        }
    }
    return out;
}

std::vector<uint8_t> tga_test_pattern(int32_t width, int32_t height)
{
    std::vector<uint8_t> rgba((size_t)width * height * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Values wrap at 256. Up to 16 x 16, G identifies the row and R then the column, even
            // when cut to 5 bits, so pixels stay distinct in Rgb15. The pixel at (15, 15) is 255,
            // 248, 15, 125.
            uint8_t* p = &rgba[((size_t)y * width + x) * 4];
            p[0] = (uint8_t)(x * 16 + y);        // distinct top 5 bits along a row
            p[1] = (uint8_t)(y * 16 + 8);        // distinct along a column
            p[2] = (uint8_t)(255 - x * 8 - y * 8);
            p[3] = (uint8_t)(x * 13 + y * 29 + 7);
        }
    }
    return rgba;
}
