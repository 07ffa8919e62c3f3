// Win32 implementation of the platform layer: the 64-bit Windows console
// build (cross-compiled with mingw-w64, tested under Wine). Sections follow
// platform.h. Only the narrow calls are used, so paths are strings in the
// system code page and at most MAX_PATH bytes, as everywhere in the tool;
// the shell's path helpers are used where a code page may have multi-byte
// characters whose second byte is a backslash.
#include "platform/platform.h"
#include "platform/platform_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>

static_assert(PLATFORM_PATH_MAX == MAX_PATH, "the path limit is the system's");
static_assert(sizeof(WIN32_FIND_DATAA) <= sizeof(DirIter::os_data),
              "DirIter must hold the find data");
static_assert(alignof(WIN32_FIND_DATAA) <= 8, "DirIter::os_data is 8-byte aligned");

// ---- Paths ---------------------------------------------------------------

bool platform_full_path(const char* path, char* out, int32_t out_size)
{
    if (!path || !*path || out_size <= 1)
        return false;

    // GetFullPathNameA works on the text and the current directory alone:
    // it folds ".", ".." and repeated separators, turns '/' into '\\' and
    // never looks at the named file. It returns the length when the result
    // fitted, or the size it would need; only the first fills `out`.
    DWORD n = GetFullPathNameA(path, DWORD(out_size), out, nullptr);
    if (n == 0 || n >= DWORD(out_size))
        return false;

    // "in\\" and "in" name one directory and must compare equal; a drive
    // root ("C:\\") keeps its separator, which is part of its name.
    PathRemoveBackslashA(out);
    return true;
}

bool platform_paths_differ(const char* a, const char* b)
{
    // File names are case-insensitive here: "C:\\In" and "c:\\in" are one
    // directory. Only ASCII letters are folded, as in every comparison the
    // tool makes.
    return !text_equal_folded(a, b);
}

bool platform_remove_file_spec(char* path)
{
    // Every Win32 call takes '/' as a separator too, but the shell helper
    // knows only '\\': turn them first ('/' is never part of a multi-byte
    // character), so "C:\\out/sub/a.tga" loses "a.tga", not "out/sub/a.tga".
    for (char* p = path; *p; p++)
        if (*p == '/')
            *p = '\\';
    return PathRemoveFileSpecA(path) != FALSE;
}

// ---- Directories ---------------------------------------------------------

bool platform_is_directory(const char* path)
{
    DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool platform_create_directories(const char* path)
{
    // SHCreateDirectoryExA accepts only full paths.
    char full[PLATFORM_PATH_MAX];
    if (!platform_full_path(path, full, sizeof full))
        return false;
    SHCreateDirectoryExA(nullptr, full, nullptr);
    return platform_is_directory(full);
}

static WIN32_FIND_DATAA* find_data(DirIter* it)
{
    return reinterpret_cast<WIN32_FIND_DATAA*>(it->os_data);
}

bool platform_dir_open(DirIter* it, const char* dir)
{
    it->handle = nullptr;
    it->pending = false;
    size_t len = std::strlen(dir);
    if (len == 0 || len >= sizeof it->dir)
        return false;
    std::memcpy(it->dir, dir, len + 1);

    // The search pattern is "dir\\*"; a root such as "C:\\" already ends
    // in its separator.
    char pattern[PLATFORM_PATH_MAX];
    bool has_separator = dir[len - 1] == '\\' || dir[len - 1] == '/';
    if (len + (has_separator ? 1 : 2) + 1 > sizeof pattern)
        return false;
    std::memcpy(pattern, dir, len);
    size_t n = len;
    if (!has_separator)
        pattern[n++] = '\\';
    pattern[n++] = '*';
    pattern[n] = '\0';

    // The first entry comes back with the handle; platform_dir_next hands it
    // out before asking for more.
    HANDLE h = FindFirstFileA(pattern, find_data(it));
    if (h == INVALID_HANDLE_VALUE) {
        // A directory without even "." and ".." (a drive root) is empty,
        // not unreadable.
        return GetLastError() == ERROR_FILE_NOT_FOUND && platform_is_directory(dir);
    }
    it->handle = h;
    it->pending = true;
    return true;
}

bool platform_dir_next(DirIter* it, DirEntry* entry)
{
    if (!it->handle)
        return false;
    WIN32_FIND_DATAA* data = find_data(it);
    if (it->pending)
        it->pending = false;
    else if (!FindNextFileA(it->handle, data))
        return false;
    entry->name = data->cFileName;
    // A symbolic link or junction carries the directory bit when it points
    // at one; it is reported as a file so the walk never descends through it.
    DWORD attr = data->dwFileAttributes;
    entry->is_directory = (attr & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (attr & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    return true;
}

void platform_dir_close(DirIter* it)
{
    if (it->handle)
        FindClose(it->handle);
    it->handle = nullptr;
    it->pending = false;
}

// ---- Files ---------------------------------------------------------------

bool platform_is_regular_file(const char* path)
{
    DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES &&
           (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

static bool copy_text(char* out, size_t out_size, const char* text)
{
    size_t len = std::strlen(text);
    if (len + 1 > out_size)
        return false;
    std::memcpy(out, text, len + 1);
    return true;
}

// Follows a symbolic link at `path` to the file it finally names, so the
// link is kept and its target replaced. A path that does not exist yet is
// its own target. The final name is asked of every existing file, not only
// of reparse points, because Wine shows a Unix link to a file as a plain
// file. A reparse point whose target cannot be named fails: renaming over
// it would replace the link.
static bool resolve_link(const char* path, char* out, size_t out_size)
{
    DWORD attr = GetFileAttributesA(path);
    if (attr == INVALID_FILE_ATTRIBUTES)
        return copy_text(out, out_size, path);
    bool is_link = (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;

    char final_path[PLATFORM_PATH_MAX + 8];
    DWORD n = 0;
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        n = GetFinalPathNameByHandleA(h, final_path, sizeof final_path,
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        CloseHandle(h);
    }
    if (n == 0 || n >= sizeof final_path)
        return !is_link && copy_text(out, out_size, path);
    // "\\?\C:\dir\file" becomes "C:\dir\file"; other forms (a share)
    // stay as they are, which the narrow calls accept.
    const char* p = final_path;
    if (std::strncmp(p, "\\\\?\\", 4) == 0 && p[4] != '\0' && p[5] == ':')
        p += 4;
    return copy_text(out, out_size, p) || (!is_link && copy_text(out, out_size, path));
}

static bool write_all(HANDLE h, const uint8_t* data, int64_t size)
{
    while (size > 0) {
        DWORD chunk = DWORD(size > (1 << 30) ? (1 << 30) : size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= int64_t(written);
    }
    return true;
}

bool platform_replace_file(const char* dest, const void* data, int64_t size)
{
    if (size < 0)
        return false;
    char target[PLATFORM_PATH_MAX];
    if (!resolve_link(dest, target, sizeof target))
        return false;

    // A read-only file is refused as opening it for writing would be (Wine
    // would let the move replace it); the replacement keeps the other
    // attribute bits a user may have set.
    DWORD old_attr = GetFileAttributesA(target);
    if (old_attr != INVALID_FILE_ATTRIBUTES &&
        (old_attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        return false;
    DWORD keep_attr = old_attr == INVALID_FILE_ATTRIBUTES ? 0
        : old_attr & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);

    // The temporary name starts with a dot and ends in no image extension,
    // so an interrupted run leaves nothing the next walk would queue. It is
    // short, because every byte of it counts against MAX_PATH.
    const char* base = PathFindFileNameA(target);
    int dir_len = int(base - target);
    char temp[2 * PLATFORM_PATH_MAX];
    HANDLE h = INVALID_HANDLE_VALUE;
    static uint32_t counter = 0;
    for (int attempt = 0; attempt < 64 && h == INVALID_HANDLE_VALUE; attempt++) {
        uint32_t tag = (GetCurrentProcessId() * 2654435761u) ^ uint32_t(GetTickCount64()) ^
                       (++counter * 40503u);
        int n = std::snprintf(temp, sizeof temp, "%.*s.korvantile-%08x", dir_len, target,
                              unsigned(tag));
        if (n < 0 || n >= PLATFORM_PATH_MAX)
            return false;
        h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    if (h == INVALID_HANDLE_VALUE)
        return false;

    bool ok = write_all(h, static_cast<const uint8_t*>(data), size);
    ok = CloseHandle(h) != FALSE && ok;
    if (ok && keep_attr != 0)
        ok = SetFileAttributesA(temp, keep_attr) != FALSE;
    // Same directory, so the move is a rename on one volume.
    if (ok)
        ok = MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING) != FALSE;
    if (!ok)
        DeleteFileA(temp);
    return ok;
}

// ---- Terminal ------------------------------------------------------------

TerminalInfo platform_stderr_terminal()
{
    TerminalInfo t = {false, 0, false};
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Only a console has a console mode: a pipe or a file never does.
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode))
        return t;
    t.is_terminal = true;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(h, &info))
        t.columns = info.srWindow.Right - info.srWindow.Left + 1;
    // No escapes, even where the console accepts the escape-processing
    // mode: Wine's accepts it and then prints the sequences as text.
    t.escapes = false;
    return t;
}

// ---- Time and debugging --------------------------------------------------

uint64_t platform_tick_ms()
{
    return GetTickCount64();
}

bool platform_debugger_present()
{
    return IsDebuggerPresent() != FALSE;
}

void platform_debug_break()
{
    DebugBreak();
}

// ---- Threads and the machine ---------------------------------------------

int32_t platform_processor_count()
{
    DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? int32_t(count) : 1;
}

int64_t platform_physical_memory()
{
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    uint64_t bytes = status.ullTotalPhys;
    if (status.ullTotalVirtual < bytes)
        bytes = status.ullTotalVirtual;
    return int64_t(bytes);
}

void platform_prefer_large_pages(void* p, int64_t bytes)
{
    // Large pages need a privilege a user rarely has; the hint is dropped.
    (void)p;
    (void)bytes;
}

struct Win32Thread {
    HANDLE handle;
    void (*entry)(void*);
    void* arg;
};
static_assert(sizeof(Win32Thread) <= sizeof(PlatformThread::storage), "thread record fits");
static_assert(sizeof(SRWLOCK) <= sizeof(PlatformMutex::storage), "mutex fits");
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(PlatformCond::storage), "condition fits");

static DWORD WINAPI thread_trampoline(LPVOID record)
{
    Win32Thread* t = static_cast<Win32Thread*>(record);
    t->entry(t->arg);
    return 0;
}

bool platform_thread_start(PlatformThread* thread, void (*entry)(void* arg), void* arg)
{
    Win32Thread* t = reinterpret_cast<Win32Thread*>(thread->storage);
    t->entry = entry;
    t->arg = arg;
    t->handle = CreateThread(nullptr, 0, thread_trampoline, t, 0, nullptr);
    return t->handle != nullptr;
}

void platform_thread_join(PlatformThread* thread)
{
    Win32Thread* t = reinterpret_cast<Win32Thread*>(thread->storage);
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
}

static SRWLOCK* os_mutex(PlatformMutex* m) { return reinterpret_cast<SRWLOCK*>(m->storage); }
static CONDITION_VARIABLE* os_cond(PlatformCond* c)
{
    return reinterpret_cast<CONDITION_VARIABLE*>(c->storage);
}

void platform_mutex_init(PlatformMutex* mutex) { InitializeSRWLock(os_mutex(mutex)); }
void platform_mutex_lock(PlatformMutex* mutex) { AcquireSRWLockExclusive(os_mutex(mutex)); }
void platform_mutex_unlock(PlatformMutex* mutex) { ReleaseSRWLockExclusive(os_mutex(mutex)); }

void platform_cond_init(PlatformCond* cond) { InitializeConditionVariable(os_cond(cond)); }
void platform_cond_wait(PlatformCond* cond, PlatformMutex* mutex)
{
    SleepConditionVariableSRW(os_cond(cond), os_mutex(mutex), INFINITE, 0);
}
void platform_cond_broadcast(PlatformCond* cond) { WakeAllConditionVariable(os_cond(cond)); }

// ---- File identity -------------------------------------------------------

bool platform_file_identity(const char* path, FileIdentity* identity)
{
    // Attributes only, shared every way: asking never stands in anyone's way.
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != FALSE;
    CloseHandle(h);
    if (!ok)
        return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}
