/*
 * Makes test pictures, turns them into TGA or JPEG files, and turns such files back into pixels or
 * header fields a test can check. Pixels is the common form: the makers fill it, tga_bytes and
 * cjpeg_encode consume it, parse_tga and djpeg_decode produce it, and max_channel_difference
 * compares two of them. The JPEG routes run external programs and pass data through scratch files
 * named after the caller's path, so that directory must be writable. parse_tga and read_jpeg_frame
 * work on bytes in memory alone.
 */
#include "support/texture_files.h"

#include <cstdio>
#include <cstdlib>

#include "support/support.h"
#include "support/tga_builder.h"

// stb's writer, as the reference of the tool's TGA bytes.
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

Pixels solid_pixels(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    Pixels p;
    p.width = width;
    p.height = height;
    p.rgba.resize(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = r;
        p.rgba[i + 1] = g;
        p.rgba[i + 2] = b;
        p.rgba[i + 3] = a;
    }
    return p;
}

Pixels noise_pixels(int32_t width, int32_t height, uint32_t seed, bool with_alpha)
{
    Pixels p = solid_pixels(width, height, 0, 0, 0);
    uint32_t s = seed * 2654435761u + 1;
    for (size_t i = 0; i < p.rgba.size(); i++) {
        // The state advances on alpha bytes too, even when they are not stored, so one seed gives
        // the same colours with and without alpha. The top byte is taken because the low bits of
        // such a generator repeat after short periods.
        s = s * 1664525u + 1013904223u;
        if (i % 4 != 3 || with_alpha)
            p.rgba[i] = uint8_t(s >> 24);
    }
    return p;
}

// Low byte first, as TGA stores its 16-bit fields: 300 becomes 0x2C, 0x01.
static void put16(std::vector<uint8_t>& b, int v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Builds the fixed 18 bytes with no image ID and no colour map: three type bytes, five zero map
// bytes, two zero origins, then size, depth and descriptor.
static std::vector<uint8_t> tga_header(int type, int width, int height, int bits, int descriptor)
{
    std::vector<uint8_t> b = {0, 0, uint8_t(type), 0, 0, 0, 0, 0};
    put16(b, 0);
    put16(b, 0);
    put16(b, width);
    put16(b, height);
    b.push_back(uint8_t(bits));
    b.push_back(uint8_t(descriptor));
    return b;
}

std::vector<uint8_t> tga_bytes(const Pixels& image, int bits, bool top_down)
{
    TgaLayout layout;
    // Any depth other than 8 or 32 is stored as 24 bits.
    layout.store = bits == 8 ? TgaStore::Grey8 : bits == 32 ? TgaStore::Rgba32 : TgaStore::Rgb24;
    layout.top_down = top_down;
    return build_tga(image.rgba, image.width, image.height, layout);
}

std::vector<uint8_t> tga_rle_grey(int32_t width, int32_t height, uint8_t value)
{
    std::vector<uint8_t> b = tga_header(11, width, height, 8, 0);
    int64_t left = int64_t(width) * height;
    // Each packet is a count byte, with the top bit set and the length less one below it, then the
    // value. Lengths stop at 128, so 300 pixels give runs of 128, 128 and 44, with count bytes
    // 0xFF, 0xFF and 0xAB. Runs are counted over the whole image, not per row.
    while (left > 0) {
        int n = left > 128 ? 128 : int(left);
        b.push_back(uint8_t(0x80 | (n - 1)));
        b.push_back(value);
        left -= n;
    }
    return b;
}

TgaFile parse_tga(const std::vector<uint8_t>& bytes)
{
    TgaFile t;
    if (bytes.size() < 18)
        return t;
    t.id_length = bytes[0];
    t.colour_map_type = bytes[1];
    t.image_type = bytes[2];
    t.colour_map_spec.assign(bytes.begin() + 3, bytes.begin() + 8);
    t.x_origin = bytes[8] | bytes[9] << 8;
    t.y_origin = bytes[10] | bytes[11] << 8;
    t.pixels.width = bytes[12] | bytes[13] << 8;
    t.pixels.height = bytes[14] | bytes[15] << 8;
    t.bits = bytes[16];
    t.descriptor = bytes[17];
    int pixel_bytes = t.bits / 8;
    bool grey = t.image_type == 3 && t.bits == 8;
    bool colour = t.image_type == 2 && (t.bits == 24 || t.bits == 32);
    // Returning here or at the length check leaves ok false with the header fields filled but no
    // pixels, so test ok before calling at().
    if (t.colour_map_type != 0 || !(grey || colour))
        return t;
    size_t start = 18 + size_t(t.id_length);
    size_t need = size_t(t.pixels.width) * size_t(t.pixels.height) * size_t(pixel_bytes);
    if (bytes.size() < start + need)
        return t;
    t.trailing_bytes = bytes.size() - start - need;
    t.pixels.rgba.assign(size_t(t.pixels.width) * size_t(t.pixels.height) * 4, 255);
    bool top_down = (t.descriptor & 0x20) != 0;
    const uint8_t* s = bytes.data() + start;
    for (int32_t row = 0; row < t.pixels.height; row++) {
        // In a bottom-up file of height 4, stored row 0 lands in y 3, and row 3 in y 0.
        int32_t y = top_down ? row : t.pixels.height - 1 - row;
        for (int32_t x = 0; x < t.pixels.width; x++) {
            uint8_t* p = t.pixels.at(x, y);
            if (grey) {
                p[0] = p[1] = p[2] = s[0];
            } else {
                p[0] = s[2];
                p[1] = s[1];
                p[2] = s[0];
                if (t.bits == 32)
                    p[3] = s[3];
            }
            s += pixel_bytes;
        }
    }
    t.ok = true;
    return t;
}

bool cjpeg_encode(const std::string& path, const Pixels& image,
                  const std::vector<std::string>& options, bool grey_input)
{
    std::string pnm = path + ".pnm";
    char header[64];
    std::snprintf(header, sizeof header, "%s\n%d %d\n255\n", grey_input ? "P5" : "P6",
                  image.width, image.height);
    // Sized by the string's length, so the terminating zero stays out of the file and the first
    // sample directly follows the newline after 255.
    std::vector<uint8_t> b(header, header + std::string(header).size());
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        b.insert(b.end(), image.rgba.begin() + long(i),
                 image.rgba.begin() + long(i) + (grey_input ? 1 : 3));
    if (!write_file(pnm, b))
        return false;
    std::vector<std::string> argv = {"cjpeg"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-outfile", path, pnm});
    CommandResult r = run_command(argv);
    std::remove(pnm.c_str());
    return r.exit_code == 0;
}

bool make_jpeg(const std::string& path, const Pixels& image, int quality, bool progressive, bool grey,
               const std::string& scan_script)
{
    std::vector<std::string> options = {"-quality", std::to_string(quality)};
    if (progressive)
        options.push_back("-progressive");
    if (grey)
        options.push_back("-grayscale");
    std::string script = path + ".scans";
    if (!scan_script.empty()) {
        if (!write_text(script, scan_script))
            return false;
        options.insert(options.end(), {"-scans", script});
    }
    // The script must exist until cjpeg has finished, so it is removed only after this call,
    // whether or not the encoding worked.
    bool made = cjpeg_encode(path, image, options);
    if (!scan_script.empty())
        std::remove(script.c_str());
    return made;
}

bool djpeg_decode(const std::string& path, Pixels* out)
{
    std::string ppm = path + ".decoded.ppm";
    CommandResult r = run_command({"djpeg", "-pnm", "-outfile", ppm, path});
    std::vector<uint8_t> b = read_file(ppm);
    // Removed before any check, so a failed decode leaves no scratch file behind.
    std::remove(ppm.c_str());
    if (r.exit_code != 0 || b.size() < 3 || b[0] != 'P' || (b[1] != '6' && b[1] != '5'))
        return false;
    // "P6" / "P5", then width, height and maxval separated by white space.
    size_t i = 2;
    int fields[3] = {0, 0, 0};
    for (int& f : fields) {
        while (i < b.size() && (b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t'))
            i++;
        while (i < b.size() && b[i] >= '0' && b[i] <= '9')
            f = f * 10 + (b[i++] - '0');
    }
    // Exactly one white space byte ends the header. Skipping more would swallow samples whose
    // values happen to be 10 or 32.
    i++;
    int channels = b[1] == '6' ? 3 : 1;
    *out = solid_pixels(fields[0], fields[1], 0, 0, 0);
    // By now *out has been replaced, so a failure here leaves it black at the size the header
    // gave.
    if (fields[2] != 255 || b.size() < i + out->rgba.size() / 4 * size_t(channels))
        return false;
    for (size_t p = 0; p < out->rgba.size() / 4; p++) {
        for (int c = 0; c < 3; c++)
            out->rgba[p * 4 + size_t(c)] = b[i + p * size_t(channels) + size_t(channels == 3 ? c : 0)];
    }
    return true;
}

std::vector<uint8_t> stb_channels(const std::vector<uint8_t>& rgba, int comp)
{
    std::vector<uint8_t> packed;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        if (comp == 2) {
            packed.push_back(rgba[i]);
            packed.push_back(rgba[i + 3]);
        } else {
            for (int c = 0; c < comp; c++)
                packed.push_back(rgba[i + size_t(c)]);
        }
    }
    return packed;
}

// stb hands its output over in pieces, so each call appends to the vector passed as context.
static void append_bytes(void* context, void* data, int size)
{
    auto* b = static_cast<std::vector<uint8_t>*>(context);
    b->insert(b->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

std::vector<uint8_t> stb_tga_bytes(const std::vector<uint8_t>& packed, int width, int height,
                                   int comp, bool run_length)
{
    std::vector<uint8_t> out;
    int saved = stbi_write_tga_with_rle;
    // The switch is a global of stb, so the earlier value is put back for later callers.
    stbi_write_tga_with_rle = run_length ? 1 : 0;
    stbi_write_tga_to_func(append_bytes, &out, width, height, comp, packed.data());
    stbi_write_tga_with_rle = saved;
    return out;
}

JpegFrame read_jpeg_frame(const std::vector<uint8_t>& bytes)
{
    JpegFrame f;
    size_t i = 2;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return f;
    while (i + 4 <= bytes.size()) {
        if (bytes[i] != 0xFF) {
            i++;
            continue;
        }
        int code = bytes[i + 1];
        // Fill bytes (FF FF), stuffed zeros (FF 00) and restart markers carry no length field;
        // reading one would jump to a wrong place, so the scan moves on a byte.
        if (code == 0xFF || code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
            i++;
            continue;
        }
        if (code == 0xD9)
            break;
        // The length counts its own two bytes but not the marker. A segment with one 8-bit
        // quantisation table has length 67 (2 + 1 + 64), and the next marker is 69 bytes on.
        size_t len = size_t(bytes[i + 2]) << 8 | bytes[i + 3];
        // C4, C8 and CC lie in the frame range but are not frame headers. Only the first frame is
        // kept, as marker is no longer 0 afterwards.
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC &&
            f.marker == 0 && i + 4 + 6 <= bytes.size()) {
            const uint8_t* s = &bytes[i + 4];
            f.marker = code;
            f.precision = s[0];
            f.height = s[1] << 8 | s[2];
            f.width = s[3] << 8 | s[4];
            int n = s[5];
            for (int c = 0; c < n && i + 4 + 6 + size_t(c) * 3 + 3 <= bytes.size(); c++) {
                f.component_ids.push_back(s[6 + c * 3]);
                f.sampling.push_back(s[7 + c * 3]);
                f.table_slots.push_back(s[8 + c * 3]);
            }
        }
        if (code == 0xDB && f.scans == 0 && i + 2 + len <= bytes.size()) {
            size_t at = i + 4, end = i + 2 + len;
            // One segment may hold several tables, each a byte with precision and slot followed by
            // 64 values of one or two bytes. Masking the slot with 3 keeps it inside the
            // four-entry array.
            while (at < end) {
                int wide = bytes[at] >> 4, slot = bytes[at] & 3;
                size_t n = wide ? 128 : 64;
                if (at + 1 + n > end)
                    break;
                f.tables[slot].clear();
                for (size_t k = 0; k < 64; k++)
                    f.tables[slot].push_back(wide ? bytes[at + 1 + 2 * k] << 8 | bytes[at + 2 + 2 * k]
                                                  : bytes[at + 1 + k]);
                at += 1 + n;
            }
        }
        if (code == 0xDA)
            f.scans++;
        // Entropy-coded data after SOS is skipped by the FF scan above.
        i += 2 + len;
    }
    return f;
}

int max_channel_difference(const Pixels& a, const Pixels& b)
{
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size())
        return -1;
    // Images of one size that match exactly, empty ones included, give 0, so a negative result can
    // only mean a size mismatch.
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); i++) {
        int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        if (d > worst)
            worst = d;
    }
    return worst;
}
