// The platform layer's policy written once, above the primitives each
// system implements (platform_posix.cpp, platform_win32.cpp): the table of
// temporary files in flight, how two versions of a file compare, the
// folding of a path's components, and the replace sequence itself, its
// steps in their order. Included only by the implementations (and the
// contract test); knows nothing of the OS.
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
// platform_replace_file is written once (platform_shared.cpp) and runs the
// same steps in the same order on every system: refuse what cannot be a
// destination (replace_begin); find what the destination names now
// (os_replace_locate); refuse a source that changed (replace_source_check)
// and what the system will not replace (os_replace_admit); claim a slot
// and make the temporary file (os_replace_open_temp); write it, keeping
// the original's attributes (os_replace_write), and flush it
// (os_replace_flush, which may run on another thread); the last checks
// (replace_last_checks); put it in place (os_replace_put_in_place); remove
// what is left (os_replace_discard), free the slot and close
// (os_replace_end). The os_ steps are each system's primitives; where a
// system has no such step (attribute copies, the exchange, unnamed files
// on Win32) its primitive simply does without.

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

// One replacement in flight. The system's own record (the destination's
// directory and final name, the temporary file's handles) lives in `os`,
// opaque fixed storage as DirIter's is.
constexpr int32_t REPLACE_OS_BYTES = PLATFORM_PATH_MAX + 512;

struct ReplaceWork {
    const ReplaceRequest* request;
    ReplaceReport* report;
    TempSlot* slot;       // claimed for the temporary file, null before
    bool exists;          // something is at the destination now
    FileStamp found;      // what, when it exists
    struct {
        alignas(8) unsigned char storage[REPLACE_OS_BYTES];
    } os;
};

// Each system's steps, in the order platform_replace_file runs them.
// Locate: the destination below the output root, links followed where
// they stay inside it; on anything but Written nothing is left open.
ReplaceOutcome os_replace_locate(ReplaceWork* w);
// What the system refuses to replace at the located destination.
ReplaceOutcome os_replace_admit(ReplaceWork* w);
// The temporary file in the destination's directory, its name in the
// slot, armed once it has one; false when none could be made.
bool os_replace_open_temp(ReplaceWork* w);
// The data and the original's attributes.
ReplaceOutcome os_replace_write(ReplaceWork* w);
// The data to the disk (skipped under KORVANTILE_TEST_FLUSH=off); false,
// with the system's error set, when the flush failed.
bool os_replace_flush(ReplaceWork* w);
// What is at the located destination now (context: the ReplaceWork).
bool os_replace_stamp_now(const void* context, FileStamp* now);
ReplaceOutcome os_replace_put_in_place(ReplaceWork* w);
// Removes the temporary file when it is still there after `outcome`.
void os_replace_discard(ReplaceWork* w, ReplaceOutcome outcome);
// Closes what the replacement holds; after Written, the directory's
// flush. Runs after every step that left something open.
void os_replace_end(ReplaceWork* w, ReplaceOutcome outcome);
