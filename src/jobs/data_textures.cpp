/*
 * Sorts a texture into colour, normals or plain data from its path and, where needed, its pixels.
 * The suffix half fills a DataSuffixes table from text and looks up the end of a file's stem in
 * it. The pixel half works in two stages over one NormalSamples: sample_normals reads the image
 * once and takes the cheap sums, then finish_measure derives medians and spreads from the stored
 * vectors, so it must follow a successful sampling. data_of_texture joins the halves, and the
 * name's verdict decides whether the pixels are read at all.
 */
#include "jobs/data_textures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/text_fold.h"

// Appends one suffix, folded with text_fold_ascii. An empty one, one that leaves no room for the
// terminator, or one arriving at a full table is dropped silently, so the entries before it stay
// valid.
static void add(DataSuffixes* out, const char* from, const char* to, PixelData data)
{
    int64_t length = to - from;
    if (length <= 0 || length >= DATA_SUFFIX_CHARS || out->count >= DATA_SUFFIXES_MAX)
        return;
    char* s = out->suffix[out->count];
    for (int64_t i = 0; i < length; i++)
        s[i] = text_fold_ascii(from[i]);
    s[length] = '\0';
    out->data[out->count++] = data;
}

// Stops at `;` as well as at the end of the text, so the parser can pass a pointer into the middle
// of its string. Empty items, as in `_a,,_b`, reach add with length 0 and are dropped there.
static void add_list(DataSuffixes* out, const char* list, PixelData data)
{
    while (*list) {
        const char* end = list;
        while (*end && *end != ',' && *end != ';')
            end++;
        add(out, list, end, data);
        if (*end != ',')
            return;
        list = end + 1;
    }
}

void data_suffixes_default(DataSuffixes* out)
{
    out->count = 0;
    add_list(out, "_n,_nm,_nrm,_norm,_normal,_normals,_normalmap,_local,_ddn", PixelData::Normals);
    add_list(out, "_bump,_height,_disp", PixelData::Plain);
}

void data_suffixes_parse(const char* text, DataSuffixes* out)
{
    if (text == nullptr) {
        data_suffixes_default(out);
        return;
    }
    // From here an empty or unrecognised text leaves a table of no suffixes, unlike null, which
    // was handled above. Groups of the same name add to each other.
    out->count = 0;
    const char* group = text;
    while (*group) {
        if (const char* list = text_match_prefix_folded(group, "normal="))
            add_list(out, list, PixelData::Normals);
        else if (const char* heights = text_match_prefix_folded(group, "height="))
            add_list(out, heights, PixelData::Plain);
        // Searches from the group's start, since add_list does not report where it stopped; this
        // also steps over groups of unknown name.
        const char* next = std::strchr(group, ';');
        if (next == nullptr)
            return;
        group = next + 1;
    }
}

PixelData pixel_data_of_path(const char* path, const DataSuffixes* suffixes)
{
    // A function-local static is initialised once, safely from any thread.
    static const DataSuffixes built_in = [] {
        DataSuffixes s;
        data_suffixes_default(&s);
        return s;
    }();
    if (!suffixes)
        suffixes = &built_in;
    const char* name = path;
    // Both separators count on every platform. Cutting the directory first keeps a dot in a folder
    // name from being taken for the extension's.
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    // The last dot ends the stem: `wall.v2_n.tga` gives `wall.v2_n`. Without a dot the whole name
    // is the stem.
    const char* dot = std::strrchr(name, '.');
    int64_t stem = dot != nullptr ? dot - name : int64_t(std::strlen(name));
    PixelData found = PixelData::Colour;
    int64_t longest = 0;
    for (int32_t i = 0; i < suffixes->count; i++) {
        int64_t n = int64_t(std::strlen(suffixes->suffix[i]));
        // The first test keeps the pointer below from starting before the name. The second makes
        // the longest match win whatever the table's order; between equal lengths the earlier
        // entry stays.
        if (n > stem || n <= longest)
            continue;
        // Starting n characters before the stem's end, a prefix match covers exactly the stem's
        // tail.
        if (text_match_prefix_folded(name + stem - n, suffixes->suffix[i]) != nullptr) {
            found = suffixes->data[i];
            longest = n;
        }
    }
    return found;
}

// The p-th quantile (0..1) of `v`, reordering it: the element at that rank.
static double quantile(std::vector<double>* v, double p)
{
    // The rank is rounded down: of 4096 values, 0.95 gives 3890, and of 4 values, 0.5 gives index
    // 1, the lower middle one. `v` must not be empty, or size() - 1 wraps around.
    size_t k = size_t(p * double(v->size() - 1));
    std::nth_element(v->begin(), v->begin() + int64_t(k), v->end());
    return (*v)[k];
}

// Sample i of n spread over [0, len): both ends included.
static int32_t spread_at(int32_t i, int32_t n, int32_t len)
{
    // With n = 64 and len = 256, i = 1 gives 4 and i = 63 gives 255. When n equals len the result
    // is i itself, so a small image is read texel by texel.
    return n <= 1 ? len / 2 : int32_t(int64_t(i) * (len - 1) / (n - 1));
}

// The sampled vectors, as integers 2c - 255, and what one pass over them
// gives: the inward share and the mean vector.
struct NormalSamples {
    // Three entries per sample, x, y, z, in sampling order. Each is odd and within -255..255, so
    // none is ever 0.
    std::vector<int32_t> abc;
    int32_t count;
    NormalMapMeasure m;
};

// The spread (largest less smallest) of the bands' means: `lines` sample
// lines of `per_line` samples each, cut into NORMAL_BANDS bands as the
// sampling loop cuts them. Bands that got no line (a short axis) are left
// out; with fewer than NORMAL_BAND_LINES lines to a band, one texel's noise
// would move its mean, so there is nothing to compare.
static double band_spread(const int64_t* sums, int32_t lines, int32_t per_line)
{
    if (lines < NORMAL_BANDS * NORMAL_BAND_LINES)
        return 0.0;
    double low = 0.0, high = 0.0;
    int32_t bands = 0;
    for (int32_t b = 0; b < NORMAL_BANDS; b++) {
        // Lines j with j * NORMAL_BANDS / lines == b.
        int32_t first = int32_t((int64_t(b) * lines + NORMAL_BANDS - 1) / NORMAL_BANDS);
        int32_t end = int32_t((int64_t(b + 1) * lines + NORMAL_BANDS - 1) / NORMAL_BANDS);
        if (end <= first)
            continue;
        double mean = double(sums[b]) / (255.0 * double(end - first) * per_line);
        // The first band seeds both ends; starting from 0 would count 0 as if it were a band's
        // mean.
        low = bands == 0 ? mean : std::min(low, mean);
        high = bands == 0 ? mean : std::max(high, mean);
        bands++;
    }
    return bands < 2 ? 0.0 : high - low;
}

static bool sample_normals(Image image, NormalSamples* out)
{
    // Cleared before the checks because measure_normal_map returns it even when sampling fails.
    out->m = NormalMapMeasure{};
    if (!image.pixels || image.width <= 0 || image.height <= 0)
        return false;
    int32_t nx = std::min(image.width, NORMAL_SAMPLE_SIDE), ny = std::min(image.height, NORMAL_SAMPLE_SIDE);
    out->count = nx * ny;
    out->abc.resize(size_t(out->count) * 3);
    int64_t sum[3] = {0, 0, 0};
    // x summed over each band of rows, y over each band of columns.
    int64_t row_band_x[NORMAL_BANDS] = {}, column_band_y[NORMAL_BANDS] = {};
    int32_t inward = 0, s = 0;
    for (int32_t j = 0; j < ny; j++) {
        // 64 bits wide so that y * width below cannot overflow on a large image.
        int64_t y = spread_at(j, ny, image.height);
        int32_t row_band = int32_t(int64_t(j) * NORMAL_BANDS / ny);
        for (int32_t i = 0; i < nx; i++, s++) {
            int64_t x = spread_at(i, nx, image.width);
            const uint8_t* p = image.pixels + (y * image.width + x) * BYTE_PIXEL_BYTES;
            for (int k = 0; k < 3; k++) {
                int32_t v = 2 * p[k] - 255;
                out->abc[size_t(s) * 3 + k] = v;
                sum[k] += v;
            }
            row_band_x[row_band] += 2 * p[0] - 255;
            column_band_y[int64_t(i) * NORMAL_BANDS / nx] += 2 * p[1] - 255;
            // Blue 127 maps to -1 and 128 to +1, so this counts exactly the negative z values.
            inward += p[2] < 128;
        }
    }
    NormalMapMeasure* m = &out->m;
    m->samples = out->count;
    m->inward = double(inward) / out->count;
    m->mean_x = double(sum[0]) / (255.0 * out->count);
    m->mean_y = double(sum[1]) / (255.0 * out->count);
    // The arguments swap with the axis: row bands hold ny lines of nx samples, column bands nx
    // lines of ny.
    m->band_drift = std::max(band_spread(row_band_x, ny, nx), band_spread(column_band_y, nx, ny));
    return true;
}

// The rest of the measure: lengths, tilt and spreads.
static void finish_measure(NormalSamples* in)
{
    NormalMapMeasure* m = &in->m;
    const int32_t n = in->count;
    // The first pass keeps no mean z, so it is summed here; the distances below need the complete
    // mean vector.
    int64_t sum_z = 0;
    for (int32_t s = 0; s < n; s++)
        sum_z += in->abc[size_t(s) * 3 + 2];
    const double mean[3] = {m->mean_x, m->mean_y, double(sum_z) / (255.0 * n)};
    const size_t count = static_cast<size_t>(n);
    std::vector<double> lengths(count), zs(count), turn(count);
    for (int32_t s = 0; s < n; s++) {
        const int32_t* v = &in->abc[size_t(s) * 3];
        // The squares sum to at most 3 * 255 * 255 = 195075, well within int. A flat texel (128,
        // 128, 255) becomes (1, 1, 255), of length about 1.0.
        double length = std::sqrt(double(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])) / 255.0;
        lengths[size_t(s)] = length;
        zs[size_t(s)] = length > 0.0 ? (v[2] / 255.0) / length : 0.0;
        double d2 = 0.0;
        for (int k = 0; k < 3; k++) {
            double d = v[k] / 255.0 - mean[k];
            d2 += d * d;
        }
        turn[size_t(s)] = std::sqrt(d2);
    }
    // Scratch for quantile, which reorders its input. It holds the lengths first, then their
    // distances from the median, so the median must be taken before it is refilled.
    std::vector<double> sorted = lengths;
    m->median_length = quantile(&sorted, 0.5);
    m->median_z = quantile(&zs, 0.5);
    for (int32_t s = 0; s < n; s++)
        sorted[size_t(s)] = std::fabs(lengths[size_t(s)] - m->median_length);
    m->length_deviation = quantile(&sorted, 0.5);
    m->turn_spread = quantile(&turn, 0.95);
}

NormalMapMeasure measure_normal_map(Image image)
{
    NormalSamples samples;
    if (sample_normals(image, &samples))
        finish_measure(&samples);
    return samples.m;
}

bool normal_map_pixels(Image image)
{
    // The one pass decides most colour art; the rest only what it lets by.
    NormalSamples samples;
    if (!sample_normals(image, &samples))
        return false;
    const NormalMapMeasure& m = samples.m;
    // These tests need nothing beyond the sampling pass, so they come before the sorting work of
    // finish_measure.
    if (m.inward > NORMAL_MAX_INWARD)
        return false;
    if (std::fabs(m.mean_x) > NORMAL_MAX_MEAN_TILT || std::fabs(m.mean_y) > NORMAL_MAX_MEAN_TILT)
        return false;
    // Fills the remaining fields of samples.m, which `m` refers to; before this call they are
    // still 0.
    finish_measure(&samples);
    if (m.median_z < NORMAL_MIN_MEDIAN_Z)
        return false;
    if (m.median_length < NORMAL_LENGTH_MIN || m.median_length > NORMAL_LENGTH_MAX)
        return false;
    // With almost no turn, the two ratio tests below would compare noise with noise, so length
    // alone decides. A uniform (128, 128, 255) passes; a uniform (128, 128, 240) has length 0.88
    // and is refused.
    if (m.turn_spread <= NORMAL_FLAT_TURN)
        return std::fabs(m.median_length - 1.0) <= NORMAL_FLAT_UNIT;
    // Both limits scale with the turn: a turn_spread of 0.4 allows a band drift of 0.1 and a
    // length deviation of 0.12.
    if (m.band_drift > NORMAL_MAX_BAND_SHARE * m.turn_spread)
        return false;
    return m.length_deviation <= NORMAL_MAX_LENGTH_TO_TURN * m.turn_spread;
}

DataDecision data_of_texture(const char* path, Image image, const DataSuffixes* suffixes, DataRule rule)
{
    PixelData named = pixel_data_of_path(path, suffixes);
    // Returns without touching the pixels, so a height file gets this answer even when its image
    // is empty.
    if (named == PixelData::Plain)
        return DataDecision{PixelData::Plain, DataReason::Name};
    // When the pixels disagree, the file falls back to colour and the reason names the pixels, as
    // they overruled the name.
    if (named == PixelData::Normals)
        return normal_map_pixels(image) ? DataDecision{PixelData::Normals, DataReason::Both}
                                        : DataDecision{PixelData::Colour, DataReason::Pixels};
    if (rule == DataRule::Names)
        return DataDecision{PixelData::Colour, DataReason::Name};
    // Here no suffix matched, so a colour verdict from the pixels agrees with the name, hence
    // Both, while normals rest on the pixels alone.
    return normal_map_pixels(image) ? DataDecision{PixelData::Normals, DataReason::Pixels}
                                    : DataDecision{PixelData::Colour, DataReason::Both};
}
