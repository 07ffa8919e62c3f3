// The platform layer: every call into the operating system for paths,
// directories, files and time goes through this header. It is the only
// place that knows there is more than one OS; platform_posix.cpp and
// platform_win32.cpp implement it section for section. Nothing here
// allocates, and every call reports failure through its return value.
#pragma once

#include <cstdint>

// ---- Constants -----------------------------------------------------------

#if defined(_WIN32)
#define PLATFORM_SEPARATOR_TEXT "\\"
constexpr int32_t PLATFORM_PATH_MAX = 260;    // MAX_PATH, with its NUL
#else
#define PLATFORM_SEPARATOR_TEXT "/"
constexpr int32_t PLATFORM_PATH_MAX = 4096;   // PATH_MAX, with its NUL
#endif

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

// ---- Directories ---------------------------------------------------------

// True when `path` exists and is a directory (links are followed).
bool platform_is_directory(const char* path);

// Creates `path` together with all missing parents. The result says whether
// the call succeeded; callers test the directory afterwards instead.
bool platform_create_directories(const char* path);

// One directory's entries, in the order the system returns them, "." and
// ".." included where the system reports them. A symbolic link (or any
// reparse point) is reported as a non-directory, so a walk never descends
// through it. The iterator carries its own fixed storage.
struct DirEntry {
    const char* name;        // valid until the next platform_dir_next
    bool is_directory;
};

struct DirIter {
    void* handle;
    bool pending;            // Win32: the first entry is already read
    char dir[PLATFORM_PATH_MAX];
    alignas(8) unsigned char os_data[608];
};

bool platform_dir_open(DirIter* it, const char* dir);
bool platform_dir_next(DirIter* it, DirEntry* entry);
void platform_dir_close(DirIter* it);

// ---- Files ---------------------------------------------------------------

// True when `path` names a regular file (links are followed). Reading a
// FIFO or a device named like a texture would block or never end.
bool platform_is_regular_file(const char* path);

// Replaces `dest` with exactly `size` bytes of `data`, atomically: the bytes
// go to a new temporary file in the destination's directory, every write and
// the close are checked, and only then is it renamed over the destination.
// On any failure the temporary file is removed and the destination is left
// as it was. An existing destination keeps its permission bits; where the
// destination is a symbolic link, the file it points to is replaced and the
// link stays.
bool platform_replace_file(const char* dest, const void* data, int64_t size);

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

// Physical memory in bytes, or less where the system limits this process
// (Linux: a cgroup's memory.max, the address-space limit); 0 when unknown.
int64_t platform_physical_memory();

// Asks the system to back [p, p + bytes) with large pages where it can
// (Linux: transparent huge pages), so a block touched for the first time
// costs a fault per 2 MiB instead of per 4 KiB. Only a hint: nothing
// changes when the system declines, and Win32 does nothing.
void platform_prefer_large_pages(void* p, int64_t bytes);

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

// Runs entry(arg) on a new thread; false when none could be started.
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
