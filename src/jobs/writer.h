// The output writer: encodes one 8-bit image as uncompressed TGA (24 or
// 32 bits) or baseline JPEG and puts it at its output path, creating the
// output directory when results go to a separate tree. The destination is
// replaced atomically: it is either the old file or the complete new one.
// It never writes outside the output tree, through a link or otherwise.
// The bytes come from codec/encode into the calling worker's encode
// buffer; the directory whose renames still wait for their flush is the
// worker's too. Reports its own failures in the worker's item lines and
// counts them in the worker's counters.
#pragma once

#include "codec/write/encode.h"
#include "base/types.h"
#include "platform/platform.h"

struct WorkerState;
struct ItemText;
struct ItemRecord;

// How many items a worker may hold, done but for their files' names, while
// their flushes run: enough that a slow flush behind a quick item does not
// stop the worker, few enough that every worker's open files (two a held
// write) stay far below the usual limit of 1024 descriptors.
constexpr int32_t WRITES_HELD_MAX = 4;

// A written file waiting for its flush and its name. The flush runs on the
// worker's flusher while the worker goes on with its next item; the name
// (the last checks and the rename) is given on the worker, once the flush
// is done, so a file never has its name before its data are on the disk.
struct PendingWrite {
    ReplaceInFlight replace;
    FileStamp source;          // the replaced version, in place
    const char* path;
    const char* failed_line;
    bool flushed;              // the flusher is done with it (the flusher's lock)
    bool busy;                 // held or in flight: not to be taken for a new write
};

// One thread per worker that flushes its written files in the order given.
struct Flusher {
    PlatformThread thread;
    PlatformMutex lock;
    PlatformCond changed;
    PendingWrite* queue[WRITES_HELD_MAX + 1];   // a ring, oldest at `first`
    int32_t first;
    int32_t queued;
    bool stop;
    bool running;             // started: writes go through it
};

// Called once at start-up, before any worker starts: switches the TGA
// encoder's run-length coding off and picks the encode path. Neither stb's
// switches nor the path are touched again.
void writer_init();
// Called once per worker when it has written its last file.
void writer_finish(WorkerState* worker);

// Starts the worker's flusher; without one (or before it starts) each
// file is flushed and named before its write returns.
void writer_start_flusher(WorkerState* worker);
// Stops it, once every write handed to it has been completed.
void writer_stop_flusher(WorkerState* worker);
// Whether the flush of `write` is done, without waiting.
bool writer_flushed(WorkerState* worker, PendingWrite* write);
// Waits for the flush of `write` (the worker's, left by an earlier item in
// `worker->in_flight`), then names the file or removes it, with the lines
// and counts of write_output_image in `text` and `record`.
void writer_complete(WorkerState* worker, PendingWrite* write, ItemText* text,
                     ItemRecord* record);
// The layout a resized TGA keeps under --tga=source, from its source's
// image type (ReadBuffer.tga_type) and channel count: grey stays 8-bit,
// grey and alpha 16-bit, colour 24 or 32-bit; a colour-mapped source
// becomes 24 or 32-bit colour by its map's depth; run-length stays
// run-length.
TgaWriteLayout tga_layout_of_source(int32_t tga_type, int32_t components);

// `source` is the version of the input file that was read; an in-place
// write replaces only that version.
// With --verbose, the reason the record gives, indented under a failure's
// lines ("    cut short", "    not written: No space left on device"), so the
// console tells apart what its one line says alike.
void print_failure_reason(const Settings& settings, ItemText* text, const ItemRecord& record);

void write_output_image(WorkerState* worker, Image image, const char* path, ImageKind kind,
                        const FileStamp* source = nullptr);

// Whether a progressive JPEG of good size is rewritten as baseline from its
// own coefficients, losslessly: only when writing, at JPEG quality 100 and
// without KORVANTILE_REENCODE=stb (Settings.reencode_stb). Otherwise it is re-encoded.
bool baseline_rewrite_wanted(const Settings& settings);
// The rewrite of the progressive JPEG held in the worker's read buffer,
// into its encode buffer; false, with nothing printed, when the file
// cannot be written as baseline (it is then re-encoded).
bool transcode_to_baseline(WorkerState* worker);
// Copies the input file byte for byte to its output path through the same
// checked replace (its mode and user.* attributes with it); prints and
// counts what fails. A good texture's record becomes Copied, a failed
// one's stays Failed.
void copy_unchanged_file(WorkerState* worker, const char* input_path, const char* output_path);

// Puts the rewrite on disk, with the lines and counts of write_output_image.
void write_rewritten_jpeg(WorkerState* worker, const char* path, const FileStamp* source);
