// Reruns that redo only what changed (--incremental): before the batch,
// the work list is split into the items an earlier run's outputs still
// stand for (printed "Up to date: <output>", counted, recorded, never read
// past their stamps nor written) and the rest, which the pool processes;
// after it, the manifest is written anew from what this run made and what
// it kept. Everything it holds lives from rerun_plan to rerun_finish.
#pragma once

#include <cstdint>

#include "jobs/item_record.h"
#include "jobs/manifest.h"
#include "base/types.h"

struct RerunPlan {
    Manifest manifest;
    uint64_t texture_digest;
    uint64_t copy_digest;
    WorkItem* pending;           // the items to process, in work-list order
    ItemRecord* pending_records; // their records, filled by the pool
    int32_t* pending_index;      // pending[k] is items[pending_index[k]]
    int32_t pending_count;
    bool planned;                // false: everything is processed, no manifest is written
};

// Called by the run driver after the walk. `records` (count entries) gets
// the up-to-date items' records. False, with a line saying so, when memory
// runs out: the whole list is then processed and no manifest written.
bool rerun_plan(RerunPlan* plan, RunContext* run, const WorkItem* items, int32_t count,
                ItemRecord* records);

// Called after the batch (also after a stop): copies the processed items'
// records into `records` and replaces the manifest. False, with the line
// that says why, when it could not be written.
bool rerun_finish(RerunPlan* plan, const RunContext& run, const WorkItem* items, int32_t count,
                  ItemRecord* records);
