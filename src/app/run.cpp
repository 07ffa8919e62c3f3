// The run driver, in four steps: answer what the command line alone
// answers, resolve the run once (options, environment, directories), run
// the batch (output root, walk, processing), finish (summary, report, exit
// code).
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/options.h"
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
#include "base/simd_paths.h"
#include "base/text_fold.h"
#include "platform/platform.h"
#include "scan/exclude.h"
#include "scan/walk.h"

extern const char korvantile_revision[];

// The run as resolved once, before any memory is reserved: what was typed,
// with the environment and the resolved directories folded in. Nothing
// below reads the environment again; the batch and the finish take it by
// reference.
struct ResolvedRun {
    RunContext context;          // the settings, the roots and the counters
    DataSuffixes data_suffixes;  // the names of data textures, from the environment
    ExcludeList excludes;        // from the command line and the files it names
    // --jobs, else KORVANTILE_JOBS, else one per processor; the batch fits
    // it to the memory budget.
    int32_t jobs_asked;
    const char* output_arg;      // the output directory as typed, the input's without one
    bool output_resolved;
    bool output_inside;          // below the input tree, so the walk leaves it out
    char input_full[PLATFORM_PATH_MAX];
    char output_full[PLATFORM_PATH_MAX];
    char report_full[PLATFORM_PATH_MAX];   // where the report goes, when asked for
    // The run's two trees as the batch opened them on the resolved roots;
    // the walk, the readers and the writers go through them.
    TreesOpened trees;
};

// What the batch leaves for the finish.
struct BatchResult {
    WalkResult walked;
    int32_t jobs;
    ItemRecord* records;   // per listed item, with --report or --incremental
    int64_t duration_ms;
    int32_t signo;         // what stopped the run, 0 when nothing did
};

static ResolvedRun g_resolved;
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

static void print_settings(const ResolvedRun& r)
{
    const Settings* s = &r.context.settings;
    int32_t mode = int32_t(s->round_mode);
    PrintableText in_text, out_text;
    print_out("Input directory : %s\n", printable_text(r.input_full, &in_text));
    print_out("Output directory: %s\n", printable_text(r.output_full, &out_text));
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

// Folds the environment into the settings the command line gave, once,
// before anything is reserved: nothing below reads these variables again.
// The geometry goes to every pass with the filter; the test switches of the
// vector paths become the one record the writers, the reader, the passes
// and the conversions consult. Returns the job count asked for.
static int32_t fold_environment(Settings* s, DataSuffixes* suffixes)
{
    s->filter.geometry = geometry_named(std::getenv("KORVANTILE_GEOMETRY"));
    s->max_side = max_side_named(std::getenv("KORVANTILE_MAX_SIDE"));
    const char* reencode = std::getenv("KORVANTILE_REENCODE");
    s->reencode_stb = reencode && std::strcmp(reencode, "stb") == 0;
    data_suffixes_parse(std::getenv("KORVANTILE_DATA_SUFFIXES"), suffixes);
    s->data_suffixes = suffixes;
    const char* stages = std::getenv("KORVANTILE_STAGES");
    s->stages_whole = stages && std::strcmp(stages, "whole") == 0;
    const char* opaque = std::getenv("KORVANTILE_TEST_OPAQUE");
    s->opaque_off = opaque && std::strcmp(opaque, "off") == 0;
    SimdSwitches switches = {std::getenv("KORVANTILE_ENCODER"), std::getenv("KORVANTILE_TGA_READER"),
                             std::getenv("KORVANTILE_TEST_LANES")};
    simd_paths_set(simd_paths_choose(simd_paths_processor(), switches));
    return s->jobs ? s->jobs : pool_job_count(std::getenv("KORVANTILE_JOBS"));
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
static int finish_report(const ResolvedRun& r, ReportRun run)
{
    const Settings* s = &r.context.settings;
    if (!s->report_path)
        return run.exit_code;
    char why[ITEM_ERROR_BYTES];
    if (write_report(r.report_full, *s, run, why))
        return run.exit_code;
    PrintableText p, w;
    print_error("Couldn't write the report %s: %s\n", printable_text(r.report_full, &p),
                printable_text(why, &w));
    return run.exit_code >= 128 ? run.exit_code : 5;
}

// A fatal end the run driver meets itself: the report says so, then the
// run ends as every fatal end does.
[[noreturn]] static void fatal_with_report(const ResolvedRun& r, const char* message,
                                          const char* value)
{
    char text[PRINTABLE_TEXT_BYTES + ITEM_ERROR_BYTES + 160];
    std::snprintf(text, sizeof text, message, value);
    ReportRun run = {};
    run.input_root = r.input_full;
    run.output_root = r.output_full;
    run.exit_code = 666;
    run.fatal = text;
    finish_report(r, run);
    fatal_error("%s", text);
}

// Answers what the command line alone can answer (no arguments, --version,
// --help, an option refused) before any memory is reserved, so --help works
// under a tight address-space limit. Returns the exit code, or -1 with the
// typed settings and exclude patterns in `r` for the run to go on.
static int answer_early(ResolvedRun* r, int argc, char** argv)
{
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
    exclude_init(&r->excludes, PLATFORM_NAMES_FOLD_CASE);
    OptionError refused = parse_options(&r->context.settings, argc, argv, 1, &r->excludes);
    if (refused.problem != OptionProblem::None)
        return refused_option(refused, argv);
    return -1;
}

// Resolves both directories. A path that cannot be resolved (an empty one,
// or one too long for the buffer) is never used: for the input that is an
// invalid directory (exit code 2), for the output a fatal end once the run
// has started, never a fallback to the current directory.
static int resolve_directories(ResolvedRun* r)
{
    const Settings* s = &r->context.settings;
    bool input_resolved = platform_full_path(s->input_dir, r->input_full, PLATFORM_PATH_MAX);
    if (!input_resolved)
        r->input_full[0] = '\0';
    r->output_arg = s->output_dir ? s->output_dir : s->input_dir;
    r->output_resolved = platform_full_path(r->output_arg, r->output_full, PLATFORM_PATH_MAX);
    if (!r->output_resolved)
        r->output_full[0] = '\0';
    if (!input_resolved || !platform_is_directory(r->input_full)) {
        PrintableText typed, resolved;
        print_error("Invalid input directory!\n");
        print_error("Received: %s\n", printable_text(s->input_dir, &typed));
        print_error("Resolved: %s\n", printable_text(r->input_full, &resolved));
        return 2;
    }
    return -1;
}

// The report goes into a directory that exists, and never where it would
// replace what the run examines or writes, or the run is refused before it
// starts rather than failing at its end.
static int resolve_report(ResolvedRun* r, char** argv)
{
    const Settings* s = &r->context.settings;
    if (!s->report_path)
        return -1;
    char dir[PLATFORM_PATH_MAX];
    bool sound = platform_full_path(s->report_path, r->report_full, PLATFORM_PATH_MAX);
    std::memcpy(dir, r->report_full, sizeof dir);
    if (!sound || !platform_remove_file_spec(dir) || !platform_is_directory(dir) ||
        platform_is_directory(r->report_full)) {
        OptionError e = {OptionProblem::BadValue, 0, "--report", s->report_path,
                         "a file in an existing directory"};
        return refused_option(e, argv);
    }
    const char* refusal = report_refusal(r->report_full, r->input_full, r->output_full,
                                         s->output_differs);
    if (refusal) {
        PrintableText p;
        print_error(refusal, printable_text(r->report_full, &p));
        return 1;
    }
    return -1;
}

// Everything the run goes by, once: the exclude files, the environment,
// the directories and what follows from them, and the checks that refuse a
// run before it starts. Returns the exit code of a refusal, or -1.
static int resolve_run(ResolvedRun* r, char** argv)
{
    Settings* s = &r->context.settings;
    if (!load_exclude_files(&r->excludes))
        return 1;
    r->jobs_asked = fold_environment(s, &r->data_suffixes);
    if (!s->input_dir)
        return missing_input_directory();
    int refused = resolve_directories(r);
    if (refused >= 0)
        return refused;
    s->output_differs =
        r->output_resolved && platform_paths_differ(r->input_full, r->output_full);
    r->output_inside = s->output_differs && path_below(r->output_full, r->input_full);
    refused = resolve_report(r, argv);
    if (refused >= 0)
        return refused;
    // What completes or keeps an output tree needs one apart from the input.
    if ((s->copy_unchanged || s->incremental) &&
        (s->read_only || !platform_paths_differ(r->input_full, r->output_full))) {
        print_error("%s needs an --outdir other than the input directory, and a run that "
                    "writes (not --readonly or --check)\n",
                    s->copy_unchanged ? "--copy-unchanged" : "--incremental");
        return 1;
    }
    r->context.input_root = r->input_full;
    r->context.output_root = r->output_full;
    return -1;
}

// Reserves the first worker, then ends the run when the output directory
// cannot be resolved, and echoes the settings.
static void start_run(ResolvedRun* r)
{
    writer_init();
    if (!worker_init(&g_first_worker, &r->context))
        fatal_error("Couldn't reserve the %lld-byte stage arena!\n",
                    (long long)ARENA_CAPACITY + 31);
    if (!r->output_resolved) {
        PrintableText o;
        fatal_with_report(*r, "The output directory can't be resolved: '%s'\n",
                          printable_text(r->output_arg, &o));
    }
    if (!r->context.settings.quiet) {
        print_settings(*r);
        if (r->output_inside)
            print_out("The output directory is inside the input directory; it is not walked.\n");
    }
}

// The fatal end of a run whose output root cannot be used: the line that
// says how, then which directory and the system's reason.
[[noreturn]] static void fatal_output_root(const ResolvedRun& r, const char* line, int32_t error)
{
    char why[ITEM_ERROR_BYTES];
    platform_error_text(error, why, sizeof why);
    PrintableText o;
    char named[PRINTABLE_TEXT_BYTES + ITEM_ERROR_BYTES + 32];
    std::snprintf(named, sizeof named, "Output directory: %s (%s)\n",
                  printable_text(r.output_full, &o), why);
    char message[160];
    std::snprintf(message, sizeof message, "%s\n%%s", line);
    fatal_with_report(r, message, named);
}

// Makes the output root of a run into another tree; a check writes
// nothing at all, not even that.
static void make_output_root(const ResolvedRun& r)
{
    const Settings* s = &r.context.settings;
    if (!s->output_differs || s->check)
        return;
    int32_t error = 0;
    platform_create_directories(r.output_full, &error);
    if (!platform_is_directory(r.output_full))
        fatal_output_root(r, "The output directory doesn't exist or can't be created.", error);
}

// Opens the two trees every later read and write goes through. An input
// root that cannot be opened is the walk's to report, as it reports every
// directory it cannot open. An output root that cannot be opened ends a
// run that writes before anything is written, as one that cannot be made
// does, instead of every file failing on its own; a read-only run never
// goes into it.
static void open_trees(ResolvedRun* r)
{
    if (platform_open_trees(r->input_full, r->output_full, &r->trees) || r->trees.output ||
        r->context.settings.read_only)
        return;
    fatal_output_root(*r, "The output directory can't be opened.", r->trees.output_error);
}

// Processes the work list (or, for a rerun, what an earlier run's outputs
// do not stand for) with the status line up, on a terminal.
static void process_batch(ResolvedRun* r, BatchResult* b)
{
    const Settings* s = &r->context.settings;
    WorkList list = b->walked.work;
    int64_t budget = pool_default_budget();
    b->jobs = pool_jobs_within(r->jobs_asked, budget);
    if ((s->report_path || s->incremental) && list.count > 0)
        b->records = static_cast<ItemRecord*>(std::calloc(size_t(list.count), sizeof(ItemRecord)));
    RerunPlan rerun = {};
    const WorkItem* batch = list.items;
    int32_t batch_count = list.count;
    ItemRecord* batch_records = b->records;
    if (s->incremental && b->records &&
        rerun_plan(&rerun, &r->context, list.items, list.count, b->records)) {
        batch = rerun.pending;
        batch_count = rerun.pending_count;
        batch_records = rerun.pending_records;
    }
    // The walk's findings are out already: the line starts with them.
    progress_begin(&g_progress, batch_count, r->context.counters.bad_image_formats);
    console_set_hooks(ConsoleHooks{progress_before_write, progress_after_write, &g_progress});
    ItemObserver observer = {item_done, &g_progress};
    process_work_list(&g_first_worker, batch, batch_count, b->jobs, budget, &r->context.counters,
                      &observer, batch_records);
    writer_finish(&g_first_worker);
    progress_end(&g_progress);
    console_set_hooks(ConsoleHooks{});
    if (s->incremental)
        rerun_finish(&rerun, r->context, list.items, list.count, b->records);
}

// The batch: the output root, the two trees every later read and write
// goes through, the walk and the processing, timed from before the output
// root is made.
static void run_batch(ResolvedRun* r, BatchResult* b)
{
    int64_t start = elapsed_ms();
    make_output_root(*r);
    open_trees(r);
    b->walked = walk_input_tree(&g_walk, &r->context, r->output_inside ? r->output_full : nullptr);
    platform_test_pause("walked");
    process_batch(r, b);
    b->duration_ms = elapsed_ms() - start;
    b->signo = platform_interrupted();
}

// The summary (or, for a stopped run, what it got through), then the
// report; returns the run's exit code.
static int finish_run(const ResolvedRun& r, const BatchResult& b)
{
    const RunCounters& c = r.context.counters;
    WorkList list = b.walked.work;
    // An interrupted run stops where it was; what it printed stands.
    if (!b.signo)
        print_summary(c, b.duration_ms);
    else
        print_error("Stopped by %s: %d of %d files examined.\n", signal_name(b.signo),
                    c.items_done, list.count);

    UnsupportedList unsupported = b.walked.unsupported;
    ReportRun run = {};
    run.input_root = r.input_full;
    run.output_root = r.output_full;
    run.jobs = b.jobs;
    run.items = list.items;
    run.records = b.records;
    run.item_count = b.records ? list.count : 0;
    run.unsupported = unsupported.paths;
    run.unsupported_count = unsupported.count;
    run.counters = c;
    run.duration_ms = b.duration_ms;
    run.exit_code = run_exit_code(r.context, b.signo);
    run.signal = b.signo;
    const char* report_path = r.context.settings.report_path;
    if (report_path && list.count > 0 && !b.records) {
        print_error("Couldn't write the report %s: not enough memory\n", report_path);
        return run.exit_code >= 128 ? run.exit_code : 5;
    }
    return finish_report(r, run);
}

int run_korvantile(int argc, char** argv)
{
    platform_init();
    ResolvedRun* r = &g_resolved;
    int early = answer_early(r, argc, argv);
    if (early >= 0)
        return early;
    int refused = resolve_run(r, argv);
    if (refused >= 0)
        return refused;
    start_run(r);
    BatchResult batch = {};
    run_batch(r, &batch);
    // Everything is out and named: what is left is memory the system
    // takes back, so the process leaves without freeing it.
    platform_leave(finish_run(*r, batch));
}
