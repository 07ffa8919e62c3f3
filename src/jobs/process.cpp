#include "jobs/process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/read/decode.h"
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
#include "resample/seams.h"
#include "resample/stream.h"
#include "resample/whole.h"


// Asked between the reads of a big file and between our TGA reader's rows,
// and by the streamed stages between bands: a stop waits for one piece,
// never for the whole item. The test pauses come before every check.
static bool stop_while_loading()
{
    platform_test_pause("loading");
    return platform_interrupted() != 0;
}

static bool stop_between_bands()
{
    platform_test_pause("band");
    return platform_interrupted() != 0;
}

// The whole-image stages' largest demand: the dry run of their layout.
int64_t whole_stage_bytes(int32_t sw, int32_t sh, int32_t tw, int32_t th, float radius)
{
    ResizeFilter filter{nullptr, radius};
    return whole_stages_bytes(sw, sh, tw, th, filter, filter);
}

// The streamed stages' layout, written once: B at the kept end, every
// stage buffer and list at the work end. Run against a counting arena it
// gives the item's need; against the real one, the buffers.
struct StreamedLayout {
    Image b;
    StreamStages stages;
};

static StreamedLayout lay_out_streamed(StageArena* arena, const StreamPlan* plan, int32_t components)
{
    StreamedLayout layout{};
    layout.b.pixels = static_cast<uint8_t*>(arena_alloc_kept(arena, int64_t(plan->tw) * plan->th * BYTE_PIXEL_BYTES));
    layout.b.width = plan->tw;
    layout.b.height = plan->th;
    layout.b.components = components;
    arena_begin_work(arena);
    layout.stages = stream_stages(arena, plan);
    return layout;
}

// The layout's dry run; the colour under transparent texels runs the same
// stages again and takes nothing more.
int64_t streamed_stage_bytes(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter filter)
{
    StreamPlan plan = plan_stream(sw, sh, tw, th, filter);
    StageArena counter = arena_counter();
    lay_out_streamed(&counter, &plan, 4);
    return counter.peak;
}

// Test-only: Settings.stages_whole (KORVANTILE_STAGES=whole) takes the
// whole-image stages, which hold F0, F1 and F2 whole; what every streamed
// output is compared with.
static int64_t stage_bytes_of_run(int32_t sw, int32_t sh, int32_t tw, int32_t th,
                                  ResizeFilter filter, bool whole_stages)
{
    if (whole_stages)
        return whole_stage_bytes(sw, sh, tw, th, filter.radius);
    return streamed_stage_bytes(sw, sh, tw, th, filter);
}

// How one item is resampled, judged from its name and pixels: its data,
// whether the colour under its transparent texels is kept, and each pass's
// filter (the run's, with the edge mode of that axis).
struct ItemResample {
    PixelData data;
    bool hidden;
    ResizeFilter horizontal, vertical;
    // Test-only: Settings.opaque_off (KORVANTILE_TEST_OPAQUE=off) keeps
    // opaque images in four channels, so whole runs with and without the
    // opaque form can be compared.
    bool opaque_off;
};

// The centred geometry resamples data textures as data and keeps the
// colour under transparent texels; the classic one does neither. Under
// `--edges=auto` each axis wraps only where the pixels tile. What was
// decided goes in the item's record, in a read-only run too (what a
// resize would take the file for).
static ItemResample judge_item(WorkerState* worker, Image d, int32_t tw, int32_t th, const char* input_path)
{
    const Settings& s = worker->run->settings;
    ItemResample how{PixelData::Colour, false, s.filter, s.filter, s.opaque_off};
    DataDecision data{PixelData::Colour, DataReason::None};
    if (s.filter.geometry == ResizeGeometry::Centred)
        data = data_of_texture(input_path, d, s.data_suffixes, s.data_rule);
    how.data = data.data;
    // A read-only run resizes nothing, so it does not scan for transparency.
    how.hidden = !s.read_only && s.filter.geometry == ResizeGeometry::Centred && how.data == PixelData::Colour &&
                 has_transparent_texel(d);
    if (s.edges_auto) {
        how.horizontal.edges = seam_edge_mode(d, SeamAxis::Horizontal, seam_reach(d.width, tw, s.filter));
        how.vertical.edges = seam_edge_mode(d, SeamAxis::Vertical, seam_reach(d.height, th, s.filter));
    }
    ItemRecord* r = &worker->record;
    r->judged = true;
    r->data = how.data;
    r->data_reason = data.reason;
    r->edges_horizontal = how.horizontal.edges;
    r->edges_vertical = how.vertical.edges;
    return how;
}

static Image resize_whole(StageArena* arena, Image d, int32_t tw, int32_t th, const ItemResample* how)
{
    WholeStagesHow whole{how->data, how->hidden, how->horizontal, how->vertical};
    return whole_stages_run(arena, d, tw, th, &whole);
}


// The streamed stages, laid out as their need was counted. The colour
// under transparent texels is the same stages run again over straight
// colour, into B's alpha-0 texels, over only the rows that have them. Returns B in the arena, without pixels
// when the run was stopped between two bands.
// Only colour in the centred geometry, whose clamp holds alpha at 1 (see
// convert.h). A source without alpha (grey, colour) decodes with alpha 255
// everywhere, so only one with alpha is scanned.
static bool takes_opaque_form(Image d, const ItemResample* how)
{
    return !how->opaque_off && how->data == PixelData::Colour && !how->hidden &&
           how->horizontal.geometry == ResizeGeometry::Centred && how->vertical.geometry == ResizeGeometry::Centred &&
           (d.components == 1 || d.components == 3 || is_opaque(d));
}

static Image resize_streamed(StageArena* arena, Image d, int32_t tw, int32_t th, const ItemResample* how)
{
    StreamPlan plan = plan_stream_axes(d.width, d.height, tw, th, how->horizontal, how->vertical);
    plan.opaque = takes_opaque_form(d, how);
    StreamedLayout layout = lay_out_streamed(arena, &plan, d.components);
    bool whole = plan.opaque ? stream_run(&layout.stages, d, layout.b, opaque_rows_in(&plan),
                                          linear_opaque_to_bytes, stop_between_bands)
                             : stream_run(&layout.stages, d, layout.b, bytes_to_floats_of(how->data),
                                          floats_to_bytes_of(how->data), stop_between_bands);
    if (whole && how->hidden)
        whole = stream_run_rows(&layout.stages, d, layout.b, bytes_to_straight, write_hidden_colour,
                                row_has_transparent_texel, stop_between_bands);
    if (!whole)
        layout.b.pixels = nullptr;
    return layout.b;
}

// The resize in the standard block when it holds the stages, else in a
// block of the item's own. When that memory cannot be had, the item is
// reported and counted and its file left alone.
static void resize_and_write(WorkerState* worker, Image* d, int32_t tw, int32_t th, const ItemResample* how,
                             const char* input_path, const char* output_path, ImageKind kind,
                             const FileStamp* source)
{
    StageArena* arena = &worker->arena;
    // The edge modes change no list's size, so the run's filter weighs it.
    ResizeFilter filter = worker->run->settings.filter;
    bool whole = worker->run->settings.stages_whole;
    int64_t need = stage_bytes_of_run(d->width, d->height, tw, th, filter, whole);
    if (!arena_reserve_item(arena, need)) {
        PrintableText name;
        item_print(&worker->text, ConsoleStream::Err,
                   "Not enough memory to repair %s (%lld bytes needed)\n",
                   printable_text(input_path, &name), (long long)need);
        worker->counters.processing_errors++;
        record_failure(&worker->record, "not enough memory (%lld bytes needed)", (long long)need);
        print_failure_reason(worker->run->settings, &worker->text, worker->record);
        return;
    }
    Image b = whole ? resize_whole(arena, *d, tw, th, how) : resize_streamed(arena, *d, tw, th, how);
    if (b.pixels)
        write_output_image(worker, b, output_path, kind, source);
    else
        worker->record.outcome = ItemOutcome::Interrupted;   // the file is as it was
    arena_release_item(arena);
}

static void process_texture(WorkerState* worker, const char* input_path, const char* output_path,
                            ImageKind kind);

// A texture, or with a complete output tree a file only copied.
static void process_item(WorkerState* worker, const char* input_path, const char* output_path,
                         ImageKind kind)
{
    worker->replace_attempted = false;
    if (kind != ImageKind::Tga && kind != ImageKind::Jpeg) {
        // Only a complete output tree queues other files.
        record_start(&worker->record);
        copy_unchanged_file(worker, input_path, output_path);
        return;
    }
    process_texture(worker, input_path, output_path, kind);
    // What the run does not rewrite goes to a complete output tree as it is;
    // a failed write is not retried as a copy of the unrepaired file.
    ItemOutcome o = worker->record.outcome;
    if (worker->run->settings.copy_unchanged && !worker->replace_attempted &&
        (o == ItemOutcome::Good || o == ItemOutcome::Failed) && !platform_interrupted())
        copy_unchanged_file(worker, input_path, output_path);
}

static void process_texture(WorkerState* worker, const char* input_path, const char* output_path,
                            ImageKind kind)
{
    StageArena* arena = &worker->arena;
    ItemText* text = &worker->text;
    ItemRecord* record = &worker->record;
    const Settings& s = worker->run->settings;
    int32_t max_side = run_max_side(worker->run);
    record_start(record);
    arena_reset(arena);
    Image d;
    bool progressive = false;
    FileStamp stamp = {};
    LoadResult why;
    worker->file.hold_jpeg = s.jpeg_source && !s.read_only;
    // A check answers from the headers alone; every other run decodes.
    bool loaded = s.check ? check_image_headers(&worker->file, input_path, &d, &progressive, &stamp,
                                                &why, max_side)
                          : load_image(&worker->file, input_path, &d, &progressive, &stamp, &why,
                                       baseline_rewrite_wanted(s), max_side, stop_while_loading);
    platform_test_pause("decoded");
    if (!loaded && why.failure == LoadFailure::Stopped) {
        record->outcome = ItemOutcome::Interrupted;   // nothing printed yet; the file is as it was
        return;
    }
    // A progressive JPEG read but not decoded: rewritten from its
    // coefficients when it keeps its size, else decoded now.
    bool rewritten = false;
    if (loaded && !d.pixels && !s.check) {
        TargetSize kept = compute_target_size(d.width, d.height, s.round_mode, target_caps_of(s));
        rewritten = kind == ImageKind::Jpeg && !kept.changed && transcode_to_baseline(worker);
        loaded = rewritten || decode_held_image(&worker->file, &d, &why, max_side);
    }
    if (loaded)
        worker->bytes_read += stamp.size;
    PrintableText name;
    if (!loaded && why.failure == LoadFailure::NoMemory) {
        // A valid file this machine cannot hold now is not a corrupt one.
        int64_t need = d.width > 0 ? work_item_memory_need(s, d.width, d.height) : 2 * stamp.size;
        item_print(text, ConsoleStream::Err, "Not enough memory to repair %s (%lld bytes needed)\n",
                   printable_text(input_path, &name), (long long)need);
        worker->counters.processing_errors++;
        record_failure(record, "not enough memory (%lld bytes needed)", (long long)need);
        print_failure_reason(s, text, *record);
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
        print_failure_reason(s, text, *record);
        return;
    }

    TargetSize target = compute_target_size(d.width, d.height, s.round_mode, target_caps_of(s));
    *record = ItemRecord{ItemOutcome::Good, ItemFinding::None, ItemAction::None, progressive,
                         stamp.size, d.width, d.height, target.width, target.height, {}};
    record->source = stamp;
    if (!target.changed) {
        if (kind == ImageKind::Jpeg && progressive) {
            item_print(text, ConsoleStream::Out, "Processing %s... bad JPEG encoding\n",
                       printable_text(input_path, &name));
            worker->counters.bad_jpeg_files++;
            record->finding = ItemFinding::BadJpeg;
            record_action(record, ItemAction::Reencode, s.read_only);
            if (rewritten)
                write_rewritten_jpeg(worker, output_path, &stamp);
            else if (!s.read_only)
                write_output_image(worker, d, output_path, kind, &stamp);
        }
        release_image(d.pixels);
        return;
    }

    item_print(text, ConsoleStream::Out, "Processing %s... %dx%d -> %dx%d\n",
               printable_text(input_path, &name), d.width, d.height, target.width, target.height);
    worker->counters.bad_resolution++;
    record->finding = ItemFinding::BadResolution;
    record_action(record, ItemAction::Resize, s.read_only);
    ItemResample how = judge_item(worker, d, target.width, target.height, input_path);
    if (!s.read_only)
        resize_and_write(worker, &d, target.width, target.height, &how, input_path, output_path, kind,
                         &stamp);
    release_image(d.pixels);
}

// Called by the pool once per work item, in work-list order for each worker.
// Counts the item examined unless a stop cut it short.
void process_work_item(WorkerState* worker, const char* input_path, const char* output_path,
                       ImageKind kind)
{
    process_item(worker, input_path, output_path, kind);
    // An item a stop cut short before its end is not counted: its file is
    // as it was, not examined to the end.
    if (worker->record.outcome != ItemOutcome::Interrupted)
        worker->counters.items_done++;
}

int64_t work_item_memory_need(const Settings& s, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // The file (about as big as its pixels at most) and the decoded image.
    int64_t source = int64_t(width) * height;
    int64_t need = source * 4 + source * 4;
    TargetSize target = compute_target_size(width, height, s.round_mode, target_caps_of(s));
    if (s.read_only)
        return need;
    int64_t tw = target.width, th = target.height;
    if (target.changed) {
        // What the stages touch, in the standard block (which a worker
        // holds anyway) or in a block of the item's own.
        need += stage_bytes_of_run(width, height, target.width, target.height, s.filter, s.stages_whole);
    } else {
        // A progressive JPEG rewritten losslessly: the decoder's coefficient
        // planes (two bytes each, up to four components) beside its unused
        // sample rows.
        need += source * 12;
    }
    // The coefficients of a JPEG that follows its source: at most three
    // int16 planes at full resolution.
    if (s.jpeg_source)
        need += tw * th * 6;
    // The encoded bytes and the RGB packing of what is written.
    return need + tw * th * 7;
}
