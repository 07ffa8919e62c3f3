// Win32 implementation of the platform layer: the 64-bit Windows console
// build (cross-compiled with mingw-w64, tested under Wine). Sections follow
// platform.h. Only the narrow calls are used, so paths are strings in the
// system code page and at most MAX_PATH bytes, as everywhere in the tool;
// the shell's path helpers are used where a code page may have multi-byte
// characters whose second byte is a backslash.
#include "platform/platform.h"
#include "platform/platform_shared.h"
#include "base/text_fold.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

static_assert(PLATFORM_PATH_MAX == MAX_PATH, "the path limit is the system's");

// ---- Start-up and interruption -------------------------------------------

// The slots name each temporary file in full, for the console handler
// (which runs on a thread of its own).
static std::atomic<int32_t> g_interrupt{0};
static bool g_flush = true;   // false only under the test-only KORVANTILE_TEST_FLUSH=off

static void remove_temps_in_flight()
{
    // Each is open with delete sharing, so it goes when the process ends.
    for (TempSlot& slot : g_temp_slots)
        if (slot.state.load(std::memory_order_acquire) == SLOT_ARMED)
            DeleteFileA(slot.path);
}

// Ctrl-C and Ctrl-Break count as SIGINT (2), closing the console, logging
// off and shutting down as SIGHUP (1), so the exit status is the POSIX one.
static BOOL WINAPI on_console_event(DWORD event)
{
    int32_t signo = (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? 2 : 1;
    int32_t first = 0;
    if (!g_interrupt.compare_exchange_strong(first, signo)) {
        remove_temps_in_flight();
        ExitProcess(UINT(128 + first));
    }
    if (signo == 1) {
        // The system ends the process when this returns: give the run a
        // moment to finish the current file cleanly.
        for (int i = 0; i < 40; i++)
            Sleep(100);
        remove_temps_in_flight();
    }
    return TRUE;
}

void platform_init()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
    const char* flush = std::getenv("KORVANTILE_TEST_FLUSH");
    g_flush = !(flush && std::strcmp(flush, "off") == 0);
}

int32_t platform_interrupted()
{
    return g_interrupt.load(std::memory_order_acquire);
}

void platform_test_pause(const char*)
{
}

void platform_leave(int32_t status)
{
    std::fflush(nullptr);
    ExitProcess(UINT(status));
}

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

// ---- Trees ---------------------------------------------------------------

struct Tree {
    bool open;
    size_t root_length;
    char root[MAX_PATH];
};

static Tree g_input_tree = {false, 0, {}};
static Tree g_output_tree = {false, 0, {}};
static uint64_t g_run_start = 0;   // FILETIME ticks, for the age of leftovers

// 0 when the root is open, else the system's reason.
static int32_t open_tree(Tree* t, const char* root)
{
    size_t len = std::strlen(root);
    t->open = false;
    if (len == 0)
        return ERROR_PATH_NOT_FOUND;
    if (len >= sizeof t->root)
        return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(t->root, root, len + 1);
    // "C:\\" keeps its separator; nothing else ends in one.
    while (len > 3 && (t->root[len - 1] == '\\' || t->root[len - 1] == '/'))
        t->root[--len] = '\0';
    t->root_length = len;
    DWORD attr = GetFileAttributesA(t->root);
    if (attr == INVALID_FILE_ATTRIBUTES)
        return int32_t(GetLastError());
    if ((attr & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ERROR_DIRECTORY;
    t->open = true;
    return 0;
}

static uint64_t filetime_ticks(const FILETIME& ft)
{
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

bool platform_open_trees(const char* input_root, const char* output_root, TreesOpened* opened)
{
    int32_t in = open_tree(&g_input_tree, input_root);
    int32_t out = open_tree(&g_output_tree, output_root);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    g_run_start = filetime_ticks(now);
    if (opened)
        *opened = TreesOpened{in == 0, out == 0, in, out};
    return in == 0 && out == 0;
}

static_assert(sizeof(Tree) <= sizeof(PlatformTree::storage), "the handle holds the tree");
static_assert(alignof(Tree) <= 8, "the handle is aligned for the tree");

bool platform_tree_open(PlatformTree* tree, const char* root, int32_t* error)
{
    Tree* t = new (tree->storage) Tree{false, 0, {}};
    int32_t e = open_tree(t, root);
    if (error)
        *error = e;
    return e == 0;
}

void platform_tree_close(PlatformTree* tree)
{
    reinterpret_cast<Tree*>(tree->storage)->open = false;
}

// The tree a replacement writes into: its own, or the run's output tree.
static const Tree& replace_tree(const ReplaceRequest& request)
{
    if (request.tree)
        return *reinterpret_cast<const Tree*>(request.tree->storage);
    return g_output_tree;
}

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// The part of `path` below the tree's root with no leading separator, ""
// for the root itself; null when the path is not below it. Names compare
// with ASCII case folded, as the system compares them.
static const char* below_root(const Tree& t, const char* path)
{
    if (!t.open)
        return nullptr;
    for (size_t i = 0; i < t.root_length; i++)
        if (text_fold_ascii(path[i]) != text_fold_ascii(t.root[i]) &&
            !(is_separator(path[i]) && is_separator(t.root[i])))
            return nullptr;
    const char* rest = path + t.root_length;
    if (*rest != '\0' && !is_separator(*rest) && !is_separator(t.root[t.root_length - 1]))
        return nullptr;
    while (is_separator(*rest))
        rest++;
    return rest;
}

static bool copy_text(char* out, size_t out_size, const char* text)
{
    size_t len = std::strlen(text);
    if (len + 1 > out_size)
        return false;
    std::memcpy(out, text, len + 1);
    return true;
}

// Follows a link at `path` to the file it finally names. The final name is
// asked of every existing file, not only of reparse points, because Wine
// shows a Unix link to a file as a plain file. False when it has none.
static bool final_name(const char* path, char* out, size_t out_size)
{
    char final_path[PLATFORM_PATH_MAX + 8];
    DWORD n = 0;
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        n = GetFinalPathNameByHandleA(h, final_path, sizeof final_path,
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        CloseHandle(h);
    }
    if (n == 0 || n >= sizeof final_path)
        return false;
    // "\\?\C:\dir\file" becomes "C:\dir\file"; other forms (a share)
    // stay as they are, which the narrow calls accept.
    const char* p = final_path;
    if (std::strncmp(p, "\\\\?\\", 4) == 0 && p[4] != '\0' && p[5] == ':')
        p += 4;
    return copy_text(out, out_size, p);
}

// Checks, below tree `t`, every directory on the way to the last component
// of `path`: none may be a reparse point (a link or junction); missing ones
// are made when `create`. The root itself is taken as the user named it.
static ReplaceOutcome check_directories(const Tree& t, const char* path, bool create,
                                        ReplaceReport* report)
{
    const char* rel = below_root(t, path);
    if (!rel)
        return ReplaceOutcome::Failed;
    char prefix[MAX_PATH];
    size_t start = size_t(rel - path);
    for (size_t i = start; path[i]; i++) {
        if (!is_separator(path[i]))
            continue;
        if (i >= sizeof prefix)
            return ReplaceOutcome::Failed;
        std::memcpy(prefix, path, i);
        prefix[i] = '\0';
        DWORD attr = GetFileAttributesA(prefix);
        if (attr == INVALID_FILE_ATTRIBUTES && create) {
            CreateDirectoryA(prefix, nullptr);
            attr = GetFileAttributesA(prefix);
        }
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (report) {
                copy_text(report->link, sizeof report->link, prefix);
                if (!final_name(prefix, report->target, sizeof report->target))
                    copy_text(report->target, sizeof report->target, "?");
            }
            return ReplaceOutcome::DirectoryLink;
        }
        if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY))
            return create ? ReplaceOutcome::NoDirectory : ReplaceOutcome::Failed;
    }
    return ReplaceOutcome::Written;
}

static const Tree* tree_of(const char* path)
{
    if (below_root(g_input_tree, path))
        return &g_input_tree;
    if (below_root(g_output_tree, path))
        return &g_output_tree;
    return nullptr;
}

// ---- Directories ---------------------------------------------------------

bool platform_is_directory(const char* path)
{
    DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool platform_create_directories(const char* path, int32_t* error)
{
    int32_t unused;
    if (!error)
        error = &unused;
    *error = 0;
    // SHCreateDirectoryExA accepts only full paths.
    char full[PLATFORM_PATH_MAX];
    if (!platform_full_path(path, full, sizeof full)) {
        *error = ERROR_BAD_PATHNAME;
        return false;
    }
    int made = SHCreateDirectoryExA(nullptr, full, nullptr);
    if (platform_is_directory(full))
        return true;
    // A file of that name "already exists": the name is no directory.
    *error = made == ERROR_ALREADY_EXISTS || made == ERROR_FILE_EXISTS || made == ERROR_SUCCESS
                 ? ERROR_DIRECTORY
                 : made;
    return false;
}

struct Win32DirIter {
    HANDLE handle;
    bool pending;              // the first entry is already read
    DWORD error;               // of a failed read; 0 at the end
    char dir[MAX_PATH];
    WIN32_FIND_DATAA data;
};

static_assert(sizeof(Win32DirIter) <= sizeof(DirIter::storage), "DirIter holds the record");
static_assert(alignof(Win32DirIter) <= alignof(DirIter), "DirIter is aligned for the record");

static Win32DirIter* win32_iter(DirIter* it)
{
    return std::launder(reinterpret_cast<Win32DirIter*>(it->storage));
}

bool platform_dir_open(DirIter* it, const char* dir)
{
    Win32DirIter* w = new (it->storage) Win32DirIter{};
    w->handle = nullptr;
    w->pending = false;
    size_t len = std::strlen(dir);
    if (len == 0 || len >= sizeof w->dir)
        return false;
    std::memcpy(w->dir, dir, len + 1);
    const Tree* t = tree_of(dir);
    if (!t)
        return false;

    // The search pattern is "dir\\*"; a root such as "C:\\" already ends
    // in its separator.
    char pattern[PLATFORM_PATH_MAX];
    bool has_separator = is_separator(dir[len - 1]);
    if (len + (has_separator ? 1 : 2) + 1 > sizeof pattern)
        return false;
    std::memcpy(pattern, dir, len);
    size_t n = len;
    if (!has_separator)
        pattern[n++] = '\\';
    pattern[n++] = '*';
    pattern[n] = '\0';
    // Every directory on the way, this one included, must not be a link.
    if (check_directories(*t, pattern, false, nullptr) != ReplaceOutcome::Written)
        return false;

    // The first entry comes back with the handle; platform_dir_next hands it
    // out before asking for more.
    HANDLE h = FindFirstFileA(pattern, &w->data);
    if (h == INVALID_HANDLE_VALUE) {
        // A directory without even "." and ".." (a drive root) is empty,
        // not unreadable.
        return GetLastError() == ERROR_FILE_NOT_FOUND && platform_is_directory(dir);
    }
    w->handle = h;
    w->pending = true;
    return true;
}

bool platform_dir_next(DirIter* it, DirEntry* entry)
{
    Win32DirIter* w = win32_iter(it);
    if (!w->handle)
        return false;
    if (w->pending) {
        w->pending = false;
    } else if (!FindNextFileA(w->handle, &w->data)) {
        DWORD error = GetLastError();
        w->error = error == ERROR_NO_MORE_FILES ? 0 : error;
        return false;
    }
    entry->name = w->data.cFileName;
    // A symbolic link or junction carries the directory bit when it points
    // at one; it is reported as a file so the walk never descends through it.
    DWORD attr = w->data.dwFileAttributes;
    entry->is_directory = (attr & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (attr & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    return true;
}

bool platform_dir_failed(DirIter* it, char* reason, int32_t reason_size)
{
    DWORD error = win32_iter(it)->error;
    if (error == 0)
        return false;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, reason, DWORD(reason_size), nullptr);
    // The system's text ends in CR LF; the line is the walk's to end.
    while (n > 0 && (reason[n - 1] == '\r' || reason[n - 1] == '\n' || reason[n - 1] == ' '))
        reason[--n] = '\0';
    if (n == 0)
        std::snprintf(reason, size_t(reason_size), "error %lu", (unsigned long)error);
    return true;
}

void platform_dir_close(DirIter* it)
{
    Win32DirIter* w = win32_iter(it);
    if (w->handle)
        FindClose(w->handle);
    w->handle = nullptr;
    w->pending = false;
}

bool platform_remove_stale_temp(DirIter* it, const char* name)
{
    Win32DirIter* w = win32_iter(it);
    if (!w->handle || !is_temp_name(name) ||
        (w->data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        filetime_ticks(w->data.ftLastWriteTime) >= g_run_start)
        return false;
    char path[MAX_PATH];
    size_t len = std::strlen(w->dir);
    bool has_separator = is_separator(w->dir[len - 1]);
    int n = std::snprintf(path, sizeof path, "%s%s%s", w->dir, has_separator ? "" : "\\", name);
    if (n < 0 || n >= int(sizeof path))
        return false;
    // A running instance holds its temporary file open until it is moved,
    // which makes an exclusive open fail; nobody holds a leftover.
    HANDLE h = CreateFileA(path, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// ---- Files ---------------------------------------------------------------

static bool file_stamp(HANDLE h, FileStamp* stamp)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    stamp->device = info.dwVolumeSerialNumber;
    stamp->inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp->size = int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp->mtime_ns = int64_t(filetime_ticks(info.ftLastWriteTime) * 100);
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The version of the file at `path` now; false when there is none.
static bool stamp_of(const char* path, FileStamp* stamp)
{
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = file_stamp(h, stamp);
    CloseHandle(h);
    return ok;
}

bool platform_read_open(InputFile* f, const char* path, FileStamp* stamp)
{
    f->handle = 0;
    f->error = 0;
    if (!below_root(g_input_tree, path) ||
        check_directories(g_input_tree, path, false, nullptr) != ReplaceOutcome::Written) {
        f->error = int32_t(GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND);
        return false;
    }
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        f->error = int32_t(GetLastError());
        return false;
    }
    // Only a file on a disk: a device or a pipe named like a texture would
    // block or never end.
    FileStamp seen;
    bool disk = GetFileType(h) == FILE_TYPE_DISK;
    if (!disk || !file_stamp(h, &seen)) {
        f->error = disk ? int32_t(GetLastError()) : PLATFORM_ERROR_NOT_REGULAR;
        CloseHandle(h);
        return false;
    }
    if (stamp)
        *stamp = seen;
    f->handle = int64_t(reinterpret_cast<intptr_t>(h));
    return true;
}

bool platform_input_directory_link(const char* path, ReplaceReport* report)
{
    report->link[0] = '\0';
    report->target[0] = '\0';
    report->reason[0] = '\0';
    return below_root(g_input_tree, path) &&
           check_directories(g_input_tree, path, false, report) == ReplaceOutcome::DirectoryLink;
}

int64_t platform_read(InputFile* f, void* buffer, int64_t size)
{
    HANDLE h = reinterpret_cast<HANDLE>(intptr_t(f->handle));
    DWORD chunk = DWORD(size > (1 << 30) ? (1 << 30) : size);
    DWORD got = 0;
    if (!ReadFile(h, buffer, chunk, &got, nullptr)) {
        f->error = int32_t(GetLastError());
        return -1;
    }
    return int64_t(got);
}

void platform_read_close(InputFile* f)
{
    if (f->handle)
        CloseHandle(reinterpret_cast<HANDLE>(intptr_t(f->handle)));
    f->handle = 0;
}

int64_t platform_read_small_file(const char* path, void* buffer, int64_t capacity, int32_t* error)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = int32_t(GetLastError());
        return -1;
    }
    FileStamp seen;
    if (GetFileType(h) != FILE_TYPE_DISK || !file_stamp(h, &seen)) {
        *error = PLATFORM_ERROR_NOT_REGULAR;
        CloseHandle(h);
        return -1;
    }
    int64_t got = 0;
    while (got < capacity) {
        DWORD chunk = DWORD(capacity - got > (1 << 30) ? (1 << 30) : capacity - got);
        DWORD n = 0;
        if (!ReadFile(h, static_cast<char*>(buffer) + got, chunk, &n, nullptr)) {
            *error = int32_t(GetLastError());
            CloseHandle(h);
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    CloseHandle(h);
    return got;
}

void platform_error_text(int32_t error, char* out, int32_t size)
{
    out[0] = '\0';
    if (error == PLATFORM_ERROR_NOT_REGULAR) {
        std::snprintf(out, size_t(size), "not a regular file");
        return;
    }
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             DWORD(error), 0, out, DWORD(size), nullptr);
    // The system's text ends with ".\r\n"; the report wants it bare.
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r' || out[n - 1] == '.'))
        out[--n] = '\0';
    if (n == 0)
        std::snprintf(out, size_t(size), "system error %ld", long(error));
}

int32_t platform_last_error() { return int32_t(GetLastError()); }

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

// Finds what the destination names now: a link (or, under Wine, a file
// whose final name is elsewhere) is followed only into the output tree.
static ReplaceOutcome locate_destination(const ReplaceRequest& request, char* target,
                                         size_t target_size, ReplaceReport* report)
{
    const Tree& t = replace_tree(request);
    ReplaceOutcome dirs = check_directories(t, request.dest, request.create_directories, report);
    if (dirs != ReplaceOutcome::Written)
        return dirs;
    DWORD attr = GetFileAttributesA(request.dest);
    if (attr == INVALID_FILE_ATTRIBUTES)
        return copy_text(target, target_size, request.dest) ? ReplaceOutcome::Written
                                                            : ReplaceOutcome::Failed;
    bool is_link = (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    char final_path[MAX_PATH];
    if (!final_name(request.dest, final_path, sizeof final_path)) {
        // A reparse point whose target cannot be named fails: renaming over
        // it would replace the link.
        if (is_link)
            return ReplaceOutcome::Failed;
        return copy_text(target, target_size, request.dest) ? ReplaceOutcome::Written
                                                            : ReplaceOutcome::Failed;
    }
    bool elsewhere = false;
    for (size_t i = 0;; i++) {
        char a = request.dest[i], b = final_path[i];
        if (text_fold_ascii(a) != text_fold_ascii(b) && !(is_separator(a) && is_separator(b))) {
            elsewhere = true;
            break;
        }
        if (!a)
            break;
    }
    if (!is_link && !elsewhere)
        return copy_text(target, target_size, request.dest) ? ReplaceOutcome::Written
                                                            : ReplaceOutcome::Failed;
    const char* below = below_root(t, final_path);
    if (!below || !*below ||
        check_directories(t, final_path, false, nullptr) != ReplaceOutcome::Written) {
        copy_text(report->link, sizeof report->link, request.dest);
        copy_text(report->target, sizeof report->target, final_path);
        return ReplaceOutcome::LinkOutside;
    }
    return copy_text(target, target_size, final_path) ? ReplaceOutcome::Written
                                                      : ReplaceOutcome::Failed;
}

// The system's text for `err` in the report, on one line.
// The system's text for `err`, trimmed of its line end and full stop.
static void system_text(DWORD err, char* out, DWORD size)
{
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             err, 0, out, size, nullptr);
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n' || out[n - 1] == ' ' ||
                     out[n - 1] == '.'))
        n--;
    if (n == 0)
        n = DWORD(std::snprintf(out, size, "error %lu", (unsigned long)err));
    out[n < size ? n : size - 1] = '\0';
}

static void set_reason(ReplaceReport* report, DWORD err)
{
    system_text(err, report->reason, sizeof report->reason);
}

// This system's record of a replacement in flight (ReplaceWork::os).
struct Win32Replace {
    char target[PLATFORM_PATH_MAX];   // the final name: a link followed into the tree
    DWORD keep_attr;                  // the original's attribute bits the new file keeps
    HANDLE file;                      // writes the temporary file
    HANDLE hold;                      // holds it from creation to the move
};
static_assert(sizeof(Win32Replace) <= sizeof(ReplaceWork::os.storage), "the work holds the record");
static_assert(alignof(Win32Replace) <= 8, "the work is aligned for the record");

static Win32Replace* win32_replace(ReplaceWork* w)
{
    return reinterpret_cast<Win32Replace*>(w->os.storage);
}

ReplaceOutcome os_replace_locate(ReplaceWork* w)
{
    Win32Replace* r = new (w->os.storage) Win32Replace;
    r->keep_attr = 0;
    r->file = INVALID_HANDLE_VALUE;
    r->hold = INVALID_HANDLE_VALUE;
    const char* below = below_root(replace_tree(*w->request), w->request->dest);
    if (!below || !*below)
        return ReplaceOutcome::Failed;
    ReplaceOutcome located = locate_destination(*w->request, r->target, sizeof r->target,
                                                w->report);
    if (located == ReplaceOutcome::Written)
        w->exists = stamp_of(r->target, &w->found);
    return located;
}

ReplaceOutcome os_replace_admit(ReplaceWork* w)
{
    Win32Replace* r = win32_replace(w);
    // A read-only file is refused as opening it for writing would be (Wine
    // would let the move replace it); the replacement keeps the other
    // attribute bits a user may have set.
    DWORD old_attr = GetFileAttributesA(r->target);
    if (old_attr != INVALID_FILE_ATTRIBUTES &&
        (old_attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        return ReplaceOutcome::Failed;
    r->keep_attr = old_attr == INVALID_FILE_ATTRIBUTES ? 0
        : old_attr & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    return ReplaceOutcome::Written;
}

bool os_replace_open_temp(ReplaceWork* w)
{
    Win32Replace* r = win32_replace(w);
    TempSlot* slot = w->slot;
    const char* base = PathFindFileNameA(r->target);
    int dir_len = int(base - r->target);
    HANDLE h = INVALID_HANDLE_VALUE;
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 64 && h == INVALID_HANDLE_VALUE; attempt++) {
        uint32_t tag = (GetCurrentProcessId() * 2654435761u) ^ uint32_t(GetTickCount64()) ^
                       (counter.fetch_add(1) * 40503u);
        int n = std::snprintf(slot->path, sizeof slot->path, "%.*s%s%08x", dir_len, r->target,
                              TEMP_PREFIX, unsigned(tag));
        if (n < 0 || n >= PLATFORM_PATH_MAX)
            break;
        h = CreateFileA(slot->path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return false;
    r->file = h;
    // A second handle holds the file from creation to the move: while one
    // is open a later run's exclusive open fails, so its clean-up leaves
    // the file alone; it shares deletion, so the move may still take it.
    // The writing handle can then be closed, and its result checked,
    // before the move.
    r->hold = CreateFileA(slot->path, GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    arm_temp_slot(slot);
    return true;
}

// The whole of the open source, from its start, into the temporary file;
// a copy keeps the source's attribute bits, not the destination's.
static bool copy_contents(Win32Replace* r, const InputFile* from)
{
    HANDLE h = reinterpret_cast<HANDLE>(intptr_t(from->handle));
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER start = {};
    if (!GetFileInformationByHandle(h, &info) || !SetFilePointerEx(h, start, nullptr, FILE_BEGIN))
        return false;
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                       FILE_ATTRIBUTE_ARCHIVE;
    r->keep_attr = info.dwFileAttributes & kept;
    // On the writer's stack: a buffer per thread for the life of the thread
    // would cost every worker, copying or not.
    uint8_t buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr))
            return false;
        if (got == 0)
            return true;
        if (!write_all(r->file, buffer, got))
            return false;
    }
}

ReplaceOutcome os_replace_write(ReplaceWork* w)
{
    Win32Replace* r = win32_replace(w);
    const ReplaceRequest& request = *w->request;
    bool ok = request.copy_from ? copy_contents(r, request.copy_from)
                                : write_all(r->file, static_cast<const uint8_t*>(request.data), request.size);
    if (ok)
        return ReplaceOutcome::Written;
    // Closed now: a file still open cannot be deleted.
    DWORD error = GetLastError();
    CloseHandle(r->file);
    r->file = INVALID_HANDLE_VALUE;
    SetLastError(error);
    return ReplaceOutcome::Failed;
}

bool os_replace_flush(ReplaceWork* w)
{
    Win32Replace* r = win32_replace(w);
    bool ok = true;
    // An original is only replaced by data that are on the disk.
    if (w->exists && g_flush)
        ok = FlushFileBuffers(r->file) != FALSE;
    DWORD error = ok ? 0 : GetLastError();
    ok = CloseHandle(r->file) != FALSE && ok;
    r->file = INVALID_HANDLE_VALUE;
    // Windows keeps no owner or extended attributes a user would miss:
    // the attribute bits are what a replaced file keeps.
    if (ok && r->keep_attr != 0)
        ok = SetFileAttributesA(w->slot->path, r->keep_attr) != FALSE;
    if (error)
        SetLastError(error);
    return ok;
}

bool os_replace_stamp_now(const void* context, FileStamp* now)
{
    const ReplaceWork* w = static_cast<const ReplaceWork*>(context);
    return stamp_of(reinterpret_cast<const Win32Replace*>(w->os.storage)->target, now);
}

ReplaceOutcome os_replace_put_in_place(ReplaceWork* w)
{
    // No exchange of two names here: the last checks, then the move. Same
    // directory, so the move is a rename on one volume.
    Win32Replace* r = win32_replace(w);
    if (!MoveFileExA(w->slot->path, r->target, MOVEFILE_REPLACE_EXISTING)) {
        set_reason(w->report, GetLastError());
        return ReplaceOutcome::RenameFailed;
    }
    return ReplaceOutcome::Written;
}

void os_replace_discard(ReplaceWork* w, ReplaceOutcome outcome)
{
    // The move replaces the original in one step, so no old version can
    // stay; a temporary file that cannot go is named in the report.
    if (outcome != ReplaceOutcome::Written && !DeleteFileA(w->slot->path) &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
        DWORD err = GetLastError();
        std::snprintf(w->report->leftover, sizeof w->report->leftover, "%s", w->slot->path);
        system_text(err, w->report->leftover_reason, sizeof w->report->leftover_reason);
    }
}

void os_replace_end(ReplaceWork* w, ReplaceOutcome)
{
    // Nothing to flush: a directory cannot be flushed here.
    Win32Replace* r = win32_replace(w);
    if (r->file != INVALID_HANDLE_VALUE)
        CloseHandle(r->file);
    if (r->hold != INVALID_HANDLE_VALUE)
        CloseHandle(r->hold);
}

bool platform_output_stamp(const char* path, FileStamp* stamp)
{
    return below_root(g_output_tree, path) &&
           check_directories(g_output_tree, path, false, nullptr) == ReplaceOutcome::Written &&
           stamp_of(path, stamp);
}

void platform_flush_directory(DirectoryFlush* flush)
{
    // A directory cannot be flushed here; nothing is ever pending.
    flush->pending = false;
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

int64_t platform_memory_limit()
{
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    uint64_t bytes = status.ullAvailPhys;
    if (status.ullTotalVirtual < bytes)
        bytes = status.ullTotalVirtual;
    // A job object's limits hold the process as a cgroup does.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job;
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                  nullptr)) {
        DWORD flags = job.BasicLimitInformation.LimitFlags;
        if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) && job.ProcessMemoryLimit < bytes)
            bytes = job.ProcessMemoryLimit;
        if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) && job.JobMemoryLimit < bytes)
            bytes = job.JobMemoryLimit;
    }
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
