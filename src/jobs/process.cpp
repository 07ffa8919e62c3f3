#include "jobs/process.h"

#include <cstdio>

#include "codec/decode.h"
#include "jobs/target_size.h"
#include "jobs/worker.h"
#include "jobs/writer.h"
#include "memory/arena.h"
#include "memory/console.h"
#include "resample/convert.h"
#include "resample/passes.h"

static FloatImage alloc_float_image(StageArena* arena, int32_t width, int32_t height)
{
    FloatImage f;
    f.pixels = static_cast<float*>(arena_alloc(arena, int64_t(width) * height * 16));
    f.width = width;
    f.height = height;
    return f;
}

// Converts, resamples the axes that change and converts back. The arena's
// two ends take turns: each stage allocates its output at the current end
// while its input lives at the other, then swaps. Returns B in the arena.
static Image resize_image(StageArena* arena, Image d, int32_t tw, int32_t th)
{
    FloatImage f0 = alloc_float_image(arena, d.width, d.height);
    arena_swap(arena);
    bytes_to_linear(d, f0);

    ResizeFilter filter = g_settings.filter;

    FloatImage f1 = f0;
    if (tw != d.width) {
        f1 = alloc_float_image(arena, tw, d.height);
        resample_horizontal(arena, f1, f0, filter);
        arena_swap(arena);
    }
    FloatImage f2 = f1;
    if (th != d.height) {
        f2 = alloc_float_image(arena, tw, th);
        resample_vertical(arena, f2, f1, filter);
        arena_swap(arena);
    }

    Image b;
    b.pixels = static_cast<uint8_t*>(arena_alloc(arena, int64_t(tw) * th * 4));
    b.width = tw;
    b.height = th;
    b.components = d.components;
    // The swap empties F2's end, but nothing is allocated there before the
    // conversion has read it.
    arena_swap(arena);
    linear_to_bytes(f2, b);
    return b;
}

// Called by the pool once per work item, in work-list order for each worker.
void process_work_item(WorkerState* worker, const char* input_path, const char* output_path,
                       ImageKind kind)
{
    StageArena* arena = &worker->arena;
    ItemText* text = &worker->text;
    arena_reset(arena);
    Image d;
    bool progressive = false;
    bool loaded = load_image(&worker->file, input_path, &d, &progressive);
    arena_swap(arena);
    if (!loaded) {
        item_print(text, ConsoleStream::Err, "Failed to open %s\n", input_path);
        worker->counters.processing_errors++;
        return;
    }

    TargetSize target = compute_target_size(d.width, d.height);
    if (!target.changed) {
        if (kind == ImageKind::Jpeg && progressive) {
            item_print(text, ConsoleStream::Out, "Processing %s... bad JPEG encoding\n",
                       input_path);
            worker->counters.bad_jpeg_files++;
            if (!g_settings.read_only)
                write_output_image(worker, d, output_path, kind);
        }
        release_image(d.pixels);
        return;
    }

    item_print(text, ConsoleStream::Out, "Processing %s... %dx%d -> %dx%d\n", input_path, d.width,
               d.height, target.width, target.height);
    worker->counters.bad_resolution++;
    if (!g_settings.read_only) {
        Image b = resize_image(arena, d, target.width, target.height);
        write_output_image(worker, b, output_path, kind);
    }
    release_image(d.pixels);
}

int64_t work_item_memory_need(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    int64_t source = int64_t(width) * height;
    // The file is at most about as big as its pixels; the decoder's result
    // holds four bytes of each.
    int64_t need = source * 4 + source * 4;
    TargetSize target = compute_target_size(width, height);
    if (g_settings.read_only || !target.changed) {
        // A re-encoded progressive JPEG: the encoded bytes and the packing.
        if (!g_settings.read_only)
            need += source * 7;
        return need;
    }
    int64_t tw = target.width, th = target.height;
    int64_t f0 = source * 16, f1 = tw * height * 16, f2 = tw * th * 16, b = tw * th * 4;
    int64_t ends = f0 + f1;
    if (f1 + f2 > ends)
        ends = f1 + f2;
    if (f2 + b > ends)
        ends = f2 + b;
    // The arena is a fixed block: what an item touches is what it takes.
    if (ends > ARENA_CAPACITY)
        ends = ARENA_CAPACITY;
    // Encoded bytes and RGB packing of the result.
    return need + ends + tw * th * 7;
}
