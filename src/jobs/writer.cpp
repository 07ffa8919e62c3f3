#include "jobs/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/write/encode.h"
#include "codec/rewrite/jpeg_baseline.h"
#include "codec/write/jpeg_source.h"
#include "codec/read/jpeg_walk.h"
#include "jobs/worker.h"
#include "memory/console.h"
#include "memory/print.h"
#include "platform/platform.h"

// Called once by the run driver at start-up.
void writer_init()
{
    encode_init();
}

// Called for each worker when its last file is written (or the run is
// interrupted): the last directory's renames reach the disk.
void writer_finish(WorkerState* worker)
{
    platform_flush_directory(&worker->directory_flush);
}

static void put_encoded(WorkerState* worker, const char* path, const FileStamp* source,
                        const char* failed_line);
static bool report_leftover(ItemText* text, ItemRecord* record, const ReplaceReport& report);

// A JPEG made from a JPEG, with its source's tables, into the worker's
// encode buffer; false (the default writer follows) for any other source
// and for one that cannot be followed, which the record says.
static bool follow_jpeg_source(WorkerState* worker, const Image& image)
{
    const ReadBuffer& file = worker->file;
    if (file.size <= 0 || !jpeg_has_soi(file.bytes, file.size))
        return false;
    JpegFollow why = JpegFollow::NotRead;
    bool followed = jpeg_encode_following(&worker->encode, image, file.bytes, file.size, &why);
    worker->record.jpeg_tables = followed ? "source" : "quality 100";
    worker->record.jpeg_fallback = followed ? nullptr : jpeg_follow_text(why);
    return followed;
}

TgaWriteLayout tga_layout_of_source(int32_t tga_type, int32_t components)
{
    // A colour map's entries are written out as colour, by their depth.
    bool mapped = tga_type == 1 || tga_type == 9;
    int32_t comp = mapped ? (components == 3 ? 3 : 4) : components;
    return TgaWriteLayout{comp, tga_type >= 9};
}

// Called by work item processing for every resized image and every
// re-encoded progressive JPEG.
void write_output_image(WorkerState* worker, Image image, const char* path, ImageKind kind,
                        const FileStamp* source)
{
    const Settings& s = worker->run->settings;
    if (s.read_only)
        return;
    if (kind != ImageKind::Tga && kind != ImageKind::Jpeg)
        return;
    const char* failed_line =
        kind == ImageKind::Tga ? "stbi_write_tga failed\n" : "stbi_write_jpg failed\n";

    // The encoded bytes go to disk through one checked replace. The buffer
    // is the worker's, so a file pays for fresh pages only when it is
    // bigger than every file its worker wrote before. An image the encoder
    // refuses (no pixels) never replaces a file.
    EncodeBuffer* encoded = &worker->encode;
    if (kind == ImageKind::Jpeg && s.jpeg_source && follow_jpeg_source(worker, image)) {
        put_encoded(worker, path, source, failed_line);
        return;
    }
    TgaWriteLayout tga = {};
    if (s.tga_source)
        tga = tga_layout_of_source(worker->file.tga_type, image.components);
    if (!encode_image(encoded, image, kind, s.jpeg_quality, tga)) {
        item_print(&worker->text, ConsoleStream::Err, "%s", failed_line);
        worker->counters.processing_errors++;
        record_failure(&worker->record, "the encoder refused the image");
        print_failure_reason(s, &worker->text, worker->record);
        return;
    }
    put_encoded(worker, path, source, failed_line);
}

// At quality 100 the user asked for the best the file can be, and its own
// coefficients beat any re-encode; below it they want smaller files.
bool baseline_rewrite_wanted(const Settings& s)
{
    return !s.read_only && !s.reencode_stb && s.jpeg_quality == 100;
}

bool transcode_to_baseline(WorkerState* worker)
{
    return baseline_rewrite_wanted(worker->run->settings) && worker->file.size > 0 &&
           jpeg_transcode_held(&worker->encode, &worker->file, run_max_side(worker->run));
}

void write_rewritten_jpeg(WorkerState* worker, const char* path, const FileStamp* source)
{
    if (!worker->run->settings.read_only)
        put_encoded(worker, path, source, "stbi_write_jpg failed\n");
}

static void report_outcome(WorkerState* worker, ItemText* text, ItemRecord* record,
                           const PendingWrite& w, ReplaceOutcome outcome, int32_t system_error);

// The worker's encoded bytes onto disk through one checked replace, with
// the outcome's line. With a flusher, the file waits for its flush and
// its name in `worker->in_flight` while the worker goes on.
static void put_encoded(WorkerState* worker, const char* path, const FileStamp* source,
                        const char* failed_line)
{
    const Settings& s = worker->run->settings;
    EncodeBuffer* encoded = &worker->encode;
    worker->replace_attempted = true;
    // A slot no held item's write takes; there is one more than they can hold.
    PendingWrite* w = &worker->writes[0];
    while (w->busy)
        w++;
    ReplaceRequest& request = w->replace.request;
    request = ReplaceRequest{};
    request.dest = path;
    request.data = encoded->bytes;
    request.size = encoded->size;
    request.create_directories = s.output_differs;
    if (!s.output_differs && source) {
        w->source = *source;
        request.source = &w->source;
    }
    request.flush = &worker->directory_flush;
    w->path = path;
    w->failed_line = failed_line;
    ReplaceOutcome outcome = platform_replace_start(&w->replace);
    int32_t system_error = platform_last_error();
    if (outcome == ReplaceOutcome::Written) {
        if (worker->flusher.running) {
            Flusher* f = &worker->flusher;
            platform_mutex_lock(&f->lock);
            w->flushed = false;
            w->busy = true;
            f->queue[(f->first + f->queued++) % (WRITES_HELD_MAX + 1)] = w;
            platform_cond_broadcast(&f->changed);
            platform_mutex_unlock(&f->lock);
            worker->in_flight = w;
            return;
        }
        platform_replace_flush(&w->replace);
        outcome = platform_replace_finish(&w->replace);
        system_error = w->replace.flush_error ? w->replace.flush_error : platform_last_error();
    }
    report_outcome(worker, &worker->text, &worker->record, *w, outcome, system_error);
}

static void flusher_main(void* arg)
{
    Flusher* f = static_cast<Flusher*>(arg);
    platform_mutex_lock(&f->lock);
    for (;;) {
        while (f->queued == 0 && !f->stop)
            platform_cond_wait(&f->changed, &f->lock);
        if (f->queued == 0)
            break;
        PendingWrite* w = f->queue[f->first];
        platform_mutex_unlock(&f->lock);
        platform_replace_flush(&w->replace);
        platform_mutex_lock(&f->lock);
        f->first = (f->first + 1) % (WRITES_HELD_MAX + 1);
        f->queued--;
        w->flushed = true;
        platform_cond_broadcast(&f->changed);
    }
    platform_mutex_unlock(&f->lock);
}

void writer_start_flusher(WorkerState* worker)
{
    Flusher* f = &worker->flusher;
    if (f->running || worker->run->settings.read_only)
        return;
    platform_mutex_init(&f->lock);
    platform_cond_init(&f->changed);
    f->first = 0;
    f->queued = 0;
    f->stop = false;
    f->running = platform_thread_start(&f->thread, flusher_main, f);
}

void writer_stop_flusher(WorkerState* worker)
{
    Flusher* f = &worker->flusher;
    if (!f->running)
        return;
    platform_mutex_lock(&f->lock);
    f->stop = true;
    platform_cond_broadcast(&f->changed);
    platform_mutex_unlock(&f->lock);
    platform_thread_join(&f->thread);
    f->running = false;
}

bool writer_flushed(WorkerState* worker, PendingWrite* w)
{
    Flusher* f = &worker->flusher;
    platform_mutex_lock(&f->lock);
    bool flushed = w->flushed;
    platform_mutex_unlock(&f->lock);
    return flushed;
}

void writer_complete(WorkerState* worker, PendingWrite* w, ItemText* text, ItemRecord* record)
{
    Flusher* f = &worker->flusher;
    platform_mutex_lock(&f->lock);
    while (!w->flushed)
        platform_cond_wait(&f->changed, &f->lock);
    platform_mutex_unlock(&f->lock);
    ReplaceOutcome outcome = platform_replace_finish(&w->replace);
    int32_t system_error = w->replace.flush_error ? w->replace.flush_error : platform_last_error();
    w->busy = false;
    report_outcome(worker, text, record, *w, outcome, system_error);
}

void print_failure_reason(const Settings& s, ItemText* text, const ItemRecord& record)
{
    if (!s.verbose || !record.error[0])
        return;
    PrintableText why;
    item_print(text, ConsoleStream::Err, "    %s\n", printable_text(record.error, &why));
}

// The line, record and count of how one write ended.
static void report_outcome(WorkerState* worker, ItemText* text, ItemRecord* record,
                           const PendingWrite& w, ReplaceOutcome outcome, int32_t system_error)
{
    const char* path = w.path;
    const char* failed_line = w.failed_line;
    const ReplaceReport& report = w.replace.report;
    const Settings& s = worker->run->settings;
    PrintableText name, target;
    switch (outcome) {
    case ReplaceOutcome::Written:
        if (!s.quiet)
            item_print(text, ConsoleStream::Out, "    Saved to %s\n",
                       printable_text(path, &name));
        record->outcome = ItemOutcome::Written;
        record->output_bytes = w.replace.request.size;
        if (report_leftover(text, record, report))
            worker->counters.processing_errors++;
        return;
    case ReplaceOutcome::Interrupted:
        record->outcome = ItemOutcome::Interrupted;
        if (report_leftover(text, record, report))
            worker->counters.processing_errors++;
        return;   // the run is ending; the file is as it was
    case ReplaceOutcome::NoDirectory:
        item_print(text, ConsoleStream::Err, "Directory creation failed\n");
        record_failure(record, "a directory on the way could not be made");
        break;
    case ReplaceOutcome::LinkOutside:
        item_print(text, ConsoleStream::Err,
                   "Not written, the link points out of the tree: %s -> %s\n",
                    printable_text(report.link, &name), printable_text(report.target, &target));
        record_failure(record, "the link points out of the tree: %s -> %s", report.link,
                       report.target);
        break;
    case ReplaceOutcome::DirectoryLink:
        item_print(text, ConsoleStream::Err,
                   "Not written, a directory on the way is a link: %s -> %s\n",
                    printable_text(report.link, &name), printable_text(report.target, &target));
        record_failure(record, "a directory on the way is a link: %s -> %s", report.link,
                       report.target);
        break;
    case ReplaceOutcome::SourceChanged:
        item_print(text, ConsoleStream::Err,
                   "Not written, the file changed while it was processed: %s\n",
                    printable_text(path, &name));
        record_failure(record, "the file changed while it was processed");
        break;
    case ReplaceOutcome::AttributesFailed:
        item_print(text, ConsoleStream::Err,
                   "Not written, the attributes could not be copied: %s (%s)\n",
                   printable_text(path, &name), report.reason);
        record_failure(record, "the attributes could not be copied: %s", report.reason);
        break;
    case ReplaceOutcome::RenameFailed:
        item_print(text, ConsoleStream::Err, "Not written, the rename failed: %s (%s)\n",
                   printable_text(path, &name), report.reason);
        record_failure(record, "the rename failed: %s", report.reason);
        break;
    case ReplaceOutcome::Failed: {
        item_print(text, ConsoleStream::Err, "%s", failed_line);
        char reason[ITEM_ERROR_BYTES];
        platform_error_text(system_error, reason, ITEM_ERROR_BYTES);
        record_failure(record, "not written: %s", system_error ? reason : "write failed");
        break;
    }
    }
    print_failure_reason(s, text, *record);
    report_leftover(text, record, report);
    worker->counters.processing_errors++;
}

// A temporary file the replace could not remove: one line naming it, and
// the record says so beside whatever else it says. True when there was one.
static bool report_leftover(ItemText* text, ItemRecord* record, const ReplaceReport& report)
{
    if (!report.leftover[0])
        return false;
    const char* what = report.leftover_original ? "the old version stays" : "the temporary file stays";
    PrintableText name;
    item_print(text, ConsoleStream::Err, "Not removed, %s: %s (%s)\n", what,
               printable_text(report.leftover, &name), report.leftover_reason);
    record_note(record, "%s: %s (%s)", what, report.leftover, report.leftover_reason);
    return true;
}

// Called by work item processing for every file of the input tree the run
// does not rewrite, with --copy-unchanged: one replace from start to name,
// on the worker's thread. Not counted as an error: an entry that is no
// regular file (a link to a directory, a device).
void copy_unchanged_file(WorkerState* worker, const char* input_path, const char* output_path)
{
    const Settings& s = worker->run->settings;
    ItemRecord* record = &worker->record;
    PrintableText name;
    InputFile from;
    FileStamp stamp = {};
    if (!platform_read_open(&from, input_path, &stamp)) {
        // A texture that failed to load was reported and counted once.
        if (record->outcome == ItemOutcome::Failed)
            return;
        if (from.error == PLATFORM_ERROR_NOT_REGULAR) {
            if (!s.quiet)
                item_print(&worker->text, ConsoleStream::Out, "Not copied, not a regular file: %s\n",
                           printable_text(input_path, &name));
            return;
        }
        item_print(&worker->text, ConsoleStream::Err, "Failed to open %s\n",
                   printable_text(input_path, &name));
        char reason[ITEM_ERROR_BYTES];
        platform_error_text(from.error, reason, ITEM_ERROR_BYTES);
        worker->counters.processing_errors++;
        record_failure(record, "%s", reason);
        return;
    }
    char line[PLATFORM_PATH_MAX + 32];
    std::snprintf(line, sizeof line, "Copy failed: %s\n", printable_text(output_path, &name));
    PendingWrite w = {};
    w.path = output_path;
    w.failed_line = line;
    ReplaceRequest& request = w.replace.request;
    request = ReplaceRequest{};
    request.dest = output_path;
    request.create_directories = true;
    request.flush = &worker->directory_flush;
    request.copy_from = &from;
    worker->replace_attempted = true;
    ReplaceOutcome outcome = platform_replace_file(request, &w.replace.report);
    int32_t system_error = platform_last_error();
    platform_read_close(&from);
    if (outcome != ReplaceOutcome::Written) {
        report_outcome(worker, &worker->text, record, w, outcome, system_error);
        return;
    }
    if (report_leftover(&worker->text, record, w.replace.report))
        worker->counters.processing_errors++;
    worker->counters.copied++;
    if (record->outcome == ItemOutcome::Good) {
        record->outcome = ItemOutcome::Copied;
        record->source = stamp;
        record->file_bytes = stamp.size;
        record->output_bytes = stamp.size;
    }
}
