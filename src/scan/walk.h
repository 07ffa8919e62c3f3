// Input discovery: walks the input tree depth-first before any image is
// opened and fills the work list with every TGA and JPEG file, each paired
// with the path it will be written to below the output root. PNG and BMP
// files are reported and counted as unsupported. All tables are fixed and
// process-global; the walk allocates nothing.
#pragma once

#include <cstdint>

#include "memory/types.h"

constexpr int32_t PATH_STORE_BYTES = 4 * 1024 * 1024;
constexpr int32_t FORMAT_SLOT_BYTES = 4096;
constexpr int32_t FORMAT_SLOTS = 4;
constexpr int32_t DIR_STACK_MAX = 4096;
constexpr int32_t WORK_LIST_MAX = 65536;

struct PathStore {
    char bytes[PATH_STORE_BYTES];
    int32_t used;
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
    DirPair entries[DIR_STACK_MAX];
    int32_t count;
};

struct WorkList {
    WorkItem items[WORK_LIST_MAX];
    int32_t count;
};

extern PathStore g_path_store;
extern FormatRing g_format_ring;
extern DirStack g_dir_stack;
extern WorkList g_work_list;

// Appends a copy of `text` to the path store; null when it cannot hold it.
const char* store_path(const char* text);
// Formats into the next ring slot; null when the result does not fit a slot.
// A result stays valid through the next three calls.
const char* format_path(const char* format, ...) __attribute__((format(printf, 1, 2)));

ImageKind classify_extension(const char* path);

// Opens the run's two trees (platform_open_trees), empties the work list
// and walks the tree below input_root. Stops early when the run is
// interrupted.
void walk_input_tree(const char* input_root, const char* output_root);
