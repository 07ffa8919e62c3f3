// Which textures hold data rather than colour, judged by the file name's
// stem (the name without directory and extension): a normal-map suffix
// (`_n`, `_nm`, `_nrm`, `_norm`, `_normal`, `_normals`, `_normalmap`,
// `_local`, `_ddn`) or a height suffix (`_bump`, `_height`, `_disp`), in
// any letter case. The environment variable KORVANTILE_DATA_SUFFIXES
// replaces both lists: groups separated by `;`, each `normal=` or
// `height=` followed by suffixes separated by `,`, e.g.
// `normal=_n,_nrm;height=_bump`; a group of another name is ignored, and an
// empty value makes every texture colour. Never opens a file.
#pragma once

#include <cstdint>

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
// The run's lists, read from the environment on the first call (from any
// thread) and kept.
const DataSuffixes* data_suffixes_of_run();

// Colour, or the data a suffix of the path's stem names (the longest that
// matches wins).
PixelData pixel_data_of_path(const char* path, const DataSuffixes* suffixes);
