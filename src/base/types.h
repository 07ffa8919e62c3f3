// Shared plain records of the whole tool: the run settings, the run counters,
// the run context that carries both, work items and the two image shapes
// every stage hands along. Nothing here allocates or calls anything.
#pragma once

#include <cstdint>

enum class RoundMode : int32_t { Invalid = 0, Up = 1, Nearest = 2, Down = 3 };

enum class ImageKind : int32_t { None = 0, Tga = 1, Jpeg = 2, Unsupported = 3 };

// Where the contribution lists put a destination sample's centre.
// Centred: at its own middle, ((i + 0.5) * scale) - 0.5 in source samples,
// with the kernel never narrower than one source sample. Classic: on the
// integer source sample int(i * scale), the kernel scaled by the axis
// ratio in both directions; kept so files made by that arithmetic can be
// reproduced bit for bit.
enum class ResizeGeometry : int32_t { Centred = 0, Classic = 1 };

// What a pass reads beyond an image's edge. Wrap: the opposite edge, so a
// tiling texture stays seamless. Clamp: the edge sample repeated, for
// images that do not tile (sprites, HUD art, skybox faces).
enum class EdgeMode : int32_t { Wrap = 0, Clamp = 1 };

// A resize kernel, the support radius that goes with it, and the geometry
// and edge handling the run uses.
struct ResizeFilter {
    float (*kernel)(float x);
    float radius;
    ResizeGeometry geometry = ResizeGeometry::Centred;
    EdgeMode edges = EdgeMode::Wrap;
};

// The longest side a source may have unless KORVANTILE_MAX_SIDE says
// otherwise: no graphics interface takes a larger 2D texture, and a header
// that declares more is far likelier an attack on time and memory.
constexpr int32_t IMAGE_MAX_SIDE = 16384;

struct DataSuffixes;
struct ExcludeList;
// Whether only names (the default) or the pixels of every file as well
// can make a texture a normal map (jobs/data_textures.h).
enum class DataRule : int32_t { Names = 0, Auto = 1 };

struct Settings {
    const char* input_dir;   // text after --indir=, points into the argument
    const char* output_dir;  // text after --outdir=, or null
    int32_t jpeg_quality;    // 1..100
    bool jpeg_source;        // --jpeg=source: JPEGs from JPEGs keep their source's tables
    bool tga_source;         // --tga=source: TGAs keep their source's depth and coding
    RoundMode round_mode;
    ResizeFilter filter;
    const char* filter_name;
    bool read_only;
    bool output_differs;     // resolved output directory is not the input one
    bool check;              // read-only, and the exit code tells findings and failures
    bool strict;             // a failed file makes the exit code 3
    bool quiet;              // only problems and the summary are printed
    bool verbose;            // each failure's reason under its line
    int32_t jobs;            // worker count from the command line, 0 when not given
    const char* report_path; // where the JSON report goes, or null
    int32_t max_side;        // longest side a source may have; 0: IMAGE_MAX_SIDE
    int32_t cap_side;        // longest side an output may have (--max-side); 0: 2048
    int64_t cap_pixels;      // most pixels an output may have (--max-pixels); 0: 2048 x 1024
    bool reencode_stb;       // KORVANTILE_REENCODE=stb: progressive JPEGs always re-encoded
    const DataSuffixes* data_suffixes;   // the names of data textures; null: the built-in lists
    ExcludeList* excludes;   // what the walk leaves out; null: nothing (filled while parsing)
    bool copy_unchanged;     // every file not rewritten is copied into the output tree
    bool incremental;        // outputs an earlier run made from the same source and settings stay
    DataRule data_rule;      // --data: names (the default) or auto
    bool edges_auto;         // --edges=auto: each item's axes wrap only where its pixels tile
    bool stages_whole;       // KORVANTILE_STAGES=whole (tests): the whole-image stages
    bool opaque_off;         // KORVANTILE_TEST_OPAQUE=off (tests): opaque images keep four channels
};

struct RunCounters {
    int32_t bad_jpeg_files;
    int32_t bad_resolution;
    int32_t bad_image_formats;
    int32_t processing_errors;
    int32_t excluded;        // entries the exclude patterns left out (never in the summary)
    int32_t copied;          // files copied unchanged into the output tree
    int32_t up_to_date;      // items an earlier run's outputs still stand for
    int32_t items_done;   // examined to their end; not in the summary: what a stopped run says
};

// A texture (Tga, Jpeg), or with --copy-unchanged a file only copied
// (Unsupported, None).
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

// Asked between the pieces of one item's work (the rows a reader decodes,
// the bands a resize makes) whether the run is to stop; null: never. The
// processing passes it in, so the readers and stages know no signal.
using StopAsked = bool (*)();

// Bytes per pixel of an Image (R, G, B, A) and of a FloatImage (four floats).
constexpr int32_t BYTE_PIXEL_BYTES = 4;
constexpr int32_t FLOAT_PIXEL_BYTES = 16;

// Four floats per pixel (R, G, B, A), rows top to bottom, packed; always
// 32-byte aligned stage-arena memory.
struct FloatImage {
    float* pixels;
    int32_t width;
    int32_t height;
};

// One run's context, the only state the whole run shares: built by the run
// driver (which opens the two trees on its roots before the walk), passed by
// reference to the walk and, through each worker's state, to every stage of
// an item; what lies below the jobs gets single values from it instead.
// The settings are read-only from the walk on. The walk counts into
// `counters` before any worker starts; processing and the writer count into
// their worker's own RunCounters, which the pool adds here after the batch.
struct RunContext {
    Settings settings;
    const char* input_root;    // resolved; the platform's input tree is open on it
    const char* output_root;   // resolved; the output tree, the input root in place
    RunCounters counters;
};
