// Shared plain records of the whole tool: the run settings, the run counters,
// work items and the two image shapes every stage hands along.
// The two process-global records live here, below every subsystem, so that
// any layer may read them; only the run driver fills Settings, and only the
// walk, the processing and the writer increment RunCounters.
// Nothing here allocates or calls anything.
#pragma once

#include <cstdint>

enum class RoundMode : int32_t { Invalid = 0, Up = 1, Nearest = 2, Down = 3 };

enum class ImageKind : int32_t { None = 0, Tga = 1, Jpeg = 2, Unsupported = 3 };

// A resize kernel and the support radius that goes with it.
struct ResizeFilter {
    float (*kernel)(float x);
    float radius;
};

struct Settings {
    const char* input_dir;   // text after --indir=, points into the argument
    const char* output_dir;  // text after --outdir=, or null
    int32_t jpeg_quality;    // 1..100
    RoundMode round_mode;
    ResizeFilter filter;
    const char* filter_name;
    bool read_only;
    bool output_differs;     // resolved output directory is not the input one
};

struct RunCounters {
    int32_t bad_jpeg_files;
    int32_t bad_resolution;
    int32_t bad_image_formats;
    int32_t processing_errors;
};

struct WorkItem {
    const char* input_path;
    const char* output_path;
    ImageKind kind;
};

// 8-bit RGBA, rows top to bottom, packed. `components` is the channel count
// of the source file (1..4); the pixels always hold four.
struct Image {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t components;
};

// Four floats per pixel (R, G, B, A), rows top to bottom, packed; always
// 32-byte aligned stage-arena memory.
struct FloatImage {
    float* pixels;
    int32_t width;
    int32_t height;
};

extern Settings g_settings;
extern RunCounters g_counters;
