#include "jobs/process.h"

#include <cstdio>

#include "codec/decode.h"
#include "jobs/target_size.h"
#include "jobs/writer.h"
#include "memory/arena.h"
#include "resample/convert.h"
#include "resample/passes.h"

static FloatImage alloc_float_image(int32_t width, int32_t height)
{
    FloatImage f;
    f.pixels = static_cast<float*>(arena_alloc(int64_t(width) * height * 16));
    f.width = width;
    f.height = height;
    return f;
}

// Converts, resamples the axes that change and converts back. The arena's
// two ends take turns: each stage allocates its output at the current end
// while its input lives at the other, then swaps. Returns B in the arena.
static Image resize_image(Image d, int32_t tw, int32_t th)
{
    FloatImage f0 = alloc_float_image(d.width, d.height);
    arena_swap();
    bytes_to_linear(d, f0);

    ResizeFilter filter = g_settings.filter;

    FloatImage f1 = f0;
    if (tw != d.width) {
        f1 = alloc_float_image(tw, d.height);
        resample_horizontal(f1, f0, filter);
        arena_swap();
    }
    FloatImage f2 = f1;
    if (th != d.height) {
        f2 = alloc_float_image(tw, th);
        resample_vertical(f2, f1, filter);
        arena_swap();
    }

    Image b;
    b.pixels = static_cast<uint8_t*>(arena_alloc(int64_t(tw) * th * 4));
    b.width = tw;
    b.height = th;
    b.components = d.components;
    // The swap empties F2's end, but nothing is allocated there before the
    // conversion has read it.
    arena_swap();
    linear_to_bytes(f2, b);
    return b;
}

// Called by the run driver once per work item, in work-list order.
void process_work_item(const char* input_path, const char* output_path, ImageKind kind)
{
    arena_reset();
    Image d;
    bool progressive = false;
    FileStamp stamp;
    bool loaded = load_image(input_path, &d, &progressive, &stamp);
    arena_swap();
    if (!loaded) {
        std::fprintf(stderr, "Failed to open %s\n", input_path);
        g_counters.processing_errors++;
        return;
    }

    TargetSize target = compute_target_size(d.width, d.height);
    if (!target.changed) {
        if (kind == ImageKind::Jpeg && progressive) {
            std::printf("Processing %s... bad JPEG encoding\n", input_path);
            g_counters.bad_jpeg_files++;
            if (!g_settings.read_only)
                write_output_image(d, output_path, kind, &stamp);
        }
        release_image(d.pixels);
        return;
    }

    std::printf("Processing %s... %dx%d -> %dx%d\n", input_path, d.width, d.height,
                target.width, target.height);
    g_counters.bad_resolution++;
    if (!g_settings.read_only) {
        Image b = resize_image(d, target.width, target.height);
        write_output_image(b, output_path, kind, &stamp);
    }
    release_image(d.pixels);
}
