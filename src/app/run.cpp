// The run driver: set-up, option parsing, directory checks, the settings
// echo, the walk, the per-file processing and the summary, in that order.
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/progress.h"
#include "app/rerun.h"
#include "app/report.h"
#include "jobs/data_textures.h"
#include "jobs/pool.h"
#include "jobs/target_size.h"
#include "jobs/worker.h"
#include "jobs/writer.h"
#include "memory/arena.h"
#include "memory/console.h"
#include "memory/print.h"
#include "memory/text_fold.h"
#include "platform/platform.h"
#include "scan/exclude.h"
#include "scan/walk.h"

extern const char korvantile_revision[];

// The resolved directories live for the whole run; the walk starts from them.
static char g_input_full[PLATFORM_PATH_MAX];
static char g_output_full[PLATFORM_PATH_MAX];
// Where the report goes, resolved before the run starts.
static char g_report_full[PLATFORM_PATH_MAX];

// The run's context, built here and passed down; nothing below reaches for it.
static RunContext g_run;
// The names of data textures, from the environment.
static DataSuffixes g_data_suffixes;
// The exclude patterns, from the command line and the files it names.
static ExcludeList g_excludes;
// The bytes of one exclude file, read whole.
constexpr int64_t EXCLUDE_FILE_MAX_BYTES = 256 * 1024;
static char g_exclude_file[EXCLUDE_FILE_MAX_BYTES + 1];
// The walk's tables, holding the work list and every path for the run.
static WalkTables g_walk = {WALK_STANDARD_SIZES, {}, {}, {}, {}, {}, nullptr};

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
// know, or a value it cannot honour, may be one the user trusted to make
// the run harmless.
static int refused_option(const OptionError& e, char** argv)
{
    PrintableText a;
    if (e.problem == OptionProblem::Unknown)
        print_error("Unknown option: %s\n", printable_text(argv[e.index], &a));
    else if (e.problem == OptionProblem::MissingValue)
        print_error("Missing value for %s (accepted: %s)\n", e.option, e.accepted);
    else
        print_error("Invalid value for %s: '%s' (accepted: %s)\n", e.option,
                    printable_text(e.value, &a), e.accepted);
    print_usage();
    return 1;
}

static void print_summary(const RunCounters& c, int64_t ms)
{
    print_out("\n");
    print_out("Bad JPEG files   : %3d\n", c.bad_jpeg_files);
    print_out("Bad resolution   : %3d\n", c.bad_resolution);
    print_out("Bad image formats: %3d\n", c.bad_image_formats);
    print_out("Processing errors: %3d\n", c.processing_errors);
    print_out("\n");
    print_out("Duration: %lld.%03lld seconds\n", (long long)(ms / 1000), (long long)(ms % 1000));
}

static void print_settings(const Settings* s)
{
    int32_t mode = int32_t(s->round_mode);
    PrintableText in_text, out_text;
    print_out("Input directory : %s\n", printable_text(g_input_full, &in_text));
    print_out("Output directory: %s\n", printable_text(g_output_full, &out_text));
    print_out("Read-only mode  : %s\n", s->read_only ? "ON" : "OFF");
    print_out("Image filter    : %s\n", s->filter_name);
    print_out("Rounding mode   : %s\n", (mode >= 0 && mode < 4) ? ROUND_MODE_NAMES[mode] : "Invalid");
    if (s->jpeg_source)
        print_out("JPEG quality    : source\n");
    else
        print_out("JPEG quality    : %d\n", s->jpeg_quality);
    // Only when asked for, so the default echo stays as it always was.
    if (s->edges_auto)
        print_out("Edges           : Auto\n");
    else if (s->filter.edges == EdgeMode::Clamp)
        print_out("Edges           : Clamp\n");
    if (s->data_rule == DataRule::Auto)
        print_out("Data textures   : Auto\n");
    TargetCaps caps = target_caps_of(*s);
    if (caps.side != TARGET_DEFAULT_SIDE)
        print_out("Maximum side    : %d\n", caps.side);
    if (caps.pixels != TARGET_DEFAULT_PIXELS)
        print_out("Maximum pixels  : %lld\n", (long long)caps.pixels);
}

// True when the resolved `path` lies below the resolved `root` (not the
// root itself), compared as the platform compares directory names.
static bool path_below(const char* path, const char* root)
{
    size_t n = std::strlen(root);
    size_t len = std::strlen(path);
    char sep = PLATFORM_SEPARATOR_TEXT[0];
    bool root_ends = n > 0 && root[n - 1] == sep;
    if (len <= n || (!root_ends && path[n] != sep))
        return false;
    char head[PLATFORM_PATH_MAX];
    std::memcpy(head, path, n);
    head[n] = '\0';
    return !platform_paths_differ(head, root);
}

// Reads every --exclude-from file into the list; false, with the line
// that says why, when one cannot be read or used.
static bool load_exclude_files(ExcludeList* list)
{
    for (int32_t i = 0; i < list->file_count; i++) {
        const char* path = list->files[i];
        PrintableText p;
        int32_t error = 0;
        int64_t size = platform_read_small_file(path, g_exclude_file, EXCLUDE_FILE_MAX_BYTES + 1,
                                                &error);
        if (size < 0) {
            char reason[256];
            platform_error_text(error, reason, sizeof reason);
            print_error("Can't read the exclude file: %s (%s)\n", printable_text(path, &p), reason);
            return false;
        }
        if (size > EXCLUDE_FILE_MAX_BYTES) {
            print_error("Can't read the exclude file: %s (larger than %lld bytes)\n",
                        printable_text(path, &p), (long long)EXCLUDE_FILE_MAX_BYTES);
            return false;
        }
        int32_t line = 0;
        ExcludeAdd added = exclude_add_lines(list, g_exclude_file, size, &line);
        if (added == ExcludeAdd::TooLong) {
            print_error("Can't use the exclude file: %s (line %d: longer than %d characters)\n",
                        printable_text(path, &p), line, EXCLUDE_PATTERN_CHARS - 1);
            return false;
        }
        if (added == ExcludeAdd::TooMany) {
            print_error("Can't use the exclude file: %s (line %d: more than %d patterns in all)\n",
                        printable_text(path, &p), line, EXCLUDE_PATTERNS_MAX);
            return false;
        }
    }
    return true;
}

// The signals that stop a run, by the names users know them by.
static const char* signal_name(int32_t signo)
{
    static char other[32];
    switch (signo) {
    case 1: return "SIGHUP";
    case 2: return "SIGINT";
    case 15: return "SIGTERM";
    }
    std::snprintf(other, sizeof other, "signal %d", signo);
    return other;
}

// Why the report may not go where it was asked to, or null: it would
// replace a file the run examines (a name the walk takes) or writes, or it
// lies in the input tree of a run into another tree, which changes nothing
// there. Only its name can say so before the run: the outputs keep their
// names, and the output tree is never walked.
static const char* report_refusal(const char* report, const char* input, const char* output,
                                  bool output_differs)
{
    ImageKind kind = classify_extension(report);
    if (output_differs && path_below(report, output))
        return kind == ImageKind::Tga || kind == ImageKind::Jpeg
                   ? "The report can't replace a file the run examines or writes: %s\n"
                   : nullptr;
    if (!path_below(report, input))
        return nullptr;
    if (output_differs)
        return "The report can't go into the input directory of a run into another: %s\n";
    return kind != ImageKind::None
               ? "The report can't replace a file the run examines or writes: %s\n"
               : nullptr;
}

// The exit code of a run that got to its end (or was stopped).
static int run_exit_code(const RunContext& run, int32_t signo)
{
    if (signo)
        return 128 + signo;
    const Settings* s = &run.settings;
    const RunCounters& c = run.counters;
    int32_t findings = c.bad_jpeg_files + c.bad_resolution + c.bad_image_formats;
    bool failed = c.processing_errors > 0;
    if (s->check)
        return failed ? 3 : findings > 0 ? 4 : 0;
    return s->strict && failed ? 3 : 0;
}

// The report of the run as it stands; the exit code it returns is the
// run's own, or 5 when the report was asked for and cannot be written
// (a stopped run keeps 128 + n).
static int finish_report(ReportRun run)
{
    const Settings* s = &g_run.settings;
    if (!s->report_path)
        return run.exit_code;
    char why[ITEM_ERROR_BYTES];
    if (write_report(g_report_full, *s, run, why))
        return run.exit_code;
    PrintableText p, w;
    print_error("Couldn't write the report %s: %s\n", printable_text(g_report_full, &p),
                printable_text(why, &w));
    return run.exit_code >= 128 ? run.exit_code : 5;
}

// A fatal end the run driver meets itself: the report says so, then the
// run ends as every fatal end does.
[[noreturn]] static void fatal_with_report(const char* message, const char* value)
{
    char text[PRINTABLE_TEXT_BYTES + ITEM_ERROR_BYTES + 160];
    std::snprintf(text, sizeof text, message, value);
    ReportRun run = {};
    run.input_root = g_input_full;
    run.output_root = g_output_full;
    run.exit_code = 666;
    run.fatal = text;
    finish_report(run);
    fatal_error("%s", text);
}

int run_korvantile(int argc, char** argv)
{
    platform_init();

    // Everything that can be answered from the command line alone is
    // answered before any memory is reserved, so --help works under a
    // tight address-space limit.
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

    Settings* s = &g_run.settings;
    exclude_init(&g_excludes, PLATFORM_NAMES_FOLD_CASE);
    OptionError refused = parse_options(s, argc, argv, 1, &g_excludes);
    if (refused.problem != OptionProblem::None)
        return refused_option(refused, argv);
    if (!load_exclude_files(&g_excludes))
        return 1;
    // The settings the environment gives, read once here. The geometry
    // goes to every pass with the filter.
    s->filter.geometry = geometry_named(std::getenv("KORVANTILE_GEOMETRY"));
    s->max_side = max_side_named(std::getenv("KORVANTILE_MAX_SIDE"));
    const char* reencode = std::getenv("KORVANTILE_REENCODE");
    s->reencode_stb = reencode && std::strcmp(reencode, "stb") == 0;
    data_suffixes_parse(std::getenv("KORVANTILE_DATA_SUFFIXES"), &g_data_suffixes);
    s->data_suffixes = &g_data_suffixes;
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
    // The report goes into a directory that exists, or the run is refused
    // before it starts rather than failing at its end.
    if (s->report_path) {
        char dir[PLATFORM_PATH_MAX];
        bool sound = platform_full_path(s->report_path, g_report_full, PLATFORM_PATH_MAX);
        std::memcpy(dir, g_report_full, sizeof dir);
        if (!sound || !platform_remove_file_spec(dir) || !platform_is_directory(dir) ||
            platform_is_directory(g_report_full)) {
            OptionError e = {OptionProblem::BadValue, 0, "--report", s->report_path,
                             "a file in an existing directory"};
            return refused_option(e, argv);
        }
        const char* refusal = report_refusal(
            g_report_full, g_input_full, g_output_full,
            output_resolved && platform_paths_differ(g_input_full, g_output_full));
        if (refusal) {
            PrintableText r;
            print_error(refusal, printable_text(g_report_full, &r));
            return 1;
        }
    }

    // What completes or keeps an output tree needs one apart from the input.
    if ((s->copy_unchanged || s->incremental) &&
        (s->read_only || !platform_paths_differ(g_input_full, g_output_full))) {
        print_error("%s needs an --outdir other than the input directory, and a run that "
                    "writes (not --readonly or --check)\n",
                    s->copy_unchanged ? "--copy-unchanged" : "--incremental");
        return 1;
    }

    writer_init();
    if (!worker_init(&g_first_worker, &g_run))
        fatal_error("Couldn't reserve the %lld-byte stage arena!\n",
                    (long long)ARENA_CAPACITY + 31);

    if (!output_resolved) {
        PrintableText o;
        fatal_with_report("The output directory can't be resolved: '%s'\n",
                          printable_text(output_arg, &o));
    }
    s->output_differs = platform_paths_differ(g_input_full, g_output_full);
    bool output_inside = s->output_differs && path_below(g_output_full, g_input_full);

    if (!s->quiet) {
        print_settings(s);
        if (output_inside)
            print_out("The output directory is inside the input directory; it is not walked.\n");
    }

    int64_t start = elapsed_ms();

    // A check writes nothing at all, not even the output root.
    if (s->output_differs && !s->check) {
        int32_t error = 0;
        platform_create_directories(g_output_full, &error);
        if (!platform_is_directory(g_output_full)) {
            // The specified line, then which directory and why.
            char why[ITEM_ERROR_BYTES];
            platform_error_text(error, why, sizeof why);
            PrintableText o;
            char named[PRINTABLE_TEXT_BYTES + ITEM_ERROR_BYTES + 32];
            std::snprintf(named, sizeof named, "Output directory: %s (%s)\n",
                          printable_text(g_output_full, &o), why);
            fatal_with_report("The output directory doesn't exist or can't be created.\n%s", named);
        }
    }

    // Every later read and write goes through these two trees.
    g_run.input_root = g_input_full;
    g_run.output_root = g_output_full;
    platform_open_trees(g_input_full, g_output_full);
    WalkResult walked = walk_input_tree(&g_walk, &g_run, output_inside ? g_output_full : nullptr);
    platform_test_pause("walked");
    WorkList list = walked.work;
    int64_t budget = pool_default_budget();
    int32_t asked = s->jobs ? s->jobs : pool_job_count(std::getenv("KORVANTILE_JOBS"));
    int32_t jobs = pool_jobs_within(asked, budget);
    ItemRecord* records = nullptr;
    if ((s->report_path || s->incremental) && list.count > 0)
        records = static_cast<ItemRecord*>(std::calloc(size_t(list.count), sizeof(ItemRecord)));
    // A rerun processes only what an earlier run's outputs do not stand for.
    RerunPlan rerun = {};
    const WorkItem* batch = list.items;
    int32_t batch_count = list.count;
    ItemRecord* batch_records = records;
    if (s->incremental && records && rerun_plan(&rerun, &g_run, list.items, list.count, records)) {
        batch = rerun.pending;
        batch_count = rerun.pending_count;
        batch_records = rerun.pending_records;
    }
    // The walk's findings are out already: the line starts with them.
    progress_begin(&g_progress, batch_count, g_run.counters.bad_image_formats);
    console_set_hooks(ConsoleHooks{progress_before_write, progress_after_write, &g_progress});
    ItemObserver observer = {item_done, &g_progress};
    process_work_list(&g_first_worker, batch, batch_count, jobs, budget, &g_run.counters,
                      &observer, batch_records);
    writer_finish(&g_first_worker);
    progress_end(&g_progress);
    console_set_hooks(ConsoleHooks{});
    if (s->incremental)
        rerun_finish(&rerun, g_run, list.items, list.count, records);

    int64_t ms = elapsed_ms() - start;
    // An interrupted run stops where it was; what it printed stands.
    int32_t signo = platform_interrupted();
    if (!signo)
        print_summary(g_run.counters, ms);
    else
        print_error("Stopped by %s: %d of %d files examined.\n", signal_name(signo),
                    g_run.counters.items_done, list.count);

    UnsupportedList unsupported = walked.unsupported;
    ReportRun run = {};
    run.input_root = g_input_full;
    run.output_root = g_output_full;
    run.jobs = jobs;
    run.items = list.items;
    run.records = records;
    run.item_count = records ? list.count : 0;
    run.unsupported = unsupported.paths;
    run.unsupported_count = unsupported.count;
    run.counters = g_run.counters;
    run.duration_ms = ms;
    run.exit_code = run_exit_code(g_run, signo);
    run.signal = signo;
    if (s->report_path && list.count > 0 && !records) {
        print_error("Couldn't write the report %s: not enough memory\n", s->report_path);
        return run.exit_code >= 128 ? run.exit_code : 5;
    }
    // Everything is out and named: what is left is memory the system
    // takes back, so the process leaves without freeing it.
    platform_leave(finish_report(run));
}
