// The platform layer's helpers written once, above the primitives each
// system implements (platform_posix.cpp, platform_win32.cpp): the table of
// temporary files in flight, how two versions of a file compare, the
// folding of a path's components, and the order of the replace sequence's
// checks. Included only by the implementations; knows nothing of the OS.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/platform_temp_name.h"

// ---- Temporary files in flight -------------------------------------------

// One slot per replacement in flight, naming its temporary file. A writer
// claims a free slot, fills it and arms it; the handler that ends the run
// on a second signal (or console event) reads armed slots only, so it
// needs no lock.
enum : int32_t { SLOT_FREE = 0, SLOT_CLAIMED = 1, SLOT_ARMED = 2 };

struct TempSlot {
    std::atomic<int32_t> state;
    int64_t dir;                    // POSIX: the directory's descriptor
    char path[PLATFORM_PATH_MAX];   // POSIX: the name in `dir`; Win32: the full path
};

static_assert(std::atomic<int32_t>::is_always_lock_free, "the signal handler reads the slots");

extern TempSlot g_temp_slots[PLATFORM_WRITERS_MAX];

// A free slot, now claimed; null when every writer's slot is taken.
TempSlot* claim_temp_slot();
// Armed: the handler removes the file it names. Disarmed: claimed, but the
// name is not to be removed (it may hold the user's file for a moment).
void arm_temp_slot(TempSlot* slot);
void disarm_temp_slot(TempSlot* slot);
void free_temp_slot(TempSlot* slot);

// ---- Versions of a file --------------------------------------------------

bool same_stamp(const FileStamp& a, const FileStamp& b);

// ---- Paths ---------------------------------------------------------------

enum class FoldFrom : int32_t {
    Root,        // an absolute path: out starts with the separator, ".." stops there
    BelowRoot,   // a path below a root: ".." above it, or nothing left, fails
};

// Folds the components of `text` (split at `separator`) onto `out`: empty
// components and "." go, ".." drops the last kept one. False when the
// result plus its NUL does not fit `out_size`, or as `from` says.
bool fold_path(const char* text, char separator, FoldFrom from, char* out, size_t out_size);

// ---- The replace sequence ------------------------------------------------
//
// Each system's platform_replace_file runs these steps in this order, with
// its own primitives between them: refuse what cannot be a destination
// (replace_begin); find what the destination names now and refuse a
// source that changed (replace_source_check); claim a slot and make the
// temporary file; write and flush it, keeping the original's attributes;
// the last checks (replace_last_checks); put it in place; remove what is
// left and free the slot.

// Clears the report; Written when the request may go on, else the outcome
// that refuses it.
ReplaceOutcome replace_begin(const ReplaceRequest& request, ReplaceReport* report);

// In place, the file must still be the one that was read: a newer one is
// kept, and a removed one is not brought back. `now` is what the
// destination is, when `exists`.
ReplaceOutcome replace_source_check(const ReplaceRequest& request, bool exists,
                                    const FileStamp& now);

// What the destination is now; false when there is nothing there.
typedef bool (*DestinationStamp)(const void* context, FileStamp* now);

// Just before the complete file takes the destination's place: the source
// checked once more, then a stop asked for refuses the rename. `so_far` is
// the outcome of the steps before; the result is what the rename may do.
ReplaceOutcome replace_last_checks(const ReplaceRequest& request, ReplaceOutcome so_far,
                                   DestinationStamp stamp_now, const void* context);
