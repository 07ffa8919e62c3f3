#include "jobs/process.h"

#include <algorithm>
#include <cstdio>

#include "codec/decode.h"
#include "jobs/data_textures.h"
#include "jobs/target_size.h"
#include "jobs/worker.h"
#include "jobs/writer.h"
#include "memory/arena.h"
#include "memory/console.h"
#include "memory/print.h"
#include "platform/platform.h"
#include "resample/contributions.h"
#include "resample/convert.h"
#include "resample/hidden_colour.h"
#include "resample/passes.h"

// A streamed band holds about this many bytes of floats, at least one row:
// small enough to stay in cache between conversion and resampling.
static constexpr int64_t BAND_BYTES = 256 * 1024;

static int64_t round32(int64_t n) { return (n + 31) & ~int64_t(31); }

static int64_t float_bytes(int64_t width, int64_t height) { return round32(width * height * FLOAT_PIXEL_BYTES); }

static int32_t band_rows(int32_t width, int32_t height)
{
    int64_t rows = BAND_BYTES / (int64_t(width) * FLOAT_PIXEL_BYTES);
    return int32_t(std::clamp<int64_t>(rows, 1, height));
}

// The largest demand of the stages when the first end holds `first` bytes
// (F0, or the streamed band). A pass's end keeps its list beside its image
// until that end is emptied, so each stage's peak is the end it reads
// (image and list) plus the end it writes.
static int64_t stage_bytes(int64_t first, int32_t sw, int32_t sh, int32_t tw, int32_t th,
                           float radius)
{
    int64_t need = first;
    int64_t held = first;
    if (tw != sw) {
        int64_t end = float_bytes(tw, sh) + contribution_list_bytes(sw, tw, radius);
        need = std::max(need, held + end);
        held = end;
    }
    if (th != sh) {
        int64_t end = float_bytes(tw, th) + contribution_list_bytes(sh, th, radius);
        need = std::max(need, held + end);
        held = end;
    }
    int64_t b = round32(int64_t(tw) * th * BYTE_PIXEL_BYTES);
    need = std::max(need, held + b);
    // The colour under transparent texels: B at one end, its stages at the other.
    return std::max(need, b + hidden_colour_bytes(sw, sh, tw, th, radius));
}

int64_t ordinary_stage_bytes(int32_t sw, int32_t sh, int32_t tw, int32_t th, float radius)
{
    return stage_bytes(float_bytes(sw, sh), sw, sh, tw, th, radius);
}

// Without a horizontal pass there is nothing to stream into: the stages are
// the ordinary ones.
int64_t streamed_stage_bytes(int32_t sw, int32_t sh, int32_t tw, int32_t th, float radius)
{
    if (tw == sw)
        return ordinary_stage_bytes(sw, sh, tw, th, radius);
    return stage_bytes(float_bytes(sw, band_rows(sw, sh)), sw, sh, tw, th, radius);
}

static FloatImage alloc_float_image(StageArena* arena, int32_t width, int32_t height)
{
    FloatImage f;
    f.pixels = static_cast<float*>(arena_alloc(arena, int64_t(width) * height * FLOAT_PIXEL_BYTES));
    f.width = width;
    f.height = height;
    return f;
}

// From F1 on: the vertical pass when the height changes, then B. F1 lies
// at the other end from the current side. Returns B in the arena.
static Image finish_resize(StageArena* arena, FloatImage f1, int32_t th, int32_t components,
                           ResizeFilter filter, PixelData data)
{
    FloatImage f2 = f1;
    if (th != f1.height) {
        f2 = alloc_float_image(arena, f1.width, th);
        resample_vertical(arena, f2, f1, filter);
        arena_swap(arena);
    }

    Image b;
    b.pixels = static_cast<uint8_t*>(arena_alloc(arena, int64_t(f2.width) * th * BYTE_PIXEL_BYTES));
    b.width = f2.width;
    b.height = th;
    b.components = components;
    // The swap empties F2's end, but nothing is allocated there before the
    // conversion has read it.
    arena_swap(arena);
    floats_to_bytes(data, f2, b);
    return b;
}

// Converts, resamples the axes that change and converts back. The arena's
// two ends take turns: each stage allocates its output at the current end
// while its input lives at the other, then swaps. Returns B in the arena.
static Image resize_image(StageArena* arena, Image d, int32_t tw, int32_t th, PixelData data)
{
    FloatImage f0 = alloc_float_image(arena, d.width, d.height);
    arena_swap(arena);
    bytes_to_floats(data, d, f0);

    ResizeFilter filter = g_settings.filter;

    FloatImage f1 = f0;
    if (tw != d.width) {
        f1 = alloc_float_image(arena, tw, d.height);
        resample_horizontal(arena, f1, f0, filter);
        arena_swap(arena);
    }
    return finish_resize(arena, f1, th, d.components, filter, data);
}

// The same stages with F0 never whole: a band of source rows at a time is
// converted and resampled straight into F1, in the band's place at the
// first end. Same arithmetic in the same order, so the same bits. The
// decoded image is released as soon as F1 is complete, unless the colour
// under its transparent texels needs it again.
static Image resize_streamed(StageArena* arena, Image* d, int32_t tw, int32_t th, PixelData data,
                             bool keep_source)
{
    ResizeFilter filter = g_settings.filter;
    int32_t rows = band_rows(d->width, d->height);
    FloatImage band = alloc_float_image(arena, d->width, rows);
    arena_swap(arena);
    FloatImage f1 = alloc_float_image(arena, tw, d->height);
    HorizontalPlan plan = plan_horizontal(arena, d->width, tw, filter);
    for (int32_t y = 0; y < d->height; y += rows) {
        int32_t n = std::min(rows, d->height - y);
        Image source{d->pixels + int64_t(y) * d->width * BYTE_PIXEL_BYTES, d->width, n, d->components};
        FloatImage linear{band.pixels, d->width, n};
        bytes_to_floats(data, source, linear);
        resample_horizontal_band(FloatImage{f1.pixels + int64_t(y) * tw * 4, tw, n}, linear, &plan);
    }
    arena_swap(arena);
    int32_t components = d->components;
    if (!keep_source) {
        release_image(d->pixels);
        d->pixels = nullptr;
    }
    return finish_resize(arena, f1, th, components, filter, data);
}

// The resize with the stages that fit: the ordinary ones when the standard
// block holds them, else the streamed ones, in a block of the item's own
// when even they need one. When that memory cannot be had, the item is
// reported and counted and its file left alone.
static void resize_and_write(WorkerState* worker, Image* d, int32_t tw, int32_t th,
                             const char* input_path, const char* output_path, ImageKind kind,
                             const FileStamp* source)
{
    StageArena* arena = &worker->arena;
    ResizeFilter filter = g_settings.filter;
    float radius = filter.radius;
    // The centred geometry resamples data textures as data and keeps the
    // colour under transparent texels; the classic one does neither.
    bool centred = filter.geometry == ResizeGeometry::Centred;
    PixelData data = centred ? pixel_data_of_path(input_path, data_suffixes_of_run()) : PixelData::Colour;
    bool hidden = centred && data == PixelData::Colour && has_transparent_texel(*d);
    if (ordinary_stage_bytes(d->width, d->height, tw, th, radius) <= arena->standard_capacity) {
        Image b = resize_image(arena, *d, tw, th, data);
        if (hidden)
            keep_hidden_colour(arena, *d, b, filter);
        write_output_image(worker, b, output_path, kind, source);
        return;
    }
    int64_t need = streamed_stage_bytes(d->width, d->height, tw, th, radius);
    if (!arena_reserve_item(arena, need)) {
        PrintableText name;
        item_print(&worker->text, ConsoleStream::Err,
                   "Not enough memory to repair %s (%lld bytes needed)\n",
                   printable_text(input_path, &name), (long long)need);
        worker->counters.processing_errors++;
        record_failure(&worker->record, "not enough memory (%lld bytes needed)", (long long)need);
        return;
    }
    Image b = tw != d->width ? resize_streamed(arena, d, tw, th, data, hidden) : resize_image(arena, *d, tw, th, data);
    if (hidden)
        keep_hidden_colour(arena, *d, b, filter);
    write_output_image(worker, b, output_path, kind, source);
    arena_release_item(arena);
}

// Called by the pool once per work item, in work-list order for each worker.
void process_work_item(WorkerState* worker, const char* input_path, const char* output_path,
                       ImageKind kind)
{
    StageArena* arena = &worker->arena;
    ItemText* text = &worker->text;
    ItemRecord* record = &worker->record;
    record_start(record);
    arena_reset(arena);
    Image d;
    bool progressive = false;
    FileStamp stamp = {};
    LoadResult why;
    bool loaded = load_image(&worker->file, input_path, &d, &progressive, &stamp, &why,
                             baseline_rewrite_wanted());
    platform_test_pause("decoded");
    arena_swap(arena);
    // A progressive JPEG read but not decoded: rewritten from its
    // coefficients when it keeps its size, else decoded now.
    bool rewritten = false;
    if (loaded && !d.pixels) {
        rewritten = kind == ImageKind::Jpeg && !compute_target_size(d.width, d.height).changed &&
                    transcode_to_baseline(worker);
        loaded = rewritten || decode_held_image(&worker->file, &d, &why);
    }
    if (loaded)
        worker->bytes_read += stamp.size;
    PrintableText name;
    if (!loaded && why.failure == LoadFailure::NoMemory) {
        // A valid file this machine cannot hold now is not a corrupt one.
        int64_t need = d.width > 0 ? work_item_memory_need(d.width, d.height) : 2 * stamp.size;
        item_print(text, ConsoleStream::Err, "Not enough memory to repair %s (%lld bytes needed)\n",
                   printable_text(input_path, &name), (long long)need);
        worker->counters.processing_errors++;
        record_failure(record, "not enough memory (%lld bytes needed)", (long long)need);
        return;
    }
    if (!loaded) {
        item_print(text, ConsoleStream::Err, "Failed to open %s\n",
                   printable_text(input_path, &name));
        // A directory swapped for a link is named with where it points.
        ReplaceReport link;
        if (platform_input_directory_link(input_path, &link)) {
            PrintableText target;
            item_print(text, ConsoleStream::Err,
                       "Not written, a directory on the way is a link: %s -> %s\n",
                       printable_text(link.link, &name), printable_text(link.target, &target));
        }
        worker->counters.processing_errors++;
        record->outcome = ItemOutcome::Failed;
        if (why.failure != LoadFailure::Unreadable)
            record->file_bytes = stamp.size;
        load_failure_text(why, record->error, ITEM_ERROR_BYTES);
        return;
    }

    TargetSize target = compute_target_size(d.width, d.height);
    *record = ItemRecord{ItemOutcome::Good, ItemFinding::None, ItemAction::None, progressive,
                         stamp.size, d.width, d.height, target.width, target.height, {}};
    if (!target.changed) {
        if (kind == ImageKind::Jpeg && progressive) {
            item_print(text, ConsoleStream::Out, "Processing %s... bad JPEG encoding\n",
                       printable_text(input_path, &name));
            worker->counters.bad_jpeg_files++;
            record->finding = ItemFinding::BadJpeg;
            record_action(record, ItemAction::Reencode);
            if (rewritten)
                write_rewritten_jpeg(worker, output_path, &stamp);
            else if (!g_settings.read_only)
                write_output_image(worker, d, output_path, kind, &stamp);
        }
        release_image(d.pixels);
        return;
    }

    item_print(text, ConsoleStream::Out, "Processing %s... %dx%d -> %dx%d\n",
               printable_text(input_path, &name), d.width, d.height, target.width, target.height);
    worker->counters.bad_resolution++;
    record->finding = ItemFinding::BadResolution;
    record_action(record, ItemAction::Resize);
    if (!g_settings.read_only)
        resize_and_write(worker, &d, target.width, target.height, input_path, output_path, kind,
                         &stamp);
    release_image(d.pixels);
}

int64_t work_item_memory_need(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // The file (about as big as its pixels at most) and the decoded image.
    int64_t source = int64_t(width) * height;
    int64_t need = source * 4 + source * 4;
    TargetSize target = compute_target_size(width, height);
    if (g_settings.read_only)
        return need;
    int64_t tw = target.width, th = target.height;
    if (target.changed) {
        // The stages an item takes: the ordinary ones in the standard block
        // (which a worker holds anyway, so only what they touch counts), or
        // the streamed ones in a block of the item's own.
        float radius = g_settings.filter.radius;
        int64_t stages = ordinary_stage_bytes(width, height, target.width, target.height, radius);
        if (stages > ARENA_CAPACITY)
            stages = streamed_stage_bytes(width, height, target.width, target.height, radius);
        need += stages;
    } else {
        // A progressive JPEG rewritten losslessly: the decoder's coefficient
        // planes (two bytes each, up to four components) beside its unused
        // sample rows.
        need += source * 12;
    }
    // The encoded bytes and the RGB packing of what is written.
    return need + tw * th * 7;
}
