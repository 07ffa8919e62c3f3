// Input discovery: walks the input tree depth-first before any image is
// opened and fills the work list with every TGA and JPEG file, each paired
// with the path it will be written to below the output root. PNG and BMP
// files are reported and counted as unsupported. The tables (path store,
// directory stack, work list) are file-static behind the calls below. They
// start at 4 MiB of paths, 4,096 pending directories and 65,536 work items
// and double when full, so a tree is limited only by memory; an entry that
// finds no memory is reported and counted, never dropped unannounced.
#pragma once

#include <cstdint>

#include "memory/types.h"

constexpr int32_t FORMAT_SLOT_BYTES = 4096;
constexpr int32_t FORMAT_SLOTS = 4;

// The sizes the tables start from, and whether a full one may double.
struct WalkTableSizes {
    int64_t path_store_bytes;
    int32_t dir_stack_entries;
    int32_t work_list_items;
    bool may_grow;
};

constexpr WalkTableSizes WALK_STANDARD_SIZES = {4 * 1024 * 1024, 4096, 65536, true};

// The items the last walk queued, in walk order; valid until the next walk.
struct WorkList {
    const WorkItem* items;
    int32_t count;
};

// Appends a copy of `text` to the path store; null when it cannot hold it
// (a full store that cannot grow). A stored text stays where it is for the
// whole run.
const char* store_path(const char* text);
// Formats into the next ring slot; null when the result does not fit a slot.
// A result stays valid through the next three calls.
const char* format_path(const char* format, ...) __attribute__((format(printf, 1, 2)));

ImageKind classify_extension(const char* path);

// Opens the run's two trees (platform_open_trees), empties the work list
// and walks the tree below input_root, never entering `skip_dir` (a
// resolved path, may be null): an output root inside the input tree.
// Stops early when the run is interrupted.
void walk_input_tree(const char* input_root, const char* output_root,
                     const char* skip_dir = nullptr);

// Called by the run driver after the walk.
WorkList work_list();

// The unsupported files (PNG, BMP) the last walk reported, full paths in
// walk order; valid until the next walk.
struct UnsupportedList {
    const char* const* paths;
    int32_t count;
};
UnsupportedList unsupported_files();

// Test-only: releases every table and every stored path, and starts again
// from `sizes`. Without `may_grow`, a full table acts as when memory runs
// out, so the reports of what is skipped can be reached with a small tree.
void walk_reset_tables(WalkTableSizes sizes);
