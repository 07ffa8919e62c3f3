// Input discovery: walks the input tree depth-first before any image is
// opened and returns the work list: every TGA and JPEG file, each paired
// with the path it will be written to below the output root. PNG and BMP
// files are reported and counted as unsupported. With --copy-unchanged
// they and every other file are queued too, as items only copied. An entry
// the exclude patterns match is left out and counted, a directory unread. The tables (path store,
// directory stack, work list) are the caller's WalkTables. They start at
// 4 MiB of paths, 4,096 pending directories and 65,536 work items and
// double when full, so a tree is limited only by memory; an entry that
// finds no memory is reported and counted, never dropped unannounced.
#pragma once

#include <cstdint>

#include "base/types.h"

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

// The path store is a chain of blocks that never move, so a stored path
// stays valid while the store grows: each new block is as big as all
// before it together, so the capacity doubles.
struct PathBlock {
    char* bytes;
    int64_t size;
};

constexpr int32_t PATH_BLOCKS_MAX = 62;

struct PathStore {
    PathBlock blocks[PATH_BLOCKS_MAX];
    int32_t block_count;
    int64_t used;       // bytes used in the last block
    int64_t capacity;   // all blocks together
};

struct FormatRing {
    char slots[FORMAT_SLOTS][FORMAT_SLOT_BYTES];
    int32_t index;
};

struct DirPair {
    const char* input_dir;
    const char* output_dir;
};

struct DirStack {
    DirPair* entries;
    int32_t count;
    int32_t capacity;
};

struct WorkItems {
    WorkItem* items;
    int32_t count;
    int32_t capacity;
};

struct UnsupportedFiles {
    const char** paths;
    int32_t count;
    int32_t capacity;
};

// Everything the walk keeps: owned by its caller, empty (all zero) but for
// `sizes` before the first walk, and freed by walk_release. Without
// `sizes.may_grow`, a full table acts as when memory runs out, so the
// reports of what is skipped can be reached with a small tree.
struct WalkTables {
    WalkTableSizes sizes;
    PathStore path_store;
    FormatRing format_ring;
    DirStack dir_stack;
    WorkItems work_list;
    UnsupportedFiles unsupported;   // the unsupported files reported, for the run's report
    const char* skip_dir;           // the directory the walk does not enter, or null
};

// Releases every table and every stored path; the tables are then empty,
// ready for another walk from the same sizes.
void walk_release(WalkTables* tables);

// Appends a copy of `text` to the path store; null when it cannot hold it
// (a full store that cannot grow). A stored text stays where it is until
// walk_release.
const char* store_path(WalkTables* tables, const char* text);
// Formats into the next ring slot; null when the result does not fit a slot.
// A result stays valid through the next three calls.
const char* format_path(WalkTables* tables, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

ImageKind classify_extension(const char* path);

// The items a walk queued, in walk order, and the unsupported files (PNG,
// BMP) it reported, full paths in walk order; valid until the tables' next
// walk or release.
struct WorkList {
    const WorkItem* items;
    int32_t count;
};
struct UnsupportedList {
    const char* const* paths;
    int32_t count;
};
struct WalkResult {
    WorkList work;
    UnsupportedList unsupported;
};

// Empties the work list and walks the tree below run->input_root, pairing
// each file with its place below run->output_root and never entering
// `skip_dir` (a resolved path, may be null): an output root inside the
// input tree. Both trees must be open (platform_open_trees). Counts what it
// reports in run->counters. Stops early when the run is interrupted.
WalkResult walk_input_tree(WalkTables* tables, RunContext* run, const char* skip_dir = nullptr);

