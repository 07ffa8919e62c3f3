// The filters the pass and stream tests run: every kernel in both
// geometries, and some with clamped edges.
#pragma once

#include "base/types.h"
#include "resample/kernels.h"

struct NamedFilter {
    const char* name;
    ResizeFilter filter;
};

// Entries fill ResizeFilter in order: kernel, its number (the same as in the kernel's name),
// geometry, edge mode. The first four rows give only two values and so take the struct's defaults
// for the rest; "classic" and "clamp" in a name mark the rows that set those explicitly. Being
// inline, the array is one object shared by every source that includes it.
inline const NamedFilter filters[] = {
    {"lanczos4", {lanczos4, 4.0f}},
    {"lanczos3", {lanczos3, 3.0f}},
    {"blackman_harris4", {blackman_harris4, 4.0f}},
    {"blackman_harris3", {blackman_harris3, 3.0f}},
    {"classic lanczos4", {lanczos4, 4.0f, ResizeGeometry::Classic}},
    {"classic lanczos3", {lanczos3, 3.0f, ResizeGeometry::Classic}},
    {"classic blackman_harris4", {blackman_harris4, 4.0f, ResizeGeometry::Classic}},
    {"classic blackman_harris3", {blackman_harris3, 3.0f, ResizeGeometry::Classic}},
    {"clamp lanczos4", {lanczos4, 4.0f, ResizeGeometry::Centred, EdgeMode::Clamp}},
    {"clamp blackman_harris3", {blackman_harris3, 3.0f, ResizeGeometry::Centred, EdgeMode::Clamp}},
    {"classic clamp lanczos4", {lanczos4, 4.0f, ResizeGeometry::Classic, EdgeMode::Clamp}},
    {"classic clamp blackman_harris4", {blackman_harris4, 4.0f, ResizeGeometry::Classic, EdgeMode::Clamp}},
    {"classic clamp lanczos3", {lanczos3, 3.0f, ResizeGeometry::Classic, EdgeMode::Clamp}},
};
