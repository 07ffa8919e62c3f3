#include "jobs/data_textures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "memory/text_fold.h"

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
    out->count = 0;
    const char* group = text;
    while (*group) {
        if (const char* list = text_match_prefix_folded(group, "normal="))
            add_list(out, list, PixelData::Normals);
        else if (const char* heights = text_match_prefix_folded(group, "height="))
            add_list(out, heights, PixelData::Plain);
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
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    const char* dot = std::strrchr(name, '.');
    int64_t stem = dot != nullptr ? dot - name : int64_t(std::strlen(name));
    PixelData found = PixelData::Colour;
    int64_t longest = 0;
    for (int32_t i = 0; i < suffixes->count; i++) {
        int64_t n = int64_t(std::strlen(suffixes->suffix[i]));
        if (n > stem || n <= longest)
            continue;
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
    size_t k = size_t(p * double(v->size() - 1));
    std::nth_element(v->begin(), v->begin() + int64_t(k), v->end());
    return (*v)[k];
}

// Sample i of n spread over [0, len): both ends included.
static int32_t spread_at(int32_t i, int32_t n, int32_t len)
{
    return n <= 1 ? len / 2 : int32_t(int64_t(i) * (len - 1) / (n - 1));
}

NormalMapMeasure measure_normal_map(Image image)
{
    NormalMapMeasure m{};
    if (!image.pixels || image.width <= 0 || image.height <= 0)
        return m;
    int32_t nx = std::min(image.width, NORMAL_SAMPLE_SIDE), ny = std::min(image.height, NORMAL_SAMPLE_SIDE);
    std::vector<double> vectors;   // x, y, z per sample
    vectors.reserve(size_t(nx) * ny * 3);
    std::vector<double> lengths, zs;
    int32_t inward = 0;
    for (int32_t j = 0; j < ny; j++)
        for (int32_t i = 0; i < nx; i++) {
            int64_t x = spread_at(i, nx, image.width), y = spread_at(j, ny, image.height);
            const uint8_t* p = image.pixels + (y * image.width + x) * BYTE_PIXEL_BYTES;
            int32_t a = 2 * p[0] - 255, b = 2 * p[1] - 255, c = 2 * p[2] - 255;
            double length = std::sqrt(double(a * a + b * b + c * c)) / 255.0;
            vectors.push_back(a / 255.0);
            vectors.push_back(b / 255.0);
            vectors.push_back(c / 255.0);
            lengths.push_back(length);
            zs.push_back(length > 0.0 ? (c / 255.0) / length : 0.0);
            inward += c < 0;
        }
    m.samples = nx * ny;
    m.inward = double(inward) / m.samples;
    std::vector<double> sorted = lengths;
    m.median_length = quantile(&sorted, 0.5);
    m.median_z = quantile(&zs, 0.5);
    double mean[3] = {0.0, 0.0, 0.0};
    for (int32_t s = 0; s < m.samples; s++)
        for (int k = 0; k < 3; k++)
            mean[k] += vectors[size_t(s) * 3 + k];
    for (double& v : mean)
        v /= m.samples;
    m.mean_x = mean[0];
    m.mean_y = mean[1];
    std::vector<double> off(size_t(m.samples)), turn(size_t(m.samples));
    for (int32_t s = 0; s < m.samples; s++) {
        off[size_t(s)] = std::fabs(lengths[size_t(s)] - m.median_length);
        double d2 = 0.0;
        for (int k = 0; k < 3; k++) {
            double d = vectors[size_t(s) * 3 + k] - mean[k];
            d2 += d * d;
        }
        turn[size_t(s)] = std::sqrt(d2);
    }
    m.length_deviation = quantile(&off, 0.5);
    m.turn_spread = quantile(&turn, 0.95);
    return m;
}

bool normal_map_pixels(Image image)
{
    NormalMapMeasure m = measure_normal_map(image);
    if (m.samples == 0 || m.inward > NORMAL_MAX_INWARD || m.median_z < NORMAL_MIN_MEDIAN_Z)
        return false;
    if (std::fabs(m.mean_x) > NORMAL_MAX_MEAN_TILT || std::fabs(m.mean_y) > NORMAL_MAX_MEAN_TILT)
        return false;
    if (m.median_length < NORMAL_LENGTH_MIN || m.median_length > NORMAL_LENGTH_MAX)
        return false;
    if (m.turn_spread <= NORMAL_FLAT_TURN)
        return std::fabs(m.median_length - 1.0) <= NORMAL_FLAT_UNIT;
    return m.length_deviation <= NORMAL_MAX_LENGTH_TO_TURN * m.turn_spread;
}

DataDecision data_of_texture(const char* path, Image image, const DataSuffixes* suffixes, DataRule rule)
{
    PixelData named = pixel_data_of_path(path, suffixes);
    if (named == PixelData::Plain)
        return DataDecision{PixelData::Plain, DataReason::Name};
    if (named == PixelData::Normals)
        return normal_map_pixels(image) ? DataDecision{PixelData::Normals, DataReason::Both}
                                        : DataDecision{PixelData::Colour, DataReason::Pixels};
    if (rule == DataRule::Names)
        return DataDecision{PixelData::Colour, DataReason::Name};
    return normal_map_pixels(image) ? DataDecision{PixelData::Normals, DataReason::Pixels}
                                    : DataDecision{PixelData::Colour, DataReason::Both};
}
