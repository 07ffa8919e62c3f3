#include "codec/read/jpeg_walk.h"

#include "codec/jpeg_markers.h"

#include <cstring>

namespace {

struct Cursor {
    const uint8_t* data;
    int64_t size;
    int64_t pos;
};

struct FrameComponent {
    int32_t id;
    int32_t quant_table;
    int32_t h, v;   // sampling factors
};

// What the segments seen so far have defined, and the frame they belong to.
struct WalkState {
    bool dc_defined[4];
    bool ac_defined[4];
    bool quant_defined[4];
    bool progressive;
    int32_t component_count;
    FrameComponent components[4];
    int32_t scans;
    int32_t scan_components;   // of the last scan header taken
    int32_t h_max, v_max;
    int64_t mcus_x, mcus_y;   // the frame's MCU grid
};

int32_t be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// Reads the next marker code: FF (after padding, when allowed), any FF fill
// bytes, then the code. Returns -1 when the bytes end first or, without
// padding, when the next byte is not FF.
int32_t next_marker(Cursor* c, bool allow_padding)
{
    if (allow_padding)
        while (c->pos < c->size && c->data[c->pos] != JPEG_MARKER_PREFIX)
            ++c->pos;
    if (c->pos >= c->size || c->data[c->pos] != JPEG_MARKER_PREFIX)
        return -1;
    while (c->pos < c->size && c->data[c->pos] == JPEG_MARKER_PREFIX)
        ++c->pos;
    if (c->pos >= c->size)
        return -1;
    return c->data[c->pos++];
}

// Length of the segment at the cursor (counting its own two bytes), or -1
// when it is shorter than its length field or runs past the end.
int64_t segment_length(const Cursor* c)
{
    if (c->size - c->pos < 2)
        return -1;
    int64_t length = be16(c->data + c->pos);
    if (length < 2 || length > c->size - c->pos)
        return -1;
    return length;
}

bool is_table_segment(int32_t code)
{
    return code == JPEG_DQT || code == JPEG_DHT || code == JPEG_DRI ||
           (code >= JPEG_APP0 && code <= JPEG_APP15) || code == JPEG_COM;
}

// A DHT body: whole tables of at most 256 codes, class 0 or 1, index 0..3.
// The decoder builds each table before it checks the segment length, so a
// table that runs past its segment is refused here too.
bool check_huffman_tables(const uint8_t* p, int64_t n, WalkState* st)
{
    while (n > 0) {
        if (n < 17)
            return false;
        int32_t table_class = p[0] >> 4;
        int32_t index = p[0] & 15;
        if (table_class > 1 || index > 3)
            return false;
        int64_t codes = 0;
        for (int i = 1; i <= 16; ++i)
            codes += p[i];
        if (codes > 256 || 17 + codes > n)
            return false;
        (table_class == 0 ? st->dc_defined : st->ac_defined)[index] = true;
        p += 17 + codes;
        n -= 17 + codes;
    }
    return true;
}

// A DQT body: whole tables of 8- or 16-bit entries, index 0..3.
bool check_quant_tables(const uint8_t* p, int64_t n, WalkState* st)
{
    while (n > 0) {
        int32_t precision = p[0] >> 4;
        int32_t index = p[0] & 15;
        if (precision > 1 || index > 3)
            return false;
        int64_t bytes = 1 + (precision ? 128 : 64);
        if (bytes > n)
            return false;
        st->quant_defined[index] = true;
        p += bytes;
        n -= bytes;
    }
    return true;
}

// A table-or-marker segment at the cursor: checked when `st` is given,
// then stepped over.
bool take_table_segment(Cursor* c, int32_t code, WalkState* st)
{
    int64_t length = segment_length(c);
    if (length < 0 || (code == JPEG_DRI && length != 4))
        return false;
    const uint8_t* body = c->data + c->pos + 2;
    if (st && code == JPEG_DHT && !check_huffman_tables(body, length - 2, st))
        return false;
    if (st && code == JPEG_DQT && !check_quant_tables(body, length - 2, st))
        return false;
    c->pos += length;
    return true;
}

// From the start of the bytes to just after the frame marker code; returns
// that code or 0.
int32_t scan_to_frame(Cursor* c, WalkState* st)
{
    if (!jpeg_has_soi(c->data, c->size))
        return 0;
    while (c->data[c->pos] == JPEG_MARKER_PREFIX)
        ++c->pos;
    ++c->pos;  // SOI
    // The decoder takes no padding between SOI and the first marker.
    bool allow_padding = false;
    for (;;) {
        int32_t code = next_marker(c, allow_padding);
        if (code >= JPEG_SOF0 && code <= JPEG_SOF2)
            return code;
        if (code < 0 || !is_table_segment(code) || !take_table_segment(c, code, st))
            return 0;
        allow_padding = true;
    }
}

int32_t find_component(const WalkState* st, int32_t id);

bool take_frame_header(Cursor* c, WalkState* st, JpegWalk* walk)
{
    int64_t length = segment_length(c);
    if (length < 11)
        return false;
    const uint8_t* p = c->data + c->pos + 2;
    int32_t count = p[5];
    if (p[0] != 8 || (count != 1 && count != 3 && count != 4) || length != 8 + 3 * count)
        return false;
    walk->height = be16(p + 1);
    walk->width = be16(p + 3);
    walk->components = count;
    if (walk->width == 0 || walk->height == 0)
        return false;
    st->component_count = count;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* q = p + 6 + 3 * i;
        int32_t h = q[1] >> 4, v = q[1] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4 || q[2] > 3)
            return false;
        st->components[i].id = q[0];
        st->components[i].quant_table = q[2];
        st->components[i].h = h;
        st->components[i].v = v;
        st->h_max = h > st->h_max ? h : st->h_max;
        st->v_max = v > st->v_max ? v : st->v_max;
    }
    st->mcus_x = (int64_t(walk->width) + 8 * st->h_max - 1) / (8 * st->h_max);
    st->mcus_y = (int64_t(walk->height) + 8 * st->v_max - 1) / (8 * st->v_max);
    for (int32_t i = 0; i < count; ++i)
        walk->frame_blocks += st->mcus_x * st->mcus_y * st->components[i].h * st->components[i].v;
    c->pos += length;
    return true;
}

// The blocks one scan makes the decoder visit: a one-component scan that
// component's own block grid, an interleaved scan every block of every MCU.
int64_t scan_block_visits(const WalkState* st, const JpegWalk* walk, const uint8_t* scan_header)
{
    int32_t count = scan_header[0];
    if (count == 1) {
        const FrameComponent& k = st->components[find_component(st, scan_header[1])];
        int64_t w = (int64_t(walk->width) * k.h + st->h_max - 1) / st->h_max;
        int64_t h = (int64_t(walk->height) * k.v + st->v_max - 1) / st->v_max;
        return ((w + 7) / 8) * ((h + 7) / 8);
    }
    int64_t per_mcu = 0;
    for (int32_t i = 0; i < count; ++i) {
        const FrameComponent& k = st->components[find_component(st, scan_header[1 + 2 * i])];
        per_mcu += k.h * k.v;
    }
    return st->mcus_x * st->mcus_y * per_mcu;
}

int32_t find_component(const WalkState* st, int32_t id)
{
    for (int32_t i = 0; i < st->component_count; ++i)
        if (st->components[i].id == id)
            return i;
    return -1;
}

// A scan header: its components must be in the frame, and every table the
// decoder will use for this scan must have been defined; the blocks it
// visits are added to the walk's count, which must stay within the bound.
bool take_scan_header(Cursor* c, WalkState* st, JpegWalk* walk)
{
    int64_t length = segment_length(c);
    if (length < 3)
        return false;
    const uint8_t* p = c->data + c->pos + 2;
    int32_t count = p[0];
    if (count < 1 || count > 4 || count > st->component_count || length != 6 + 2 * count)
        return false;
    const uint8_t* tail = p + 1 + 2 * count;
    int32_t spectral_start = tail[0], spectral_end = tail[1];
    int32_t approx_high = tail[2] >> 4, approx_low = tail[2] & 15;
    if (st->progressive) {
        if (spectral_start > 63 || spectral_end > 63 || spectral_start > spectral_end ||
            approx_high > 13 || approx_low > 13)
            return false;
    } else if (spectral_start != 0 || approx_high != 0 || approx_low != 0) {
        return false;
    }
    bool uses_dc = st->progressive ? spectral_start == 0 && approx_high == 0 : true;
    bool uses_ac = st->progressive ? spectral_start > 0 : true;
    for (int32_t i = 0; i < count; ++i) {
        int32_t which = find_component(st, p[1 + 2 * i]);
        int32_t dc = p[2 + 2 * i] >> 4, ac = p[2 + 2 * i] & 15;
        if (which < 0 || dc > 3 || ac > 3)
            return false;
        if ((uses_dc && !st->dc_defined[dc]) || (uses_ac && !st->ac_defined[ac]))
            return false;
        // A sequential scan dequantises as it goes; a progressive file does
        // so once, at EOI.
        if (!st->progressive && !st->quant_defined[st->components[which].quant_table])
            return false;
    }
    st->scan_components = count;
    walk->block_visits += scan_block_visits(st, walk, p);
    if (walk->block_visits > JPEG_MAX_BLOCK_VISITS_PER_BLOCK * walk->frame_blocks &&
        walk->block_visits > JPEG_BLOCK_VISIT_ALLOWANCE)
        return false;
    c->pos += length;
    return true;
}

// Counts one more scan; false once there are more than JPEG_MAX_SCANS, so a
// file of thousands of scans is refused after reading the first thousand.
bool count_scan(WalkState* st)
{
    return ++st->scans <= JPEG_MAX_SCANS;
}

// Steps over entropy-coded data: bytes other than FF, stuffed FF 00, and
// restart markers. Leaves the cursor on the FF of the next other marker.
// memchr finds the FF bytes, which are rare in coded data.
bool skip_entropy_data(Cursor* c)
{
    while (c->pos < c->size) {
        const void* ff = std::memchr(c->data + c->pos, JPEG_MARKER_PREFIX, size_t(c->size - c->pos));
        if (!ff) {
            c->pos = c->size;
            return false;
        }
        c->pos = static_cast<const uint8_t*>(ff) - c->data;
        int64_t q = c->pos + 1;
        while (q < c->size && c->data[q] == JPEG_MARKER_PREFIX)
            ++q;
        if (q >= c->size)
            return false;
        uint8_t code = c->data[q];
        if (code == 0x00 || (code >= JPEG_RST0 && code <= JPEG_RST7)) {
            c->pos = q + 1;
            continue;
        }
        c->pos = q - 1;
        return true;
    }
    return false;
}

// The fewest 8 x 8 blocks the frame can have: each component's own sample
// grid, without the padding to whole MCUs an interleaved scan adds.
int64_t least_block_count(const WalkState* st, int32_t width, int32_t height)
{
    int32_t h_max = 1, v_max = 1;
    for (int32_t i = 0; i < st->component_count; ++i) {
        h_max = st->components[i].h > h_max ? st->components[i].h : h_max;
        v_max = st->components[i].v > v_max ? st->components[i].v : v_max;
    }
    int64_t blocks = 0;
    for (int32_t i = 0; i < st->component_count; ++i) {
        int64_t w = (int64_t(width) * st->components[i].h + h_max - 1) / h_max;
        int64_t h = (int64_t(height) * st->components[i].v + v_max - 1) / v_max;
        blocks += ((w + 7) / 8) * ((h + 7) / 8);
    }
    return blocks;
}

}  // namespace

bool jpeg_has_soi(const uint8_t* data, int64_t size)
{
    if (size < 2 || data[0] != JPEG_MARKER_PREFIX)
        return false;
    int64_t pos = 1;
    while (pos < size && data[pos] == JPEG_MARKER_PREFIX)
        ++pos;
    return pos < size && data[pos] == JPEG_SOI;
}

// Called by the decoder's tests and by anything that needs only the flag.
int32_t jpeg_frame_marker(const uint8_t* data, int64_t size)
{
    Cursor c = {data, size, 0};
    return scan_to_frame(&c, nullptr);
}

// The walk from SOI through the frame header; false when it stops before.
static bool walk_to_frame(Cursor* c, WalkState* st, JpegWalk* walk)
{
    walk->frame_marker = scan_to_frame(c, st);
    if (walk->frame_marker == 0)
        return false;
    st->progressive = walk->frame_marker == JPEG_SOF2;
    return take_frame_header(c, st, walk);
}

// Called by the pool's weighing, before a file is read whole.
bool jpeg_frame_size(const uint8_t* data, int64_t size, int32_t* width, int32_t* height)
{
    JpegWalk walk = {};
    WalkState st = {};
    Cursor c = {data, size, 0};
    if (!walk_to_frame(&c, &st, &walk))
        return false;
    *width = walk.width;
    *height = walk.height;
    return true;
}

enum class WalkStop : int32_t { Sound, Refused, CutInData, HeadersDone };

// From just after the frame header to EOI. With `headers_only`, a
// sequential scan that covers every component ends the walk: nothing after
// its data can change what the headers said.
static WalkStop walk_segments(Cursor* c, WalkState* st, JpegWalk* walk, bool headers_only)
{
    for (;;) {
        int32_t code = next_marker(c, false);
        if (code == JPEG_EOI)
            break;
        if (code == JPEG_SOS) {
            if (!count_scan(st) || !take_scan_header(c, st, walk))
                return WalkStop::Refused;
            if (headers_only && !st->progressive && st->scan_components == st->component_count)
                return WalkStop::HeadersDone;
            int64_t data_start = c->pos;
            bool ended = skip_entropy_data(c);
            walk->entropy_bytes += c->pos - data_start;
            if (!ended)
                return WalkStop::CutInData;
        } else if (code == JPEG_DNL) {
            if (segment_length(c) != 4)
                return WalkStop::Refused;
            c->pos += 4;
        } else if (code < 0 || !is_table_segment(code) || !take_table_segment(c, code, st)) {
            return WalkStop::Refused;
        }
    }
    if (st->progressive)
        for (int32_t i = 0; i < st->component_count; ++i)
            if (!st->quant_defined[st->components[i].quant_table])
                return WalkStop::Refused;
    return WalkStop::Sound;
}

// Called by the decoder before every JPEG decode.
JpegWalk walk_jpeg(const uint8_t* data, int64_t size)
{
    JpegWalk walk = {};
    WalkState st = {};
    Cursor c = {data, size, 0};
    if (!walk_to_frame(&c, &st, &walk))
        return walk;
    if (walk_segments(&c, &st, &walk, false) != WalkStop::Sound)
        return walk;
    walk.least_blocks = least_block_count(&st, walk.width, walk.height);
    walk.sound = true;
    return walk;
}

// Called by the header check, first on the file's beginning, then on more.
JpegHeaders walk_jpeg_headers(const uint8_t* data, int64_t size, int64_t file_size)
{
    JpegHeaders h = {};
    WalkState st = {};
    Cursor c = {data, size, 0};
    bool whole = size >= file_size;
    WalkStop stop = WalkStop::Refused;
    if (walk_to_frame(&c, &st, &h.walk))
        stop = walk_segments(&c, &st, &h.walk, true);
    // What stopped a walk over part of the file may lie in the rest.
    if (!whole && (stop == WalkStop::Refused || stop == WalkStop::CutInData)) {
        h.end = JpegHeaderEnd::NeedMore;
        return h;
    }
    if (stop == WalkStop::Refused) {
        h.end = JpegHeaderEnd::Refused;
        return h;
    }
    // Past the last scan header read, every byte of the file may be data.
    if (stop == WalkStop::HeadersDone)
        h.walk.entropy_bytes += file_size - c.pos;
    h.data_cut = stop == WalkStop::CutInData;
    h.walk.least_blocks = least_block_count(&st, h.walk.width, h.walk.height);
    h.walk.sound = true;
    h.end = JpegHeaderEnd::Whole;
    return h;
}

static bool payload_starts(const uint8_t* payload, int64_t length, const char* tag, int64_t tag_size)
{
    return length >= tag_size && std::memcmp(payload, tag, size_t(tag_size)) == 0;
}

// Called by the deferred load (for the rewrite), by the rewrite of bytes
// given whole, and by the writer that follows its source.
bool jpeg_find_segments(const uint8_t* data, int64_t size, JpegSegments* kept)
{
    *kept = JpegSegments{};
    kept->adobe_transform = -1;
    int64_t i = 0;
    while (i < size && data[i] == JPEG_MARKER_PREFIX)
        i++;
    if (i == 0 || i >= size || data[i] != JPEG_SOI)
        return false;
    i++;
    for (;;) {
        while (i < size && data[i] != JPEG_MARKER_PREFIX)
            i++;
        int64_t start = i;
        while (i < size && data[i] == JPEG_MARKER_PREFIX)
            i++;
        if (i >= size)
            return false;
        int32_t code = data[i++];
        if (code == JPEG_SOS || code == JPEG_EOI)
            return true;
        if ((code >= JPEG_RST0 && code <= JPEG_RST7) || code == 0x01)
            continue;  // markers without a length
        if (i + 2 > size)
            return false;
        int64_t length = int64_t(data[i]) << 8 | data[i + 1];
        if (length < 2 || i + length > size)
            return false;
        const uint8_t* payload = data + i + 2;
        int64_t payload_size = length - 2;
        JpegSegment segment = {start, i + length - start};
        if (code == JPEG_DQT) {
            if (kept->dqt_count == JPEG_MAX_DQT_SEGMENTS)
                return false;
            kept->dqt[kept->dqt_count++] = segment;
        } else if (code == JPEG_SOF0 || code == JPEG_SOF1 || code == JPEG_SOF2) {
            kept->frame = segment;
        } else if (code == JPEG_APP0 && payload_size >= 5) {
            if (payload_starts(payload, payload_size, "JFIF", 5)) {
                if (!kept->saw_jfif)
                    kept->jfif = segment;
                kept->saw_jfif = true;
            }
        } else if (code == JPEG_APP0 + 14 && payload_size >= 12) {
            if (payload_starts(payload, payload_size, "Adobe", 6)) {
                kept->adobe = segment;
                kept->adobe_transform = payload[11];
            }
        } else if (code == JPEG_APP0 + 2 && payload_starts(payload, payload_size, "ICC_PROFILE", 12)) {
            if (kept->icc_count == JPEG_MAX_ICC_SEGMENTS)
                return false;
            kept->icc[kept->icc_count++] = segment;
        }
        i += length;
    }
}
