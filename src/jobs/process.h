// Work item processing: load one file, judge it, print and count the
// finding, and unless the run is read-only resize or re-encode it and hand
// it to the writer. Everything it holds is the calling worker's: the stage
// arena for every intermediate buffer, the file and write buffers, the
// item's lines and the counters.
#pragma once

#include <cstdint>

#include "memory/types.h"

struct WorkerState;

void process_work_item(WorkerState* worker, const char* input_path, const char* output_path,
                       ImageKind kind);

// The most memory processing one item takes at once, in bytes, from the
// size its header states: the file, the decoded pixels, the arena's two
// ends at their fullest and the encoded bytes. What the pool's memory
// budget weighs; a source of unknown size weighs nothing.
int64_t work_item_memory_need(int32_t width, int32_t height);
