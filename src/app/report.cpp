/*
 * Turns the results of a run into one JSON document in memory and puts it on disk by replacing the
 * report file. report_text writes the settings, the unsupported files, the examined items, the
 * counters and the totals in a fixed order through a single JsonWriter. Small helpers turn enums
 * into the words of the report, and where one returns a null pointer json_string writes null.
 * write_report opens the target directory before it has the text built, then hands the text to the
 * platform's replace and frees it. Items and records are parallel arrays, so an index must mean
 * the same file in both.
 */
#include "app/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/json.h"
#include "app/options.h"
#include "jobs/data_textures.h"
#include "jobs/target_size.h"
#include "platform/platform.h"

// Declared without a size because only its text is used, as a terminated string.
extern const char korvantile_revision[];

// Every kind without a name of its own reads "unsupported", the same word write_unsupported uses.
static const char* kind_name(ImageKind kind)
{
    return kind == ImageKind::Tga    ? "tga"
           : kind == ImageKind::Jpeg ? "jpeg"
           : kind == ImageKind::None ? "other"
                                     : "unsupported";
}

// No finding gives a null pointer and so a JSON null, unlike action_name, which says "none" as
// text. Readers of the report see that difference, so keep it.
static const char* finding_name(ItemFinding f)
{
    switch (f) {
    case ItemFinding::BadResolution: return "bad resolution";
    case ItemFinding::BadJpeg: return "bad JPEG encoding";
    case ItemFinding::None: break;
    }
    return nullptr;
}

static const char* action_name(ItemAction a)
{
    switch (a) {
    case ItemAction::Resize: return "resize";
    case ItemAction::Reencode: return "re-encode";
    case ItemAction::None: break;
    }
    return "none";
}

// NotExamined has a word for completeness of the mapping, but report_text skips such records
// before they get here.
static const char* outcome_name(ItemOutcome o)
{
    switch (o) {
    case ItemOutcome::Good: return "good";
    case ItemOutcome::Reported: return "reported";
    case ItemOutcome::Written: return "written";
    case ItemOutcome::Failed: return "failed";
    case ItemOutcome::Interrupted: return "interrupted";
    case ItemOutcome::Copied: return "copied";
    case ItemOutcome::UpToDate: return "up to date";
    case ItemOutcome::NotExamined: break;
    }
    return "not examined";
}

// The result points into the given path, so nothing is allocated and it lives only as long as the
// path. With '/' as separator, "/data/in/a/b.tga" under "/data/in" gives "a/b.tga"; a path that
// does not start with the root comes back whole.
const char* relative_to(const char* path, const char* root)
{
    size_t n = std::strlen(root);
    if (std::strncmp(path, root, n) != 0)
        return path;
    const char* rest = path + n;
    // Skipping separators here makes a root with or without one at its end give the same result.
    while (*rest == PLATFORM_SEPARATOR_TEXT[0])
        rest++;
    return rest;
}

// The key is written in either case, so a reader can tell an unknown number from a missing field
// and never meets a made-up 0.
static void key_int_or_null(JsonWriter* w, const char* key, int64_t value, bool known)
{
    json_key(w, key);
    if (known)
        json_int(w, value);
    else
        json_null(w);
}

// Only the path is known for these files, so the rest is fixed text, false or null. The keys have
// the names and order of those in write_item up to jpeg_fallback; a change to one of them there
// belongs here too.
static void write_unsupported(JsonWriter* w, const ReportRun& run, const char* path)
{
    json_begin_object(w);
    json_key(w, "path");
    json_string(w, relative_to(path, run.input_root));
    json_key(w, "kind");
    json_string(w, "unsupported");
    // The 0 is never written: with known false only null goes out, here and in the similar calls
    // below.
    key_int_or_null(w, "bytes", 0, false);
    key_int_or_null(w, "width", 0, false);
    key_int_or_null(w, "height", 0, false);
    json_key(w, "progressive");
    json_bool(w, false);
    json_key(w, "finding");
    json_string(w, "unsupported image file format");
    key_int_or_null(w, "target_width", 0, false);
    key_int_or_null(w, "target_height", 0, false);
    json_key(w, "action");
    json_string(w, "none");
    json_key(w, "output");
    json_null(w);
    json_key(w, "outcome");
    json_string(w, "reported");
    json_key(w, "error");
    json_null(w);
    key_int_or_null(w, "output_bytes", 0, false);
    json_key(w, "jpeg_tables");
    json_null(w);
    json_key(w, "jpeg_fallback");
    json_null(w);
    json_end_object(w);
}

// Anything that is neither Normals nor Plain reads "colour".
static const char* data_name(PixelData d)
{
    return d == PixelData::Normals ? "normals" : d == PixelData::Plain ? "height" : "colour";
}

// Null under the classic geometry, which takes every texture for colour.
static const char* reason_name(DataReason r)
{
    switch (r) {
    case DataReason::Name:
        return "name";
    case DataReason::Pixels:
        return "pixels";
    case DataReason::Both:
        return "both";
    default:
        return nullptr;
    }
}

static const char* edge_name(EdgeMode e) { return e == EdgeMode::Clamp ? "clamp" : "wrap"; }

static void write_item(JsonWriter* w, const ReportRun& run, const WorkItem& item,
                       const ItemRecord& r)
{
    // A positive width stands for known dimensions and decides all four size fields, the targets
    // included, so they are numbers together or null together.
    bool decoded = r.width > 0;
    json_begin_object(w);
    json_key(w, "path");
    json_string(w, relative_to(item.input_path, run.input_root));
    json_key(w, "kind");
    json_string(w, kind_name(item.kind));
    // A negative size means unknown; 0 is a real size and is written as a number. The output size
    // below follows the same rule.
    key_int_or_null(w, "bytes", r.file_bytes, r.file_bytes >= 0);
    key_int_or_null(w, "width", r.width, decoded);
    key_int_or_null(w, "height", r.height, decoded);
    json_key(w, "progressive");
    json_bool(w, r.progressive);
    json_key(w, "finding");
    json_string(w, finding_name(r.finding));
    key_int_or_null(w, "target_width", r.target_width, decoded);
    key_int_or_null(w, "target_height", r.target_height, decoded);
    json_key(w, "action");
    json_string(w, action_name(r.action));
    json_key(w, "output");
    // The planned output path is written whatever happened to the item; the outcome and
    // output_bytes tell whether a file was made.
    json_string(w, relative_to(item.output_path, run.output_root));
    json_key(w, "outcome");
    json_string(w, outcome_name(r.outcome));
    json_key(w, "error");
    // The error is a character array in the record and never null itself, so an empty one has to
    // be turned into null here.
    json_string(w, r.error[0] ? r.error : nullptr);
    key_int_or_null(w, "output_bytes", r.output_bytes, r.output_bytes >= 0);
    json_key(w, "jpeg_tables");
    json_string(w, r.jpeg_tables);
    json_key(w, "jpeg_fallback");
    json_string(w, r.jpeg_fallback);
    // How a resize treats it: null when no resize was due.
    json_key(w, "data");
    json_string(w, r.judged ? data_name(r.data) : nullptr);
    json_key(w, "data_reason");
    // This can be null for a judged item too, when reason_name has no word for the reason.
    json_string(w, r.judged ? reason_name(r.data_reason) : nullptr);
    json_key(w, "edges_horizontal");
    json_string(w, r.judged ? edge_name(r.edges_horizontal) : nullptr);
    json_key(w, "edges_vertical");
    json_string(w, r.judged ? edge_name(r.edges_vertical) : nullptr);
    json_end_object(w);
}

// Shows what the run worked with, not just what was typed: the directories and the job count come
// from the run, and the two caps from target_caps_of.
static void write_settings(JsonWriter* w, const Settings& s, const ReportRun& run)
{
    int32_t mode = int32_t(s.round_mode);
    json_begin_object(w);
    json_key(w, "input_directory");
    json_string(w, run.input_root);
    json_key(w, "output_directory");
    json_string(w, run.output_root);
    json_key(w, "read_only");
    json_bool(w, s.read_only);
    json_key(w, "check");
    json_bool(w, s.check);
    json_key(w, "strict");
    json_bool(w, s.strict);
    json_key(w, "filter");
    json_string(w, s.filter_name);
    json_key(w, "rounding_mode");
    // The range test keeps an unexpected mode from reading past the four names.
    json_string(w, (mode >= 0 && mode < 4) ? ROUND_MODE_NAMES[mode] : "Invalid");
    json_key(w, "jpeg_quality");
    // The field is a string or a number. With "source" the stored quality is 100, so writing the
    // number alone would hide that the sources' settings were followed.
    if (s.jpeg_source)
        json_string(w, "source");
    else
        json_int(w, s.jpeg_quality);
    json_key(w, "tga_layout");
    json_string(w, s.tga_source ? "source" : "raw");
    json_key(w, "edges");
    // Auto is tested first because under it the filter's own mode is Wrap and would be reported as
    // "wrap".
    json_string(w, s.edges_auto ? "auto" : s.filter.edges == EdgeMode::Clamp ? "clamp" : "wrap");
    json_key(w, "data");
    json_string(w, s.data_rule == DataRule::Auto ? "auto" : "names");
    json_key(w, "geometry");
    json_string(w, s.filter.geometry == ResizeGeometry::Classic ? "classic" : "centred");
    json_key(w, "jobs");
    json_int(w, run.jobs);
    TargetCaps caps = target_caps_of(s);
    json_key(w, "max_side");
    json_int(w, caps.side);
    json_key(w, "max_pixels");
    json_int(w, caps.pixels);
    json_end_object(w);
}

// Returns a buffer the caller must release with std::free, or null when memory ran out, in which
// case size is left alone.
char* report_text(const Settings& settings, const ReportRun& run, int64_t* size)
{
    // The cleared writer is the starting state: no buffer, depth 0 and no failure.
    JsonWriter w = {};
    json_begin_object(&w);
    json_key(&w, "tool");
    json_string(&w, "korvantile");
    json_key(&w, "version");
    json_string(&w, KORVANTILE_VERSION_TEXT);
    json_key(&w, "revision");
    json_string(&w, korvantile_revision);
    json_key(&w, "settings");
    write_settings(&w, settings, run);

    int32_t examined = 0;
    json_key(&w, "items");
    json_begin_array(&w);
    // These come first in the items array and are not added to the examined count.
    for (int32_t i = 0; i < run.unsupported_count; i++)
        write_unsupported(&w, run, run.unsupported[i]);
    for (int32_t i = 0; i < run.item_count; i++) {
        // Items the run never reached are left out, so the array can be shorter than files_listed.
        if (run.records[i].outcome == ItemOutcome::NotExamined)
            continue;
        write_item(&w, run, run.items[i], run.records[i]);
        // An item an earlier run's output stands for was not read.
        if (run.records[i].outcome != ItemOutcome::UpToDate)
            examined++;
    }
    json_end_array(&w);

    json_key(&w, "counters");
    json_begin_object(&w);
    json_key(&w, "bad_jpeg_files");
    // The counters are copied as the run kept them, not worked out again from the records.
    json_int(&w, run.counters.bad_jpeg_files);
    json_key(&w, "bad_resolution");
    json_int(&w, run.counters.bad_resolution);
    json_key(&w, "bad_image_formats");
    json_int(&w, run.counters.bad_image_formats);
    json_key(&w, "processing_errors");
    json_int(&w, run.counters.processing_errors);
    json_key(&w, "excluded");
    json_int(&w, run.counters.excluded);
    json_key(&w, "copied");
    json_int(&w, run.counters.copied);
    json_key(&w, "up_to_date");
    json_int(&w, run.counters.up_to_date);
    json_end_object(&w);
    // The files written and their sources, in bytes.
    int64_t outputs = 0, source_bytes = 0, output_bytes = 0;
    for (int32_t i = 0; i < run.item_count; i++) {
        const ItemRecord& r = run.records[i];
        // An output size of 0 or more marks a file that was produced. Its source size is added
        // unchecked below, so a record with an output size must have a known source size as well.
        if (r.outcome == ItemOutcome::NotExamined || r.output_bytes < 0)
            continue;
        outputs++;
        source_bytes += r.file_bytes;
        output_bytes += r.output_bytes;
    }
    json_key(&w, "totals");
    json_begin_object(&w);
    json_key(&w, "outputs");
    json_int(&w, outputs);
    json_key(&w, "source_bytes");
    json_int(&w, source_bytes);
    json_key(&w, "output_bytes");
    json_int(&w, output_bytes);
    json_end_object(&w);
    json_key(&w, "files_examined");
    json_int(&w, examined);
    json_key(&w, "files_listed");
    json_int(&w, run.item_count);
    json_key(&w, "duration_ms");
    json_int(&w, run.duration_ms);
    json_key(&w, "exit_code");
    json_int(&w, run.exit_code);
    // Signal 0 means the run was not stopped by one and is written as null.
    key_int_or_null(&w, "stopped_by_signal", run.signal, run.signal != 0);
    json_key(&w, "fatal_error");
    json_string(&w, run.fatal);
    json_end_object(&w);

    // One check at the end is enough, because json_finish reports a memory failure from any
    // earlier call.
    if (!json_finish(&w)) {
        json_release(&w);
        return nullptr;
    }
    *size = w.size;
    // Ownership passes to the caller here, which is why the writer is released only on the failure
    // path.
    char* text = w.bytes;
    text[w.size - 1] = '\n';
    return text;
}

// Called by the run driver as the run ends. The file goes through the
// writers' own replace, into a tree of its own opened on the report's
// directory, so the run's trees stay as they are.
bool write_report(const char* path, const Settings& settings, const ReportRun& run, char* why)
{
    char dir[PLATFORM_PATH_MAX];
    // A copy, since the file name is cut off it in place while the full path is still needed as
    // the destination.
    std::snprintf(dir, sizeof dir, "%s", path);
    int64_t size = 0;
    char* text = nullptr;
    PlatformTree tree;
    // The open is tried only when a directory part was found. If either step fails no tree is
    // open, so this return has nothing to close.
    if (!platform_remove_file_spec(dir) || !platform_tree_open(&tree, dir)) {
        std::snprintf(why, ITEM_ERROR_BYTES, "its directory cannot be opened");
        return false;
    }
    if (!(text = report_text(settings, run, &size))) {
        platform_tree_close(&tree);
        std::snprintf(why, ITEM_ERROR_BYTES, "not enough memory");
        return false;
    }
    ReplaceRequest request = {};
    request.dest = path;
    request.data = text;
    request.size = size;
    // Lets the report be written after the run was stopped by a signal, the case stopped_by_signal
    // exists for.
    request.even_when_interrupted = true;
    request.tree = &tree;
    ReplaceReport report;
    ReplaceOutcome outcome = platform_replace_file(request, &report);
    // Read at once, because freeing the text and closing the tree may change the last error.
    int32_t error = platform_last_error();
    // The request only points at the text, so it must stay allocated until the replace has
    // returned.
    std::free(text);
    platform_tree_close(&tree);
    switch (outcome) {
    case ReplaceOutcome::Written:
        // On success the caller's message buffer is left untouched.
        return true;
    case ReplaceOutcome::LinkOutside:
    case ReplaceOutcome::DirectoryLink:
        // A negative result means the text could not be formatted, and the message is then made
        // empty so that the caller never reads a half-made one.
        if (std::snprintf(why, ITEM_ERROR_BYTES, "it is a link out of its directory: %s -> %s",
                          report.link, report.target) < 0)
            why[0] = '\0';
        return false;
    // Every other outcome is explained by the error code saved above. As in the other branches,
    // the caller's buffer must hold ITEM_ERROR_BYTES.
    default:
        platform_error_text(error, why, ITEM_ERROR_BYTES);
        return false;
    }
}
