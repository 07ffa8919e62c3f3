// The worker pool: processes a finished work list on several threads, one
// per processor by default (KORVANTILE_JOBS sets the count), with exactly
// the output of one thread. Items are let in largest first (by the sizes
// their headers state, which the workers read together before the first is
// let in), so the batch does not end on one worker busy with a big item
// taken late; their lines go through the console's order
// (console.h), so each item's lines come out after every earlier item's in
// the work list. An item whose file is also an earlier item's (a link and
// its target) stays behind it and waits until that one is done, so it
// reads what one thread would have left there. A memory
// budget keeps the items in flight below a total: an item that would go
// over it waits until enough is free, one bigger than the whole budget (or
// whose header states no size) runs alone. Once the run is interrupted no
// further item is let in, not even one waiting. With one job everything runs on
// the calling thread, in list order. Each worker's written files are flushed
// by a flusher thread of its own while it goes on; an item whose file
// waits for its flush is held, its lines and its "done" with it, until the
// file has its name (writer.h), and a worker completes what it holds
// before it waits for anything.
// Owns the extra workers' state for the length of the batch; never prints
// a line of its own.
#pragma once

#include <cstdint>

#include "base/types.h"

struct WorkerState;

constexpr int32_t POOL_MAX_JOBS = 64;

// The job count: `value` (the text of KORVANTILE_JOBS, may be null) when it
// is a positive decimal number, capped at POOL_MAX_JOBS; anything else
// gives the default, one per processor, capped the same way.
int32_t pool_job_count(const char* value);

// Half of the memory the platform says this process may use (the
// smallest of what is available at start, its control groups' limits and
// its address-space limit), leaving the rest to the workers' arenas and to
// other processes; no limit when it reports none.
int64_t pool_default_budget();

// At most as many jobs as the budget holds twice a standard arena block for
// (at least one): every worker holds its block, which stays resident as far
// as its biggest item touched it, and under an address-space limit costs
// its whole size.
int32_t pool_jobs_within(int32_t jobs, int64_t budget);

// What a batch did, for tests and benchmarks.
struct PoolStats {
    int32_t workers;          // threads that processed items, the caller's included
    int32_t peak_running;     // the most items in flight at once
    int64_t peak_reserved;    // the most budget taken at once, in bytes
    int32_t first_item;       // the item let in first, -1 for none
};

// Told of every finished item once its lines are out, on the thread that
// finished it: the findings it printed and the bytes it read. How the run
// driver's status line follows the batch.
// item_admitted and item_leaving (may be null) bracket an item's processing
// on its worker's thread, inside its share of the budget: how tests see which
// items are in flight at once.
struct ItemObserver {
    void (*item_done)(void* context, int32_t findings, int64_t bytes);
    void* context;
    void (*item_admitted)(void* context, int32_t index) = nullptr;
    void (*item_leaving)(void* context, int32_t index) = nullptr;
};

struct ItemRecord;

// Processes items[0..count-1] with up to `jobs` workers, the first of them
// `first` on the calling thread, within `budget` bytes; adds every
// worker's counters to `totals`, tells `observer` (may be null) of each
// item and, when `records` (count entries, may be null) is given, leaves
// each processed item's record there. A fatal end in an item does not
// return.
PoolStats process_work_list(WorkerState* first, const WorkItem* items, int32_t count,
                            int32_t jobs, int64_t budget, RunCounters* totals,
                            const ItemObserver* observer = nullptr,
                            ItemRecord* records = nullptr);
