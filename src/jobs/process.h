// Work item processing: load one file, judge it, print and count the
// finding, and unless the run is read-only resize or re-encode it and hand
// it to the writer. All intermediate buffers come from the stage arena.
#pragma once

#include "memory/types.h"

void process_work_item(const char* input_path, const char* output_path, ImageKind kind);
