// One worker's state: everything a thread processing work items owns, in
// one plain record passed explicitly to every call that needs it, never
// reached through a global or a thread-local. Workers share only the run's
// context (read-only once the walk is done) and the pool's order and
// budget; their counters are summed into the context when the batch is done.
#pragma once

#include "codec/read/decode.h"
#include "codec/write/encode.h"
#include "jobs/item_record.h"
#include "jobs/writer.h"
#include "memory/arena.h"
#include "memory/console.h"
#include "base/types.h"
#include "platform/platform.h"

// An item done but for its written file's flush and name: its lines and
// record wait with it, so that they say how the write ended.
struct HeldItem {
    PendingWrite* write;
    int32_t index;
    int32_t findings;       // what the item added to the worker's findings
    int64_t bytes;          // and to its bytes read
    ItemText text;
    ItemRecord record;
};

struct WorkerState {
    const RunContext* run;  // the run's settings; its counters are the pool's to add to
    StageArena arena;       // every intermediate buffer of the current item
    ReadBuffer file;        // the current file's bytes
    EncodeBuffer encode;    // the encoded bytes and the RGB packing scratch
    DirectoryFlush directory_flush;   // the directory whose renames wait for a flush
    RunCounters counters;   // this worker's share of the run's totals
    int64_t bytes_read;     // the size of every file this worker decoded
    ItemText text;          // the current item's lines
    ItemRecord record;      // what happened to the current item, for the report
    bool replace_attempted; // the current item reached the writer's replace
    Flusher flusher;
    PendingWrite writes[WRITES_HELD_MAX + 1];   // the held items' and the current item's
    PendingWrite* in_flight;    // the current item's write, waiting for its flush
    HeldItem held[WRITES_HELD_MAX];   // earlier items, done but for their files' names: a ring
    int32_t held_first;
    int32_t held_count;
};

// The longest side a source may have in the worker's run, for the readers.
inline int32_t run_max_side(const RunContext* run)
{
    return run->settings.max_side > 0 ? run->settings.max_side : IMAGE_MAX_SIDE;
}

// Reserves the worker's arena, clears the rest and points it at the run's
// context; false when the arena cannot be obtained.
bool worker_init(WorkerState* worker, const RunContext* run);
// Releases what worker_init and the items took (not the first worker's,
// which lives for the run).
void worker_release(WorkerState* worker);
