// Which textures hold data rather than colour, judged by the file name's
// stem (the name without directory and extension): a normal-map suffix
// (`_n`, `_nm`, `_nrm`, `_norm`, `_normal`, `_normals`, `_normalmap`,
// `_local`, `_ddn`) or a height suffix (`_bump`, `_height`, `_disp`), in
// any letter case. The environment variable KORVANTILE_DATA_SUFFIXES
// replaces both lists: groups separated by `;`, each `normal=` or
// `height=` followed by suffixes separated by `,`, e.g.
// `normal=_n,_nrm;height=_bump`; a group of another name is ignored, and an
// empty value makes every texture colour. Never opens a file.
//
// A name is not trusted alone: `_n` is also a widget's "normal" state and a
// sky's "north" face. A file named as a normal map is resampled as one
// only when its pixels are those of a tangent-space normal map
// (normal_map_pixels); `--data=auto` asks the pixels of every file.
// Height suffixes keep the name rule alone.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "resample/convert.h"

constexpr int32_t DATA_SUFFIXES_MAX = 32;
constexpr int32_t DATA_SUFFIX_CHARS = 32;

struct DataSuffixes {
    char suffix[DATA_SUFFIXES_MAX][DATA_SUFFIX_CHARS];   // lower case
    PixelData data[DATA_SUFFIXES_MAX];                   // Normals or Plain
    int32_t count;
};

// The built-in lists.
void data_suffixes_default(DataSuffixes* out);
// A KORVANTILE_DATA_SUFFIXES value; null gives the built-in lists.
// Suffixes past DATA_SUFFIXES_MAX, or longer than DATA_SUFFIX_CHARS - 1,
// are left out.
void data_suffixes_parse(const char* text, DataSuffixes* out);
// Colour, or the data a suffix of the path's stem names (the longest that
// matches wins); null `suffixes` are the built-in lists.
PixelData pixel_data_of_path(const char* path, const DataSuffixes* suffixes);

// The evidence that agrees with a decision: the name, the pixels, or both
// (a colour file in a names run is colour by its name).
enum class DataReason : int32_t { None = 0, Name = 1, Pixels = 2, Both = 3 };

struct DataDecision {
    PixelData data;
    DataReason reason;
};

// The pixel test's margins, tuned on generated normal maps (flat, bumpy,
// noisy, creased, bricks, height in alpha, short vectors; as TGA and as
// JPEG of quality 60 to 90) and colour art (gradients, widgets, photos,
// skies, sprites). RGB is read as v = 2c / 255 - 1 at up to
// NORMAL_SAMPLE_SIDE x NORMAL_SAMPLE_SIDE texels spread evenly over the
// image (edge rows and columns included; every texel of a smaller one).
constexpr int32_t NORMAL_SAMPLE_SIDE = 64;
// Texels pointing into the surface (blue below 128): at most this share.
constexpr double NORMAL_MAX_INWARD = 0.01;
// The median of z / length: tilted no more than 60 degrees.
constexpr double NORMAL_MIN_MEDIAN_Z = 0.5;
// A tangent-space map's vectors average to about straight up: the mean
// vector's x and y within this of 0 (generated maps: 0.04 at most; a grey
// widget 0.57, a blue sky 0.3 to 0.6).
constexpr double NORMAL_MAX_MEAN_TILT = 0.25;
// The median length: some packs store vectors of length ~0.76.
constexpr double NORMAL_LENGTH_MIN = 0.70;
constexpr double NORMAL_LENGTH_MAX = 1.10;
// The lengths' median distance from their median, against the 95th
// percentile of |v - mean v|: a normal map turns and keeps its length
// (JPEG noise included, 96 x 32 and up: 0.21 at most), colour that changes in brightness
// moves both alike (a blue gradient: about 0.5).
constexpr double NORMAL_MAX_LENGTH_TO_TURN = 0.3;
// A tangent-space map is a height field's slopes: along a whole row x sums
// to the height's change from one end to the other, about 0, and so does y
// down a whole column. So the mean x of every band of rows (the image cut
// across into NORMAL_BANDS) stays about the same, and the mean y of every
// band of columns, however much the vectors turn; colour that changes
// across the image (a sky from its zenith to its horizon, a shaded panel)
// moves them apart by about as much as it varies at all. The larger spread
// of the two at most this share of the 95th percentile of |v - mean v|
// (generated and height-field maps, TGA and JPEG, 96 x 32 and up: 0.10 at
// most, 0.18 at 33 x 17; sky gradients 0.78 and more, cloudy skies 0.27).
constexpr int32_t NORMAL_BANDS = 4;
// Bands are compared along an axis of at least NORMAL_BANDS times this many
// sampled lines (16 texels), so that each band's mean is one of several lines.
constexpr int32_t NORMAL_BAND_LINES = 4;
constexpr double NORMAL_MAX_BAND_SHARE = 0.25;
// Vectors within this of their mean (95th percentile) make a flat image,
// a normal map only when its length is 1 within NORMAL_FLAT_UNIT.
constexpr double NORMAL_FLAT_TURN = 0.03;
constexpr double NORMAL_FLAT_UNIT = 0.03;

// What the test measures, for the tests and the margins above.
struct NormalMapMeasure {
    int32_t samples;
    double inward;            // share of texels with z < 0
    double median_z;          // of z / length
    double mean_x, mean_y;    // of the vectors
    double median_length;
    double length_deviation;  // median of |length - median length|
    double turn_spread;       // 95th percentile of |v - mean v|
    double band_drift;        // the larger spread of the bands' mean x (rows) and mean y (columns)
};
// Deterministic: integer reads and sums, correctly rounded square roots
// in a fixed order. An empty image measures 0 samples.
NormalMapMeasure measure_normal_map(Image image);
// Whether the pixels are those of a tangent-space normal map.
bool normal_map_pixels(Image image);

// The data a resize treats the texture as: the suffix rule, with a name
// that says normal map kept only when the pixels agree; under
// DataRule::Auto the pixels of any other file may make it a normal map.
DataDecision data_of_texture(const char* path, Image image, const DataSuffixes* suffixes, DataRule rule);
