// The run driver: set-up, option parsing, directory checks, the settings
// echo, the walk, the per-file processing and the summary, in that order.
#include "app/run.h"

#include <cstdio>
#include <cstdlib>

#include "app/progress.h"
#include "jobs/pool.h"
#include "jobs/worker.h"
#include "jobs/writer.h"
#include "memory/arena.h"
#include "memory/console.h"
#include "memory/print.h"
#include "memory/text_fold.h"
#include "platform/platform.h"
#include "scan/walk.h"

extern const char korvantile_revision[];

// The resolved directories live for the whole run; the walk starts from them.
static char g_input_full[PLATFORM_PATH_MAX];
static char g_output_full[PLATFORM_PATH_MAX];

// The first worker: reserved at start-up and used by the calling thread;
// the pool adds the others for the batch.
static WorkerState g_first_worker;

// The status line of the batch, on a terminal only.
static Progress g_progress;

static void item_done(void* context, int32_t findings, int64_t bytes)
{
    progress_item_done(static_cast<Progress*>(context), findings, bytes);
}

static int missing_input_directory()
{
    print_error("Missing input directory!\n");
    print_usage();
    return 1;
}

// Refused before anything is read or written: an option the tool does not
// know may be one the user trusted to make the run harmless.
static int unknown_option(const char* arg)
{
    PrintableText a;
    print_error("Unknown option: %s\n", printable_text(arg, &a));
    print_usage();
    return 1;
}

static void print_summary(int64_t ms)
{
    print_out("\n");
    print_out("Bad JPEG files   : %3d\n", g_counters.bad_jpeg_files);
    print_out("Bad resolution   : %3d\n", g_counters.bad_resolution);
    print_out("Bad image formats: %3d\n", g_counters.bad_image_formats);
    print_out("Processing errors: %3d\n", g_counters.processing_errors);
    print_out("\n");
    print_out("Duration: %lld.%03lld seconds\n", (long long)(ms / 1000), (long long)(ms % 1000));
}

int run_korvantile(int argc, char** argv)
{
    platform_init();
    writer_init();
    if (!worker_init(&g_first_worker))
        fatal_error("Couldn't reserve the %lld-byte stage arena!\n",
                    (long long)ARENA_CAPACITY + 31);

    if (argc < 2)
        return missing_input_directory();
    if (text_equal_folded(argv[1], "--version") || text_equal_folded(argv[1], "/version")) {
        print_out("%s\n", korvantile_revision);
        return 0;
    }
    if (text_equal_folded(argv[1], "--help") || text_equal_folded(argv[1], "-h") ||
        text_equal_folded(argv[1], "/?")) {
        print_usage();
        return 0;
    }

    Settings* s = &g_settings;
    int unknown = parse_options(s, argc, argv, 1);
    if (unknown)
        return unknown_option(argv[unknown]);
    // The one resampling setting from the environment, read once; it goes
    // to every pass with the filter.
    s->filter.geometry = geometry_named(std::getenv("KORVANTILE_GEOMETRY"));
    if (!s->input_dir)
        return missing_input_directory();

    // A path that cannot be resolved (an empty one, or one too long for the
    // buffer) is never used: for the input that is an invalid directory, for
    // the output a fatal end, never a fallback to the current directory.
    bool input_resolved = platform_full_path(s->input_dir, g_input_full, PLATFORM_PATH_MAX);
    if (!input_resolved)
        g_input_full[0] = '\0';
    const char* output_arg = s->output_dir ? s->output_dir : s->input_dir;
    bool output_resolved = platform_full_path(output_arg, g_output_full, PLATFORM_PATH_MAX);
    if (!output_resolved)
        g_output_full[0] = '\0';

    if (!input_resolved || !platform_is_directory(g_input_full)) {
        PrintableText typed, resolved;
        print_error("Invalid input directory!\n");
        print_error("Received: %s\n", printable_text(s->input_dir, &typed));
        print_error("Resolved: %s\n", printable_text(g_input_full, &resolved));
        return 2;
    }
    if (!output_resolved) {
        PrintableText o;
        fatal_error("The output directory can't be resolved: '%s'\n", printable_text(output_arg, &o));
    }
    s->output_differs = platform_paths_differ(g_input_full, g_output_full);

    int32_t mode = int32_t(s->round_mode);
    PrintableText in_text, out_text;
    print_out("Input directory : %s\n", printable_text(g_input_full, &in_text));
    print_out("Output directory: %s\n", printable_text(g_output_full, &out_text));
    print_out("Read-only mode  : %s\n", s->read_only ? "ON" : "OFF");
    print_out("Image filter    : %s\n", s->filter_name);
    print_out("Rounding mode   : %s\n", (mode >= 0 && mode < 4) ? ROUND_MODE_NAMES[mode] : "Invalid");
    print_out("JPEG quality    : %d\n", s->jpeg_quality);

    int64_t start = elapsed_ms();

    if (s->output_differs) {
        platform_create_directories(g_output_full);
        if (!platform_is_directory(g_output_full))
            fatal_error("The output directory doesn't exist or can't be created.\n");
    }

    walk_input_tree(g_input_full, g_output_full);
    platform_test_pause("walked");
    WorkList list = work_list();
    int64_t budget = pool_default_budget();
    int32_t jobs = pool_jobs_within(pool_job_count(std::getenv("KORVANTILE_JOBS")), budget);
    // The walk's findings are out already: the line starts with them.
    progress_begin(&g_progress, list.count, g_counters.bad_image_formats);
    console_set_hooks(ConsoleHooks{progress_before_write, progress_after_write, &g_progress});
    ItemObserver observer = {item_done, &g_progress};
    process_work_list(&g_first_worker, list.items, list.count, jobs, budget, &g_counters,
                      &observer);
    writer_finish(&g_first_worker);
    progress_end(&g_progress);
    console_set_hooks(ConsoleHooks{});
    // An interrupted run stops where it was; what it printed stands.
    if (int32_t signo = platform_interrupted())
        return 128 + signo;

    print_summary(elapsed_ms() - start);
    return 0;
}
