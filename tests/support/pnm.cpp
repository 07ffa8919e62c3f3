/*
 * Decodes a binary PNM held in memory: the header fields are read in order through one shared
 * position, then the samples are widened to RGBA. Each rejected input returns the default image,
 * since its members are set only after all checks pass.
 */
#include "support/pnm.h"

#include "support/support.h"

namespace {

// Next whitespace-separated decimal field of the header; skips # comments.
bool next_field(const std::vector<uint8_t>& b, size_t* pos, int32_t* value)
{
    while (*pos < b.size()) {
        if (b[*pos] == '#') {
            while (*pos < b.size() && b[*pos] != '\n')
                ++*pos;
        } else if (b[*pos] == ' ' || b[*pos] == '\n' || b[*pos] == '\r' || b[*pos] == '\t') {
            ++*pos;
        } else {
            break;
        }
    }
    int32_t v = 0;
    size_t start = *pos;
    // The bound keeps v from overflowing: it stops at six digits, so 1234567 yields 123456 and
    // leaves the 7 for the next call.
    while (*pos < b.size() && b[*pos] >= '0' && b[*pos] <= '9' && v < 100000)
        v = v * 10 + (b[(*pos)++] - '0');
    *value = v;
    return *pos > start;
}

}  // namespace

PnmImage read_pnm(const std::string& path)
{
    PnmImage img;
    std::vector<uint8_t> b = read_file(path);
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6'))
        return img;
    int32_t channels = b[1] == '6' ? 3 : 1;
    size_t pos = 2;
    int32_t w, h, maxval;
    if (!next_field(b, &pos, &w) || !next_field(b, &pos, &h) || !next_field(b, &pos, &maxval) ||
        maxval != 255 || pos >= b.size())
        return img;
    ++pos;  // the single whitespace byte before the samples
    size_t count = (size_t)w * h;
    // A 2x2 P6 needs 12 sample bytes; fewer are rejected, and extra bytes at the end are ignored.
    if (b.size() - pos < count * channels)
        return img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.rgba.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = &b[pos + i * channels];
        uint8_t* d = &img.rgba[i * 4];
        d[0] = s[0];
        d[1] = channels == 3 ? s[1] : s[0];
        d[2] = channels == 3 ? s[2] : s[0];
        d[3] = 255;
    }
    return img;
}
