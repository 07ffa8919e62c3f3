// The platform layer: every call into the operating system for paths,
// directories, files and time goes through this header. It is the only
// place that knows there is more than one OS. Each call is implemented per
// OS (platform_posix.cpp and platform_win32.cpp, section for section),
// except those marked "Written once": their policy is in
// platform_shared.cpp, above primitives each OS supplies. Nothing here
// allocates, and every call reports failure through its return value.
#pragma once

#include <cstdint>

// ---- Constants -----------------------------------------------------------

#if defined(_WIN32)
#define PLATFORM_SEPARATOR_TEXT "\\"
constexpr int32_t PLATFORM_PATH_MAX = 260;    // MAX_PATH, with its NUL
constexpr bool PLATFORM_NAMES_FOLD_CASE = true;   // as the file system compares names
#else
#define PLATFORM_SEPARATOR_TEXT "/"
constexpr int32_t PLATFORM_PATH_MAX = 4096;   // PATH_MAX, with its NUL
constexpr bool PLATFORM_NAMES_FOLD_CASE = false;
#endif

// ---- Start-up and interruption -------------------------------------------

// Called once at start-up, before anything is read or written: a file-size
// limit makes one write fail instead of ending the process (SIGXFSZ is
// ignored), and SIGINT, SIGTERM and SIGHUP (Win32: the console's Ctrl-C,
// Ctrl-Break and close events) ask the run to stop instead of killing it.
// On glibc it also fixes the heap's limits for big blocks, so that blocks
// an item frees are reused by the next one rather than mapped afresh.
void platform_init();

// The signal number that asked the run to stop, 0 while none has. The run
// stops taking new work when it is set; a file being written then is not
// renamed into place and its temporary file is removed. A second signal
// ends the process at once, after removing every temporary file in flight.
int32_t platform_interrupted();

// Test-only: when the environment variable KORVANTILE_TEST_PAUSE names
// `point` ("walked", "decoded", "created", "rename", "renaming"), the
// process stops itself there (SIGSTOP) so a test can change the tree at a
// known moment and continue it. No-op on Win32.
void platform_test_pause(const char* point);

// Called by the run driver once a run is complete: every file has its name,
// every line and the report are out and no other thread is left. Flushes the
// C streams and ends the process with `status` without freeing what the
// system takes back anyway. On Linux the memory goes back only after the
// process has ended, so whoever waits for it does not wait for the freeing
// (tens of milliseconds for a few hundred MiB held in small pages). Under
// the sanitizers it exits as usual, so their end-of-run checks still run.
[[noreturn]] void platform_leave(int32_t status);

// ---- Paths ---------------------------------------------------------------

// Resolves `path` to its full form, lexically: absolute against the current
// directory, with ".", ".." and repeated separators folded; links are not
// followed and the path need not exist. Fails for an empty path, or when
// the result plus its NUL does not fit `out_size`; `out` is then unusable.
bool platform_full_path(const char* path, char* out, int32_t out_size);

// True when the two resolved paths name different directories: exact
// comparison where file names are case-sensitive, ASCII case folding where
// they are not.
bool platform_paths_differ(const char* a, const char* b);

// Strips the last component (and the separator before it) in place.
// Returns false when there was nothing to strip.
bool platform_remove_file_spec(char* path);

// ---- Trees ---------------------------------------------------------------

// Every access below goes through the two trees of the run: the walk and
// the reads below the input root, the writes below the output root (the
// same root for an in-place run). POSIX holds each root open and opens
// every path below it one component at a time, never through a link
// (openat with O_NOFOLLOW), so a directory swapped for a link while the run
// goes on is neither descended nor written through. Win32 checks each
// directory on the way for the reparse-point attribute instead. The roots
// themselves are taken as the user named them. Called by the run driver
// before the walk (the output root exists by then); a second call replaces
// both.
// False when a root cannot be opened (its operations then fail); `opened`,
// when given, says which roots are open and why one is not.
struct TreesOpened {
    bool input;
    bool output;
    int32_t input_error;    // the system's reason (platform_error_text), 0 when open
    int32_t output_error;
};

bool platform_open_trees(const char* input_root, const char* output_root,
                         TreesOpened* opened = nullptr);

// A tree of its own for a file written outside the run's two trees (the
// run's report): its root held open as platform_open_trees holds one, and
// named in ReplaceRequest::tree. Opaque fixed storage; the run's trees are
// left as they are.
constexpr int32_t PLATFORM_TREE_BYTES = PLATFORM_PATH_MAX + 32;

struct PlatformTree {
    alignas(8) unsigned char storage[PLATFORM_TREE_BYTES];
};

// False, with the system's reason in *error (when given), when the root
// cannot be opened; the tree is then closed.
bool platform_tree_open(PlatformTree* tree, const char* root, int32_t* error = nullptr);
void platform_tree_close(PlatformTree* tree);

// ---- Directories ---------------------------------------------------------

// True when `path` exists and is a directory (links are followed).
bool platform_is_directory(const char* path);

// Creates `path` together with all missing parents. The result says whether
// the call succeeded; callers test the directory afterwards instead. On
// failure `error` (when given) gets why, as platform_error_text words it.
bool platform_create_directories(const char* path, int32_t* error = nullptr);

// One directory below the input root (or the output root: the walk looks
// there for leftover temporary files), its entries in the order the system
// returns them, "." and ".." included where the system reports them. A
// symbolic link (or any reparse point) is reported as a non-directory, so a
// walk never descends through it. The iterator is opaque fixed storage;
// each implementation keeps its own record in it.
struct DirEntry {
    const char* name;        // valid until the next platform_dir_next
    bool is_directory;
};

constexpr int32_t PLATFORM_DIR_ITER_BYTES = 640;

struct DirIter {
    alignas(8) unsigned char storage[PLATFORM_DIR_ITER_BYTES];
};

bool platform_dir_open(DirIter* it, const char* dir);
bool platform_dir_next(DirIter* it, DirEntry* entry);
// After platform_dir_next returned false: true when the listing stopped on
// an error rather than at its end, with the system's reason for it in
// `reason` (cut to fit `reason_size`).
bool platform_dir_failed(DirIter* it, char* reason, int32_t reason_size);
void platform_dir_close(DirIter* it);

// Called by the walk for each entry of `it` in the tree being written:
// when `name` is a temporary file this tool provably left (of its own
// naming, older than this run, held by no running instance, and on POSIX
// marked with the tool's user.* attribute wherever the file system keeps
// attributes; or, on POSIX, of its naming, empty, without permission bits,
// held by no one and a minute older than this run), removes it and returns
// true. Nothing else is ever removed.
bool platform_remove_stale_temp(DirIter* it, const char* name);

// ---- Files ---------------------------------------------------------------

// What identifies one version of a file: its identity, size and time of
// last change, as the handle it was read through saw them.
struct FileStamp {
    uint64_t device;
    uint64_t inode;
    int64_t size;
    int64_t mtime_ns;
};

// A file below the input root opened for reading. The last component may
// be a link to a file (reading through a link never writes anything); the
// directories on the way may not. Only a regular file opens, judged on the
// opened handle, so a file swapped for a FIFO or a device cannot block the
// run. `stamp` describes what was opened.
struct InputFile {
    int64_t handle;
    int32_t error;    // why the last call on it failed (platform_error_text), 0 if none
};

bool platform_read_open(InputFile* f, const char* path, FileStamp* stamp);
// Up to `size` bytes; 0 at the end of the file, -1 on an error (its code
// in `f->error`). A failed open leaves its code there too.
int64_t platform_read(InputFile* f, void* buffer, int64_t size);
void platform_read_close(InputFile* f);

// A small file the user names on the command line (anywhere, not below
// the trees), read whole: up to `capacity` bytes into `buffer`, the count
// read returned (pass one byte more than the most you take, and a result
// above it says the file is bigger); -1 with the system's code in *error
// when it cannot be opened or read, or is not a regular file.
int64_t platform_read_small_file(const char* path, void* buffer, int64_t capacity, int32_t* error);

// What a system error code (errno, GetLastError) means, as the system
// words it; PLATFORM_ERROR_NOT_REGULAR for a file that is not a regular
// one. Written NUL-terminated into `out`.
constexpr int32_t PLATFORM_ERROR_NOT_REGULAR = -1;
void platform_error_text(int32_t error, char* out, int32_t size);
// The calling thread's last system error code (errno, GetLastError).
int32_t platform_last_error();

// How a replacement ended.
enum class ReplaceOutcome : int32_t {
    Written,
    Failed,          // not written; the destination is as it was
    NoDirectory,     // a missing directory on the way could not be made
    LinkOutside,     // the destination is a link to outside the output tree
    DirectoryLink,   // a directory on the way is a link
    SourceChanged,   // the file to replace changed or vanished since it was read
    Interrupted,     // the run was asked to stop; nothing was replaced
    AttributesFailed,   // an attribute of the original could not be kept; nothing replaced
    RenameFailed,       // the complete new file could not be renamed into place
};

// The link that refused a write (its path and where it points), or the
// system's reason for an attribute or rename failure. Whatever the
// outcome, a temporary file the replacement could not remove is named in
// `leftover` (empty when none) with the system's reason; `leftover_original`
// when it holds the destination's previous version (in place, after the
// exchange), otherwise it holds only this replacement's bytes.
struct ReplaceReport {
    char link[PLATFORM_PATH_MAX];
    char target[PLATFORM_PATH_MAX];
    char reason[128];
    char leftover[PLATFORM_PATH_MAX];
    char leftover_reason[128];
    bool leftover_original;
};

// Called when a read failed, to say why: true, with the link and where it
// points in `report`, when a directory on the way to `path` (below the
// input root) is a link now.
bool platform_input_directory_link(const char* path, ReplaceReport* report);

// A directory whose renames are still to reach the disk. One per writer:
// a replacement in another directory flushes the pending one first, so a
// directory of many files costs one flush, not one per file.
struct DirectoryFlush {
    bool pending;
    int64_t handle;
    uint64_t device;
    uint64_t inode;
};

struct ReplaceRequest {
    const char* dest;          // below the output root (or `tree`'s root)
    const void* data;
    int64_t size;
    bool create_directories;   // make missing directories on the way
    const FileStamp* source;   // in place: the destination must still be this
    DirectoryFlush* flush;     // where the directory's flush waits; null: at once
    bool even_when_interrupted = false;   // the run's report: written after a stop too
    // A copy: the bytes are the whole of this open input file instead of
    // `data`, shared with it where the file system can (Linux: FICLONE,
    // else copy_file_range; Win32: read and written), and the new file takes
    // the source's permission bits and user.* attributes, not the
    // destination's.
    const InputFile* copy_from = nullptr;
    // The tree `dest` lies in, open for the whole replacement; null: the
    // run's output tree.
    const PlatformTree* tree = nullptr;
};

// Written once. Replaces the destination with exactly `size` bytes,
// atomically: they go to a new temporary file in the destination's
// directory (Linux: a file with no name until it is complete, where the
// file system has them),
// every write and the flush are checked, and only then is it renamed over
// the destination. On any failure the temporary file is removed and the
// destination is left as it was. A destination that is a link is written
// through only when what it points to, resolved now, lies inside the output
// tree; the link stays. A replaced file keeps its permission bits, its
// owner and group where the process may set them, and (POSIX) its user.*
// extended attributes. In place, where the system can exchange two names
// atomically (Linux), the new file is exchanged with the original and the
// original's version checked on what was exchanged out, so an edit made at
// any moment is kept. Every file's data are flushed before its rename, and
// the directory after it (POSIX; through `request.flush` when given). Safe
// to call from several threads at once, each with its own file and its own
// DirectoryFlush.
ReplaceOutcome platform_replace_file(const ReplaceRequest& request, ReplaceReport* report);

// What the file at `path` below the output root is now (links followed
// as the writer follows them); false when there is none or it cannot be
// asked. How a rerun tells whether an output is still the one it wrote.
bool platform_output_stamp(const char* path, FileStamp* stamp);

// Flushes the directory still pending in `flush`, if any. Called when a
// writer is done.
void platform_flush_directory(DirectoryFlush* flush);

// The same replacement in three steps, so that its flush can run on another
// thread while the caller goes on: platform_replace_start writes the data
// and keeps the original's attributes (Written: the file waits for its
// flush; anything else: nothing is left open, the outcome is final);
// platform_replace_flush puts the data on the disk (on any thread, once);
// platform_replace_finish, after the flush, checks once more and names the
// file, or removes it. The three in turn are platform_replace_file. The
// request is copied in; its destination and source must outlive the
// replacement. The system's own record lives in `work`.
constexpr int32_t REPLACE_WORK_BYTES = PLATFORM_PATH_MAX + 1024;

struct ReplaceInFlight {
    ReplaceRequest request;
    ReplaceReport report;
    bool flushed;            // the flush succeeded
    int32_t flush_error;     // the system's error when it did not, or 0
    struct {
        alignas(8) unsigned char storage[REPLACE_WORK_BYTES];
    } work;
};

ReplaceOutcome platform_replace_start(ReplaceInFlight* replace);
void platform_replace_flush(ReplaceInFlight* replace);
ReplaceOutcome platform_replace_finish(ReplaceInFlight* replace);

// Test-only: KORVANTILE_TEST_FLUSH=off skips every flush of file data and
// directories, so a benchmark can weigh what the flushes cost. Read by
// platform_init; never a setting.

// At most this many replacements may be in flight at once: per worker, the
// one being written and those waiting for their flush and their names.
constexpr int32_t PLATFORM_WRITERS_MAX = 64 * 5;

// ---- Terminal ------------------------------------------------------------

// What standard error is: a terminal (a console on Windows) or not, its
// width in columns (0 when unknown), and whether it takes ANSI escape
// sequences. A Windows console is taken to have none: not every console
// that accepts the escape-processing mode renders the sequences.
struct TerminalInfo {
    bool is_terminal;
    int32_t columns;
    bool escapes;
};

TerminalInfo platform_stderr_terminal();

// ---- Time and debugging --------------------------------------------------

// A monotonic millisecond tick count.
uint64_t platform_tick_ms();

bool platform_debugger_present();
void platform_debug_break();

// ---- Threads and the machine ---------------------------------------------

// Processors this process may run on now (online, and within its affinity
// mask where the system has one); at least 1.
int32_t platform_processor_count();

// The memory this process may use, in bytes: the smallest of the memory
// available when asked (Linux: MemAvailable; Win32: available physical
// memory), the limit of every control group it is in (Linux: cgroup v2's
// memory.max of its own group and each parent, v1's memory.limit_in_bytes;
// Win32: its job object's process and job memory limits), and its
// address-space limit; 0 when none of them is known. Not the physical
// memory: other processes and limits take their share of that. Test-only:
// KORVANTILE_TEST_MEMORY_ROOT=<dir> reads the Linux files below <dir>
// instead of the root (<dir>/proc/self/cgroup, <dir>/proc/meminfo,
// <dir>/sys/fs/cgroup/...).
int64_t platform_memory_limit();

// Asks the system to back [p, p + bytes) with large pages where it can
// (Linux: transparent huge pages), so a block touched for the first time
// costs a fault per 2 MiB instead of per 4 KiB. Only a hint: nothing
// changes when the system declines, and Win32 does nothing.
void platform_prefer_large_pages(void* p, int64_t bytes);
// Heap blocks from this size up are mapped on their own (glibc's limit,
// fixed by platform_init), and their large pages cost a 512th of the
// faults and of the clearing when they are given back (a stop with two
// 16384 x 16384 images in flight ended in 0.26 s, 0.012 s with large
// pages).
constexpr int64_t PLATFORM_MAPPED_BLOCK_BYTES = int64_t(32) << 20;
// Smaller heap blocks from this size up ask for large pages too: the
// hint covers only the whole 2 MiB pages inside the block, which no other
// live block shares, and the heap keeps the pages for the next item. The
// workers' decoded images and buffers are most of what a run holds at its
// end, and the system gives back memory held in large pages many times
// faster (a run at every core ended 35 ms after its exit call instead of
// 74).
constexpr int64_t PLATFORM_LARGE_PAGE_BLOCK_BYTES = int64_t(2) << 20;

// A thread, a mutex and a condition variable, each opaque fixed storage
// that the implementation keeps its own record in. A started thread's
// record must stay where it is until it is joined.
struct PlatformThread {
    alignas(8) unsigned char storage[32];
};
struct PlatformMutex {
    alignas(8) unsigned char storage[64];
};
struct PlatformCond {
    alignas(8) unsigned char storage[64];
};

// Runs entry(arg) on a new thread; false when none could be started. The
// stop signals (POSIX) are blocked in it, so they reach the thread that
// started the run.
bool platform_thread_start(PlatformThread* thread, void (*entry)(void* arg), void* arg);
void platform_thread_join(PlatformThread* thread);

void platform_mutex_init(PlatformMutex* mutex);
void platform_mutex_lock(PlatformMutex* mutex);
void platform_mutex_unlock(PlatformMutex* mutex);

void platform_cond_init(PlatformCond* cond);
// Releases `mutex` while waiting, holds it again on return; may return
// without a broadcast, so callers wait in a loop over their condition.
void platform_cond_wait(PlatformCond* cond, PlatformMutex* mutex);
void platform_cond_broadcast(PlatformCond* cond);

// ---- File identity -------------------------------------------------------

// What names one file whatever the path to it: two paths (a link and its
// target, say) name the same file when their identities are equal.
struct FileIdentity {
    uint64_t volume;
    uint64_t file;
};

// The identity of the file `path` names (links are followed); false when
// it does not exist or cannot be asked.
bool platform_file_identity(const char* path, FileIdentity* identity);
