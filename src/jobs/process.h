// Work item processing: load one file, judge it, print and count the
// finding, and unless the run is read-only resize or re-encode it and hand
// it to the writer. Everything it holds is the calling worker's: the stage
// arena for every intermediate buffer, the file and write buffers, the
// item's lines and the counters. Every resize streams its rows through the
// stages, in a block of its own when even that outgrows the standard
// block, and an item whose memory cannot be had is reported and counted,
// never an end of the run.
#pragma once

#include <cstdint>

#include "base/types.h"

// Arena bytes the stages of one resize take, from the source size (sw, sh),
// the target size (tw, th) and the filter, every request rounded as the
// arena rounds it. Every resize takes the streamed stages (resample/
// stream.h): B and a few rows of floats. The whole-image stages hold F0,
// F1 and F2 whole; they are kept for tests to compare with
// (KORVANTILE_STAGES=whole, Settings.stages_whole). The decoded image (sw * sh * 4 bytes) and the
// file's bytes, both the decoder's, come on top.
int64_t streamed_stage_bytes(int32_t sw, int32_t sh, int32_t tw, int32_t th, ResizeFilter filter);
int64_t whole_stage_bytes(int32_t sw, int32_t sh, int32_t tw, int32_t th, float radius);

struct WorkerState;

void process_work_item(WorkerState* worker, const char* input_path, const char* output_path,
                       ImageKind kind);

// The most memory processing one item takes at once, in bytes, from the
// size its header states and the run's settings: the file, the decoded
// pixels, the arena's two ends at their fullest and the encoded bytes. What the pool's memory
// budget weighs (a source whose size its header does not state runs
// alone instead).
int64_t work_item_memory_need(const Settings& settings, int32_t width, int32_t height);
