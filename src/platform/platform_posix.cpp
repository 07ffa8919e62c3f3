// POSIX implementation of the platform layer (Linux is where we build and
// test). Sections follow platform.h.
#include "platform/platform.h"
#include "platform/platform_shared.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/limits.h>
#include <sys/xattr.h>
#endif

// ---- Start-up and interruption -------------------------------------------

static std::atomic<int32_t> g_interrupt{0};
static const char* g_test_pause = nullptr;
static mode_t g_umask = 022;
static bool g_flush = true;   // false only under the test-only KORVANTILE_TEST_FLUSH=off

// How temporary files are made. Unnamed ones (O_TMPFILE) leave nothing
// when the process dies; named ones carry TEMP_MARK, so a later run removes
// only what is provably ours. Tests force the fallbacks through the
// test-only KORVANTILE_TEST_TEMPORARY ("named", "unmarked").
enum class TempKind : int32_t { Unnamed, Marked, Unmarked };
static TempKind g_temp_kind = TempKind::Unnamed;
static const char TEMP_MARK[] = "user.korvantile.temporary";

static void remove_temps_in_flight()
{
    for (TempSlot& slot : g_temp_slots)
        if (slot.state.load(std::memory_order_acquire) == SLOT_ARMED)
            unlinkat(int(slot.dir), slot.path, 0);
}

// Async-signal-safe: an atomic exchange, unlinkat and _exit only.
static void on_stop_signal(int signo)
{
    int32_t first = 0;
    if (g_interrupt.compare_exchange_strong(first, signo))
        return;
    // A second signal: the user will not wait for the current file.
    remove_temps_in_flight();
    _exit(128 + first);
}

static void catch_stop_signal(int signo)
{
    // A signal ignored by whoever started us (nohup, a background job)
    // stays ignored.
    struct sigaction old;
    if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
}

void platform_init()
{
    std::signal(SIGXFSZ, SIG_IGN);
    // glibc's own limits for big blocks, fixed from the start for every
    // thread's heap: a decoded image or file buffer up to 32 MiB is carved
    // from the heap and its memory kept for the next item, instead of a
    // fresh mmap (pages cleared again, the address-space lock taken while
    // other workers fault) and a munmap each time. Bigger blocks are still
    // mapped and given back when freed.
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, int(PLATFORM_MAPPED_BLOCK_BYTES));
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    catch_stop_signal(SIGINT);
    catch_stop_signal(SIGTERM);
    catch_stop_signal(SIGHUP);
    // Read once: asking for the mask means setting it, which is not safe
    // while other threads create files.
    g_umask = umask(022);
    umask(g_umask);
    g_test_pause = std::getenv("KORVANTILE_TEST_PAUSE");
    const char* flush = std::getenv("KORVANTILE_TEST_FLUSH");
    g_flush = !(flush && std::strcmp(flush, "off") == 0);
    const char* kind = std::getenv("KORVANTILE_TEST_TEMPORARY");
    if (kind && std::strcmp(kind, "named") == 0)
        g_temp_kind = TempKind::Marked;
    else if (kind && std::strcmp(kind, "unmarked") == 0)
        g_temp_kind = TempKind::Unmarked;
}

int32_t platform_interrupted()
{
    return g_interrupt.load(std::memory_order_acquire);
}

void platform_test_pause(const char* point)
{
    if (!g_test_pause)
        return;
    size_t n = std::strlen(point);
    for (const char* p = g_test_pause;;) {
        const char* comma = std::strchr(p, ',');
        size_t len = comma ? size_t(comma - p) : std::strlen(p);
        if (len == n && std::memcmp(p, point, n) == 0) {
            raise(SIGSTOP);
            return;
        }
        if (!comma)
            return;
        p = comma + 1;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLATFORM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLATFORM_SANITIZED 1
#endif
#endif

#if defined(__linux__) && !defined(PLATFORM_SANITIZED)
// The helper that holds the process's memory past its end: it shares the
// memory but is a process of its own, so the exit does not wait for the
// pages to be freed; the helper, the last to hold them, frees them when it
// leaves. Raw system calls only: it runs on the process's memory with no
// thread of its own set up.
alignas(16) static char g_leave_stack[16 * 1024];

struct LeavePipes {
    int ended;   // read end: at its end once the process has ended
    int ready;   // write end: told once the helper holds no other descriptor
};

static void close_all_but(int a, int b)
{
    int lo = a < b ? a : b, hi = a < b ? b : a;
    bool closed = (lo == 0 || syscall(SYS_close_range, 0u, unsigned(lo) - 1, 0u) == 0) &&
                  (hi == lo + 1 ||
                   syscall(SYS_close_range, unsigned(lo) + 1, unsigned(hi) - 1, 0u) == 0) &&
                  syscall(SYS_close_range, unsigned(hi) + 1, ~0u, 0u) == 0;
    if (!closed)
        for (int fd = 0; fd < 4096; fd++)
            if (fd != lo && fd != hi)
                syscall(SYS_close, fd);
}

static int leave_helper(void* arg)
{
    const LeavePipes* pipes = static_cast<const LeavePipes*>(arg);
    int ended = pipes->ended, ready = pipes->ready;
    // No reader of the output, holder of a lock or waiter on a pipe may
    // wait for the helper: the process leaves only once it holds nothing.
    close_all_but(ended, ready);
    char byte = 1;
    syscall(SYS_write, ready, &byte, 1);
    syscall(SYS_close, ready);
    // Every signal is blocked, so this returns only once the process has
    // ended and with it the write end.
    syscall(SYS_read, ended, &byte, 1);
    syscall(SYS_exit_group, 0);
    return 0;
}
#endif

void platform_leave(int32_t status)
{
#if defined(PLATFORM_SANITIZED)
    std::exit(status);
#else
    std::fflush(nullptr);
#if defined(__linux__)
    // Without a helper the process simply ends, its memory freed first.
    sigset_t all;
    sigfillset(&all);
    int ended[2], ready[2];
    if (pthread_sigmask(SIG_BLOCK, &all, nullptr) == 0 && pipe(ended) == 0) {
        if (pipe(ready) == 0) {
            static LeavePipes pipes;
            pipes = LeavePipes{ended[0], ready[1]};
            int helper = clone(leave_helper, g_leave_stack + sizeof g_leave_stack,
                               CLONE_VM | SIGCHLD, &pipes);
            close(ready[1]);
            char byte;
            if (helper > 0)
                while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
                }
        }
        close(ended[0]);   // the helper's end, kept only by the helper
    }
#endif
    _exit(status);
#endif
}

// ---- Paths ---------------------------------------------------------------

bool platform_full_path(const char* path, char* out, int32_t out_size)
{
    if (!path || !*path || out_size <= 1)
        return false;

    // Build the absolute text first, then fold it component by component.
    char joined[2 * PLATFORM_PATH_MAX];
    size_t path_len = std::strlen(path);
    size_t used = 0;
    if (path[0] != '/') {
        if (!getcwd(joined, sizeof joined - 1))
            return false;
        used = std::strlen(joined);
        joined[used++] = '/';
    }
    if (used + path_len + 1 > sizeof joined)
        return false;
    std::memcpy(joined + used, path, path_len + 1);

    // ".." stops at the root, as on Windows.
    return fold_path(joined, '/', FoldFrom::Root, out, size_t(out_size));
}

bool platform_paths_differ(const char* a, const char* b)
{
    // File names are case-sensitive here: two spellings are two directories.
    return std::strcmp(a, b) != 0;
}

bool platform_remove_file_spec(char* path)
{
    char* slash = std::strrchr(path, '/');
    if (!slash)
        return false;
    if (slash == path) {
        if (path[1] == '\0')
            return false;
        path[1] = '\0';
        return true;
    }
    *slash = '\0';
    return true;
}

// ---- Trees ---------------------------------------------------------------

struct Tree {
    int fd;                        // the root, held open for the run
    size_t root_length;
    char root[PLATFORM_PATH_MAX];
};

static Tree g_input_tree = {-1, 0, {}};
static Tree g_output_tree = {-1, 0, {}};
static int64_t g_run_start_ns = 0;   // wall clock, for the age of leftovers

static int64_t stat_mtime_ns(const struct stat& st)
{
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// 0 when the root is open, else the system's reason.
static int32_t open_tree(Tree* t, const char* root)
{
    if (t->fd >= 0)
        close(t->fd);
    t->fd = -1;
    size_t len = std::strlen(root);
    if (len == 0)
        return ENOENT;
    if (len >= sizeof t->root)
        return ENAMETOOLONG;
    std::memcpy(t->root, root, len + 1);
    t->root_length = len;
    t->fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return t->fd >= 0 ? 0 : errno;
}

bool platform_open_trees(const char* input_root, const char* output_root, TreesOpened* opened)
{
    int32_t in = open_tree(&g_input_tree, input_root);
    int32_t out = open_tree(&g_output_tree, output_root);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    g_run_start_ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    if (opened)
        *opened = TreesOpened{in == 0, out == 0, in, out};
    return in == 0 && out == 0;
}

static_assert(sizeof(Tree) <= sizeof(PlatformTree::storage), "the handle holds the tree");
static_assert(alignof(Tree) <= 8, "the handle is aligned for the tree");

static Tree* tree_record(PlatformTree* tree)
{
    return reinterpret_cast<Tree*>(tree->storage);
}

bool platform_tree_open(PlatformTree* tree, const char* root, int32_t* error)
{
    Tree* t = new (tree->storage) Tree{-1, 0, {}};
    int32_t e = open_tree(t, root);
    if (error)
        *error = e;
    return e == 0;
}

void platform_tree_close(PlatformTree* tree)
{
    Tree* t = tree_record(tree);
    if (t->fd >= 0)
        close(t->fd);
    t->fd = -1;
}

// The tree a replacement writes into: its own, or the run's output tree.
static const Tree& replace_tree(const ReplaceRequest& request)
{
    if (request.tree)
        return *reinterpret_cast<const Tree*>(request.tree->storage);
    return g_output_tree;
}

// The part of `path` below the tree's root with no leading separator, ""
// for the root itself; null when the path is not below it.
static const char* below_root(const Tree& t, const char* path)
{
    if (t.fd < 0 || std::strncmp(path, t.root, t.root_length) != 0)
        return nullptr;
    const char* rest = path + t.root_length;
    if (*rest != '\0' && *rest != '/' && t.root[t.root_length - 1] != '/')
        return nullptr;
    while (*rest == '/')
        rest++;
    return rest;
}

// Where a link that stopped a write is, and where it points.
static void report_link(ReplaceReport* report, const Tree& t, const char* rel, size_t rel_length,
                        const char* target)
{
    if (!report)
        return;
    size_t n = t.root_length;
    std::memcpy(report->link, t.root, n);
    if (t.root[n - 1] != '/')
        report->link[n++] = '/';
    size_t room = sizeof report->link - 1 - n;
    size_t len = rel_length < room ? rel_length : room;
    std::memcpy(report->link + n, rel, len);
    report->link[n + len] = '\0';
    std::snprintf(report->target, sizeof report->target, "%s", target);
}

// Opens, below tree `t`, the directory that holds the last component of
// `rel`, one component at a time and never through a link; missing
// directories are made when `create`. On success *dir_fd is a new handle
// and *name_at the offset of the last component in `rel`.
static ReplaceOutcome open_parent(const Tree& t, const char* rel, bool create, int* dir_fd,
                                  size_t* name_at, ReplaceReport* report)
{
    int fd = openat(t.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ReplaceOutcome::Failed;
    size_t at = 0;
    for (;;) {
        const char* start = rel + at;
        const char* slash = std::strchr(start, '/');
        if (!slash)
            break;
        size_t len = size_t(slash - start);
        char part[NAME_MAX + 1];
        if (len > NAME_MAX) {
            close(fd);
            return ReplaceOutcome::Failed;
        }
        std::memcpy(part, start, len);
        part[len] = '\0';
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(fd, part, flags);
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(fd, part, 0777) == 0 || errno == EEXIST)
                next = openat(fd, part, flags);
        }
        if (next < 0) {
            struct stat st;
            ReplaceOutcome outcome = create ? ReplaceOutcome::NoDirectory : ReplaceOutcome::Failed;
            if (fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                char target[PLATFORM_PATH_MAX];
                ssize_t n = readlinkat(fd, part, target, sizeof target - 1);
                target[n < 0 ? 0 : n] = '\0';
                report_link(report, t, rel, at + len, target);
                outcome = ReplaceOutcome::DirectoryLink;
            }
            close(fd);
            return outcome;
        }
        close(fd);
        fd = next;
        at = size_t(slash - rel) + 1;
        while (rel[at] == '/')
            at++;
    }
    *dir_fd = fd;
    *name_at = at;
    return ReplaceOutcome::Written;
}

// The tree that holds `path` (the input tree first) and the part of the
// path below its root; null when neither does.
static const Tree* tree_of(const char* path, const char** rel)
{
    if ((*rel = below_root(g_input_tree, path)))
        return &g_input_tree;
    if ((*rel = below_root(g_output_tree, path)))
        return &g_output_tree;
    return nullptr;
}

// ---- Directories ---------------------------------------------------------

bool platform_is_directory(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_create_directories(const char* path, int32_t* error)
{
    int32_t unused;
    if (!error)
        error = &unused;
    *error = 0;
    size_t len = std::strlen(path);
    if (len == 0 || len >= size_t(PLATFORM_PATH_MAX)) {
        *error = len ? ENAMETOOLONG : ENOENT;
        return false;
    }
    char buf[PLATFORM_PATH_MAX];
    std::memcpy(buf, path, len + 1);
    for (size_t i = 1; i <= len; i++) {
        if (buf[i] != '/' && buf[i] != '\0')
            continue;
        char saved = buf[i];
        buf[i] = '\0';
        if (mkdir(buf, 0777) != 0 && errno != EEXIST) {
            *error = errno;
            buf[i] = saved;
            return false;
        }
        buf[i] = saved;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        *error = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = ENOTDIR;
        return false;
    }
    return true;
}

struct PosixDirIter {
    DIR* dir;
    int error;   // errno of a failed read, 0 at the end
};

static_assert(sizeof(PosixDirIter) <= sizeof(DirIter::storage), "DirIter holds the record");
static_assert(alignof(PosixDirIter) <= alignof(DirIter), "DirIter is aligned for the record");

static PosixDirIter* posix_iter(DirIter* it)
{
    return std::launder(reinterpret_cast<PosixDirIter*>(it->storage));
}

bool platform_dir_open(DirIter* it, const char* dir)
{
    PosixDirIter* p = new (it->storage) PosixDirIter{nullptr, 0};
    const char* rel = nullptr;
    const Tree* t = tree_of(dir, &rel);
    if (!t || std::strlen(rel) >= size_t(PLATFORM_PATH_MAX))
        return false;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    if (*rel == '\0') {
        fd = openat(t->fd, ".", flags);
    } else {
        int parent = -1;
        size_t name_at = 0;
        if (open_parent(*t, rel, false, &parent, &name_at, nullptr) != ReplaceOutcome::Written)
            return false;
        if (rel[name_at] != '\0')
            fd = openat(parent, rel + name_at, flags);
        close(parent);
    }
    if (fd < 0)
        return false;
    p->dir = fdopendir(fd);
    if (!p->dir) {
        close(fd);
        return false;
    }
    return true;
}

bool platform_dir_next(DirIter* it, DirEntry* entry)
{
    PosixDirIter* p = posix_iter(it);
    DIR* d = p->dir;
    if (!d)
        return false;
    // readdir tells its end from an error only through errno.
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
        p->error = errno;
        return false;
    }
    entry->name = e->d_name;
    if (e->d_type == DT_DIR) {
        entry->is_directory = true;
    } else if (e->d_type != DT_UNKNOWN) {
        // Links (DT_LNK) included: the walk never follows them.
        entry->is_directory = false;
    } else {
        struct stat st;
        entry->is_directory = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISDIR(st.st_mode);
    }
    return true;
}

bool platform_dir_failed(DirIter* it, char* reason, int32_t reason_size)
{
    int error = posix_iter(it)->error;
    if (error == 0)
        return false;
    std::snprintf(reason, size_t(reason_size), "%s", std::strerror(error));
    return true;
}

void platform_dir_close(DirIter* it)
{
    PosixDirIter* p = posix_iter(it);
    if (p->dir)
        closedir(p->dir);
    p->dir = nullptr;
}

// Whether the file open at `fd` carries the mark of a named temporary
// file; where the file system keeps no attributes, name, lock and age are
// all there is to go by.
static bool has_temp_mark(int fd)
{
#if defined(__linux__)
    if (g_temp_kind == TempKind::Unmarked)
        return true;
    char value[8];
    if (fgetxattr(fd, TEMP_MARK, value, sizeof value) >= 0)
        return true;
    return errno == ENOTSUP;
#else
    (void)fd;
    return true;
#endif
}

// How much older than the run an empty file without permission bits must
// be: a writer holds that state for the two system calls between creating
// its file and locking it, never for a minute.
constexpr int64_t EMPTY_LEFTOVER_AGE_NS = int64_t(60) * 1000000000;

// A writer killed between creating its named file and locking it leaves it
// empty and without permission bits, which nothing else makes. Such a file,
// a minute older than the run and held by no one, holds nothing of anyone's
// and is removed. Its owner may not open it as it is: it is given read
// permission first, and its bits taken back when someone holds it.
static bool remove_empty_leftover(int dir_fd, const char* name)
{
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & 07777) != 0 || st.st_size != 0 || st.st_nlink != 1 ||
        stat_mtime_ns(st) >= g_run_start_ns - EMPTY_LEFTOVER_AGE_NS)
        return false;
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool opened_by_mode = false;
    if (fd < 0 && errno == EACCES && fchmodat(dir_fd, name, S_IRUSR, 0) == 0) {
        opened_by_mode = true;
        fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        return false;
    struct stat now;
    bool same = fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                now.st_size == 0;
    bool removed = same && flock(fd, LOCK_EX | LOCK_NB) == 0 && unlinkat(dir_fd, name, 0) == 0;
    if (!removed && opened_by_mode && same)
        fchmod(fd, 0);
    close(fd);
    return removed;
}

bool platform_remove_stale_temp(DirIter* it, const char* name)
{
    DIR* d = posix_iter(it)->dir;
    if (!d || !is_temp_name(name))
        return false;
    int dir_fd = dirfd(d);
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES && remove_empty_leftover(dir_fd, name);
    // A writer makes a named temporary file with no permission bits, locks
    // it and only then gives it bits and the mark, keeping the lock until
    // the rename: one with bits and the mark that no one holds, older than
    // this run, is a leftover.
    struct stat st;
    bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0 &&
                 stat_mtime_ns(st) < g_run_start_ns && has_temp_mark(fd) &&
                 flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale)
        stale = unlinkat(dir_fd, name, 0) == 0;
    close(fd);
    // Root opens a file without bits; the rule for one stays the same.
    return stale || remove_empty_leftover(dir_fd, name);
}

// ---- Files ---------------------------------------------------------------

static void fill_stamp(const struct stat& st, FileStamp* stamp)
{
    stamp->device = uint64_t(st.st_dev);
    stamp->inode = uint64_t(st.st_ino);
    stamp->size = int64_t(st.st_size);
    stamp->mtime_ns = stat_mtime_ns(st);
}

static bool same_stamp(const struct stat& st, const FileStamp& stamp)
{
    FileStamp now;
    fill_stamp(st, &now);
    return same_stamp(now, stamp);
}

bool platform_read_open(InputFile* f, const char* path, FileStamp* stamp)
{
    f->handle = -1;
    f->error = 0;
    const char* rel = below_root(g_input_tree, path);
    if (!rel || !*rel || std::strlen(rel) >= size_t(PLATFORM_PATH_MAX)) {
        f->error = ENAMETOOLONG;
        return false;
    }
    int dir_fd = -1;
    size_t name_at = 0;
    if (open_parent(g_input_tree, rel, false, &dir_fd, &name_at, nullptr) !=
        ReplaceOutcome::Written) {
        f->error = errno ? errno : ENOENT;
        return false;
    }
    // Non-blocking, so a FIFO put in the file's place cannot hold the open;
    // the type is then judged on what was opened.
    int fd = rel[name_at] ? openat(dir_fd, rel + name_at,
                                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                          : -1;
    f->error = fd < 0 ? errno : 0;
    close(dir_fd);
    if (fd < 0)
        return false;
    struct stat st;
    bool stated = fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        f->error = stated ? PLATFORM_ERROR_NOT_REGULAR : errno;
        close(fd);
        return false;
    }
    // A regular file reads the same either way; blocking reads are the
    // ordinary ones wherever a file system makes a difference.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (stamp)
        fill_stamp(st, stamp);
    f->handle = fd;
    return true;
}

bool platform_input_directory_link(const char* path, ReplaceReport* report)
{
    report->link[0] = '\0';
    report->target[0] = '\0';
    report->reason[0] = '\0';
    const char* rel = below_root(g_input_tree, path);
    if (!rel || !*rel || std::strlen(rel) >= size_t(PLATFORM_PATH_MAX))
        return false;
    int dir_fd = -1;
    size_t name_at = 0;
    ReplaceOutcome o = open_parent(g_input_tree, rel, false, &dir_fd, &name_at, report);
    if (o == ReplaceOutcome::Written)
        close(dir_fd);
    return o == ReplaceOutcome::DirectoryLink;
}

int64_t platform_read(InputFile* f, void* buffer, int64_t size)
{
    if (size > (1 << 30))
        size = 1 << 30;
    for (;;) {
        ssize_t n = read(int(f->handle), buffer, size_t(size));
        if (n >= 0)
            return int64_t(n);
        if (errno != EINTR) {
            f->error = errno;
            return -1;
        }
    }
}

void platform_read_close(InputFile* f)
{
    if (f->handle >= 0)
        close(int(f->handle));
    f->handle = -1;
}

int64_t platform_read_small_file(const char* path, void* buffer, int64_t capacity, int32_t* error)
{
    // Non-blocking, so a FIFO cannot hold the open; judged on what opened.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat st;
    bool stated = fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        *error = stated ? PLATFORM_ERROR_NOT_REGULAR : errno;
        close(fd);
        return -1;
    }
    int64_t got = 0;
    while (got < capacity) {
        ssize_t n = read(fd, static_cast<char*>(buffer) + got, size_t(capacity - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    close(fd);
    return got;
}

void platform_error_text(int32_t error, char* out, int32_t size)
{
    // GNU strerror_r: the text may be its own static one or in `scratch`.
    char scratch[256];
    const char* text = error == PLATFORM_ERROR_NOT_REGULAR
                           ? "not a regular file"
                           : strerror_r(error, scratch, sizeof scratch);
    std::snprintf(out, size_t(size), "%s", text);
}

int32_t platform_last_error() { return errno; }

static bool write_all(int fd, const uint8_t* data, int64_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size_t(size > (1 << 30) ? (1 << 30) : size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// The whole of `from`, read from its start, into the empty file `to`: its
// blocks shared where the file system can (a reflink), else copied inside
// the kernel, else read and written here.
static bool copy_contents(int from, int to)
{
#if defined(__linux__)
    if (ioctl(to, FICLONE, from) == 0)
        return true;
    loff_t in_at = 0, out_at = 0;
    for (;;) {
        ssize_t n = copy_file_range(from, &in_at, to, &out_at, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        // Not across these file systems, or not at all: copied by hand.
        if (out_at == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                            errno == EOPNOTSUPP || errno == ENOTSUP || errno == EBADF))
            break;
        return false;
    }
#endif
    // On the writer's stack: a buffer per thread for the life of the thread
    // would cost every worker, copying or not.
    uint8_t buffer[64 * 1024];
    for (off_t at = 0;;) {
        ssize_t n = pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!write_all(to, buffer, n))
            return false;
        at += n;
    }
}

// Where the link at `rel` (its last component at `name_at`) points, as a
// path below the root of `t`; false when that lies outside the tree. The
// text is judged lexically: the directories it names are then opened one at
// a time without following links, so a link among them refuses the write.
static bool link_target_in_tree(const Tree& t, const char* rel, size_t name_at,
                                const char* target, char* out, size_t out_size)
{
    char joined[2 * PLATFORM_PATH_MAX];
    if (target[0] == '/') {
        char folded[PLATFORM_PATH_MAX];
        if (!platform_full_path(target, folded, sizeof folded))
            return false;
        const char* below = below_root(t, folded);
        return below && *below && std::snprintf(out, out_size, "%s", below) < int(out_size);
    }
    int n = std::snprintf(joined, sizeof joined, "%.*s%s", int(name_at), rel, target);
    return n > 0 && size_t(n) < sizeof joined && fold_path(joined, '/', FoldFrom::BelowRoot, out, out_size);
}

// The owner and group where the process may set them (the group alone
// when only that is allowed).
static void keep_owner(int fd, const struct stat& st)
{
    if (fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)fchown(fd, uid_t(-1), st.st_gid);
}

// Copies the user.* extended attributes of `from` to `to` (never the
// temporary file's own mark); 0, or the errno of the one that could not be
// kept. The buffers are the system's own limits for a list of names and
// for one value, so every file's attributes fit.
static int keep_user_attributes(int from, int to)
{
#if defined(__linux__)
    char names[XATTR_LIST_MAX];
    ssize_t n = flistxattr(from, names, sizeof names);
    if (n < 0)
        return errno == ENOTSUP ? 0 : errno;
    char value[XATTR_SIZE_MAX];
    for (ssize_t i = 0; i < n;) {
        const char* name = names + i;
        size_t len = std::strlen(name);
        i += ssize_t(len) + 1;
        if (std::strncmp(name, "user.", 5) != 0 || std::strcmp(name, TEMP_MARK) == 0)
            continue;
        ssize_t v = fgetxattr(from, name, value, sizeof value);
        if (v < 0) {
            if (errno == ENODATA)
                continue;   // removed since it was listed
            return errno;
        }
        if (fsetxattr(to, name, value, size_t(v), 0) != 0)
            return errno;
    }
#else
    (void)from;
    (void)to;
#endif
    return 0;
}

static std::atomic<uint32_t> g_temp_counter{0};

static void make_temp_name(char* out)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = (uint64_t(getpid()) << 32) ^ uint64_t(ts.tv_nsec) ^ uint64_t(ts.tv_sec) << 20;
    x += uint64_t(g_temp_counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    std::snprintf(out, TEMP_NAME_LENGTH + 1, "%s%08x", TEMP_PREFIX, unsigned(x));
}

// Finds what the destination names now: follows links while they stay in
// the output tree. On success *dir_fd holds the final name's directory,
// rel + *name_at is that name, and *exists with *st says what is there.
static ReplaceOutcome locate_destination(const ReplaceRequest& request, char* rel, int* dir_fd,
                                         size_t* name_at, bool* exists, struct stat* st,
                                         ReplaceReport* report)
{
    const Tree& t = replace_tree(request);
    for (int hops = 0;; hops++) {
        ReplaceOutcome o = open_parent(t, rel, request.create_directories, dir_fd, name_at,
                                       report);
        if (o != ReplaceOutcome::Written)
            return o;
        const char* name = rel + *name_at;
        if (*name == '\0' || hops > 40) {
            close(*dir_fd);
            return ReplaceOutcome::Failed;   // no name, or a loop of links
        }
        if (fstatat(*dir_fd, name, st, AT_SYMLINK_NOFOLLOW) != 0) {
            *exists = false;
            if (errno == ENOENT)
                return ReplaceOutcome::Written;
            close(*dir_fd);
            return ReplaceOutcome::Failed;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            if (S_ISREG(st->st_mode))
                return ReplaceOutcome::Written;
            close(*dir_fd);
            return ReplaceOutcome::Failed;
        }
        char target[PLATFORM_PATH_MAX];
        ssize_t n = readlinkat(*dir_fd, name, target, sizeof target - 1);
        close(*dir_fd);
        if (n < 0)
            return ReplaceOutcome::Failed;
        target[n] = '\0';
        char next[PLATFORM_PATH_MAX];
        if (!link_target_in_tree(t, rel, *name_at, target, next, sizeof next)) {
            report_link(report, t, rel, std::strlen(rel), target);
            return ReplaceOutcome::LinkOutside;
        }
        std::memcpy(rel, next, std::strlen(next) + 1);
    }
}

static void flush_directory_now(int dir_fd)
{
    if (g_flush)
        fsync(dir_fd);
}

static void defer_directory_flush(DirectoryFlush* flush, int dir_fd)
{
    struct stat st;
    if (fstat(dir_fd, &st) != 0) {
        flush_directory_now(dir_fd);
        return;
    }
    if (flush->pending && flush->device == uint64_t(st.st_dev) &&
        flush->inode == uint64_t(st.st_ino))
        return;
    platform_flush_directory(flush);
    int kept = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
        flush_directory_now(dir_fd);
        return;
    }
    flush->pending = true;
    flush->handle = kept;
    flush->device = uint64_t(st.st_dev);
    flush->inode = uint64_t(st.st_ino);
}

// The system's text for `err` in the report; strerror_r has a GNU and an
// XSI form, and these overloads take either result.
[[maybe_unused]] static const char* error_text(int result, const char* buffer)
{
    return result == 0 ? buffer : "unknown error";
}
static const char* error_text(const char* result, const char*)
{
    return result;
}

static void set_reason(ReplaceReport* report, int err)
{
    char buffer[sizeof report->reason];
    buffer[0] = '\0';
    std::snprintf(report->reason, sizeof report->reason, "%s",
                  error_text(strerror_r(err, buffer, sizeof buffer), buffer));
}

// A temporary file being written: unnamed until it is complete where the
// file system has such files, otherwise named (`named`) and, where it keeps
// attributes, marked as ours.
struct TempFile {
    int fd;
    bool named;
    bool marked;
    char name[TEMP_NAME_LENGTH + 1];
    // The errno of a removal that failed after the exchange, 0 if none: the
    // original's old version then stays under `name`.
    int original_left;
};

static void arm_slot(TempSlot* slot, const TempFile& t)
{
    std::memcpy(slot->path, t.name, sizeof t.name);
    arm_temp_slot(slot);
}

static void mark_temp(TempFile* t)
{
#if defined(__linux__)
    if (g_temp_kind != TempKind::Unmarked)
        t->marked = fsetxattr(t->fd, TEMP_MARK, "1", 1, 0) == 0;
#else
    (void)t;
#endif
}

// Makes the temporary file in `dir_fd`, locked before a later run's
// clean-up could take it for a leftover: an unnamed file is locked before
// it has a name; a named one has no permission bits, which the clean-up
// passes over, until it is locked.
static bool open_temp(int dir_fd, TempFile* t)
{
    t->fd = -1;
    t->named = false;
    t->marked = false;
    t->name[0] = '\0';
#if defined(O_TMPFILE)
    // Naming it later goes through /proc (or needs a capability).
    if (g_temp_kind == TempKind::Unnamed && access("/proc/self/fd", X_OK) == 0) {
        t->fd = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (t->fd >= 0) {
            flock(t->fd, LOCK_EX | LOCK_NB);
            platform_test_pause("created");
            mark_temp(t);
            return true;
        }
    }
#endif
    // Created, locked and given bits in as few steps as the system allows
    // (one open that locks, where there is one): a writer killed in between
    // leaves an empty file without bits, which the clean-up removes once it
    // is a minute old.
#if defined(O_EXLOCK)
    const int lock_on_open = O_EXLOCK | O_NONBLOCK;
#else
    const int lock_on_open = 0;
#endif
    for (int attempt = 0; attempt < 64 && t->fd < 0; attempt++) {
        make_temp_name(t->name);
        t->fd = openat(dir_fd, t->name,
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | lock_on_open, 0);
        if (t->fd < 0 && errno != EEXIST)
            break;
    }
    if (t->fd < 0)
        return false;
    t->named = true;
    platform_test_pause("created");
    if (!lock_on_open)
        flock(t->fd, LOCK_EX | LOCK_NB);
    if (fchmod(t->fd, 0600) != 0) {
        unlinkat(dir_fd, t->name, 0);
        close(t->fd);
        return false;
    }
    mark_temp(t);
    return true;
}

// Gives the unnamed file open at `fd` the name `name` in `dir_fd`; 0 or
// the errno.
static int link_unnamed(int fd, int dir_fd, const char* name)
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, dir_fd, name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    int err = errno;
#if defined(AT_EMPTY_PATH)
    if (err != EEXIST && linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0)
        return 0;
#endif
    return err;
}

// Puts the complete temporary file in the destination's place. A new file
// takes its name at once; otherwise the file gets a temporary name (when it
// has none) and is renamed over, or, in place, exchanged with the original,
// whose version is then checked on what was exchanged out.
static ReplaceOutcome put_in_place(const ReplaceRequest& request, int dir_fd, const char* name,
                                   bool exists, TempFile* t, TempSlot* slot,
                                   ReplaceReport* report)
{
    if (!t->named && !exists && !request.source) {
        int err = link_unnamed(t->fd, dir_fd, name);
        if (err == 0)
            return ReplaceOutcome::Written;
        if (err != EEXIST) {
            set_reason(report, err);
            return ReplaceOutcome::RenameFailed;
        }
        // Something took the name meanwhile: replaced, as a named file would.
    }
    for (int attempt = 0; !t->named; attempt++) {
        make_temp_name(t->name);
        int err = link_unnamed(t->fd, dir_fd, t->name);
        if (err == 0) {
            t->named = true;
            arm_slot(slot, *t);
        } else if (err != EEXIST || attempt == 64) {
            set_reason(report, err);
            return ReplaceOutcome::RenameFailed;
        }
    }
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (request.source) {
        // While the original is under the temporary name, a second signal
        // must not remove it.
        disarm_temp_slot(slot);
        if (renameat2(dir_fd, t->name, dir_fd, name, RENAME_EXCHANGE) == 0) {
            struct stat out;
            if (fstatat(dir_fd, t->name, &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                same_stamp(out, *request.source)) {
                if (unlinkat(dir_fd, t->name, 0) != 0)
                    t->original_left = errno;
                t->named = false;
                return ReplaceOutcome::Written;
            }
            // Changed since it was read: the user's version goes back.
            if (renameat2(dir_fd, t->name, dir_fd, name, RENAME_EXCHANGE) == 0) {
                arm_slot(slot, *t);
                return ReplaceOutcome::SourceChanged;
            }
            // The user's version stays under the temporary name, never removed.
            int err = errno;
            set_reason(report, err);
            t->original_left = err;
            t->named = false;
            return ReplaceOutcome::RenameFailed;
        }
        int err = errno;
        arm_slot(slot, *t);
        if (err == ENOENT) {
            struct stat now;
            if (fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0)
                return ReplaceOutcome::SourceChanged;   // removed: not brought back
        }
        if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) {
            set_reason(report, err);
            return ReplaceOutcome::RenameFailed;
        }
        // No exchange on this file system: the last check, then the rename.
    }
#endif
    if (request.source) {
        struct stat now;
        if (fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_stamp(now, *request.source))
            return ReplaceOutcome::SourceChanged;
    }
    if (renameat(dir_fd, t->name, dir_fd, name) != 0) {
        set_reason(report, errno);
        return ReplaceOutcome::RenameFailed;
    }
    t->named = false;
    return ReplaceOutcome::Written;
}

// This system's record of a replacement in flight (ReplaceWork::os).
struct PosixReplace {
    char rel[PLATFORM_PATH_MAX];   // the final name below the output root
    int dir_fd;                    // its directory
    size_t name_at;                // where the name starts in `rel`
    struct stat st;                // what is there, when something is
    TempFile temp;
};
static_assert(sizeof(PosixReplace) <= sizeof(ReplaceWork::os.storage), "the work holds the record");
static_assert(alignof(PosixReplace) <= 8, "the work is aligned for the record");

static PosixReplace* posix_replace(ReplaceWork* w)
{
    return reinterpret_cast<PosixReplace*>(w->os.storage);
}

static const char* placed_name(PosixReplace* r)
{
    return r->rel + r->name_at;
}

ReplaceOutcome os_replace_locate(ReplaceWork* w)
{
    PosixReplace* r = new (w->os.storage) PosixReplace;
    r->dir_fd = -1;
    r->name_at = 0;
    r->temp.fd = -1;
    r->temp.named = false;
    r->temp.marked = false;
    r->temp.original_left = 0;
    const char* below = below_root(replace_tree(*w->request), w->request->dest);
    if (!below || !*below)
        return ReplaceOutcome::Failed;
    std::memcpy(r->rel, below, std::strlen(below) + 1);
    ReplaceOutcome located = locate_destination(*w->request, r->rel, &r->dir_fd, &r->name_at,
                                                &w->exists, &r->st, w->report);
    if (located == ReplaceOutcome::Written && w->exists)
        fill_stamp(r->st, &w->found);
    return located;
}

ReplaceOutcome os_replace_admit(ReplaceWork*)
{
    return ReplaceOutcome::Written;   // the opens on the way refuse what may not be written
}

bool os_replace_open_temp(ReplaceWork* w)
{
    PosixReplace* r = posix_replace(w);
    w->slot->dir = r->dir_fd;
    if (!open_temp(r->dir_fd, &r->temp)) {
        r->temp.fd = -1;   // closed already
        return false;
    }
    if (r->temp.named)
        arm_slot(w->slot, r->temp);
    return true;
}

// A copy takes what its source has: the bytes, the permission bits and
// the user.* attributes.
static ReplaceOutcome write_copy(ReplaceWork* w)
{
    PosixReplace* r = posix_replace(w);
    TempFile& temp = r->temp;
    int from = int(w->request->copy_from->handle);
    struct stat st;
    if (fstat(from, &st) != 0 || !copy_contents(from, temp.fd))
        return ReplaceOutcome::Failed;
    int err = keep_user_attributes(from, temp.fd);
#if defined(__linux__)
    if (err == ENOSPC && temp.marked && fremovexattr(temp.fd, TEMP_MARK) == 0) {
        temp.marked = false;
        err = keep_user_attributes(from, temp.fd);
    }
#endif
    if (err != 0) {
        set_reason(w->report, err);
        return ReplaceOutcome::AttributesFailed;
    }
    if (fchmod(temp.fd, st.st_mode & 07777) != 0)
        return ReplaceOutcome::Failed;
    return ReplaceOutcome::Written;
}

ReplaceOutcome os_replace_write(ReplaceWork* w)
{
    PosixReplace* r = posix_replace(w);
    const ReplaceRequest& request = *w->request;
    TempFile& temp = r->temp;
    ReplaceOutcome outcome = ReplaceOutcome::Written;
    if (request.copy_from)
        return write_copy(w);
    bool ok = write_all(temp.fd, static_cast<const uint8_t*>(request.data), request.size);
    if (ok && w->exists) {
        keep_owner(temp.fd, r->st);
        // An original this process may not read shows it no attributes.
        int original = openat(r->dir_fd, placed_name(r),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        int err = original >= 0 ? keep_user_attributes(original, temp.fd)
                                : (errno == EACCES ? 0 : errno);
#if defined(__linux__)
        // The user's attributes come first: where the mark leaves them no
        // room (one block on ext4), the file goes without it.
        if (err == ENOSPC && temp.marked && fremovexattr(temp.fd, TEMP_MARK) == 0) {
            temp.marked = false;
            err = keep_user_attributes(original, temp.fd);
        }
#endif
        if (original >= 0)
            close(original);
        if (err != 0) {
            set_reason(w->report, err);
            outcome = ReplaceOutcome::AttributesFailed;
        }
    }
    // After the owner: changing it clears the set-id bits.
    ok = fchmod(temp.fd, w->exists ? r->st.st_mode & 07777 : 0666 & ~g_umask) == 0 && ok;
    if (!ok && outcome == ReplaceOutcome::Written)
        outcome = ReplaceOutcome::Failed;
    return outcome;
}

bool os_replace_flush(ReplaceWork* w)
{
    return !g_flush || fsync(posix_replace(w)->temp.fd) == 0;
}

bool os_replace_stamp_now(const void* context, FileStamp* now)
{
    PosixReplace* r = posix_replace(const_cast<ReplaceWork*>(static_cast<const ReplaceWork*>(context)));
    struct stat st;
    if (fstatat(r->dir_fd, placed_name(r), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    fill_stamp(st, now);
    return true;
}

// Names the temporary file that stays in the destination's directory, and
// why, in the report.
static void report_leftover(ReplaceReport* report, const Tree& t, const PosixReplace* r, int err,
                            bool original)
{
    bool separator = t.root_length > 0 && t.root[t.root_length - 1] == '/';
    if (std::snprintf(report->leftover, sizeof report->leftover, "%s%s%.*s%s", t.root,
                      separator ? "" : "/", int(r->name_at), r->rel, r->temp.name) < 0)
        std::snprintf(report->leftover, sizeof report->leftover, "%s", r->temp.name);
    char buffer[sizeof report->leftover_reason];
    buffer[0] = '\0';
    std::snprintf(report->leftover_reason, sizeof report->leftover_reason, "%s",
                  error_text(strerror_r(err, buffer, sizeof buffer), buffer));
    report->leftover_original = original;
}

ReplaceOutcome os_replace_put_in_place(ReplaceWork* w)
{
    PosixReplace* r = posix_replace(w);
    ReplaceOutcome outcome = put_in_place(*w->request, r->dir_fd, placed_name(r), w->exists,
                                          &r->temp, w->slot, w->report);
    if (r->temp.original_left)
        report_leftover(w->report, replace_tree(*w->request), r, r->temp.original_left, true);
    return outcome;
}

void os_replace_discard(ReplaceWork* w, ReplaceOutcome)
{
    PosixReplace* r = posix_replace(w);
    if (r->temp.named && unlinkat(r->dir_fd, r->temp.name, 0) != 0 && errno != ENOENT)
        report_leftover(w->report, replace_tree(*w->request), r, errno, false);
}

void os_replace_end(ReplaceWork* w, ReplaceOutcome outcome)
{
    PosixReplace* r = posix_replace(w);
    if (r->temp.fd >= 0) {
#if defined(__linux__)
        // The mark belongs to the temporary name only.
        if (outcome == ReplaceOutcome::Written && r->temp.marked)
            fremovexattr(r->temp.fd, TEMP_MARK);
#endif
        // The data are on the disk already, so the close has nothing to report.
        close(r->temp.fd);
    }
    // The name itself reaches the disk with its directory: now, or when the
    // writer leaves the directory.
    if (outcome == ReplaceOutcome::Written) {
        if (w->request->flush)
            defer_directory_flush(w->request->flush, r->dir_fd);
        else
            flush_directory_now(r->dir_fd);
    }
    if (r->dir_fd >= 0)
        close(r->dir_fd);
}

bool platform_output_stamp(const char* path, FileStamp* stamp)
{
    const char* rel = below_root(g_output_tree, path);
    if (!rel || !*rel || std::strlen(rel) >= size_t(PLATFORM_PATH_MAX))
        return false;
    int dir_fd = -1;
    size_t name_at = 0;
    if (open_parent(g_output_tree, rel, false, &dir_fd, &name_at, nullptr) != ReplaceOutcome::Written)
        return false;
    struct stat st;
    bool found = rel[name_at] && fstatat(dir_fd, rel + name_at, &st, 0) == 0 && S_ISREG(st.st_mode);
    close(dir_fd);
    if (found)
        fill_stamp(st, stamp);
    return found;
}

void platform_flush_directory(DirectoryFlush* flush)
{
    if (!flush->pending)
        return;
    flush_directory_now(int(flush->handle));
    close(int(flush->handle));
    flush->pending = false;
}

// ---- Terminal ------------------------------------------------------------

TerminalInfo platform_stderr_terminal()
{
    TerminalInfo t = {false, 0, false};
    if (!isatty(STDERR_FILENO))
        return t;
    t.is_terminal = true;
    t.escapes = true;
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0)
        t.columns = ws.ws_col;
    return t;
}

// ---- Time and debugging --------------------------------------------------

uint64_t platform_tick_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

bool platform_debugger_present()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            traced = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return traced;
}

void platform_debug_break()
{
    std::raise(SIGTRAP);
}

// ---- Threads and the machine ---------------------------------------------

int32_t platform_processor_count()
{
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    int32_t count = online > 0 ? int32_t(online) : 1;
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int allowed = CPU_COUNT(&set);
        if (allowed > 0 && allowed < count)
            count = allowed;
    }
#endif
    return count;
}

#if defined(__linux__)
// `path` opened for reading below `root` (the test root, or "").
static FILE* open_below(const char* root, const char* path)
{
    char full[PLATFORM_PATH_MAX];
    if (std::snprintf(full, sizeof full, "%s%s", root, path) >= int(sizeof full))
        return nullptr;
    return std::fopen(full, "r");
}

// The first number in a file (a limit, or "max" for none, which gives 0).
static int64_t number_in_file(const char* root, const char* path)
{
    FILE* f = open_below(root, path);
    if (!f)
        return 0;
    char text[64] = {};
    bool read = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    if (!read || text[0] < '0' || text[0] > '9')
        return 0;
    return int64_t(std::strtoll(text, nullptr, 10));
}

static int64_t smaller_limit(int64_t a, int64_t b)
{
    if (a <= 0)
        return b;
    if (b <= 0)
        return a;
    return a < b ? a : b;
}

// The smallest limit in `file` of the group `group` (a path from
// /proc/self/cgroup) below `mount` and of every parent up to the mount
// itself: a parent's limit holds its children too. A group that is not
// there as named (another namespace's path) still meets the mount's own.
static int64_t group_limit(const char* root, const char* mount, const char* group,
                           const char* file)
{
    char path[PLATFORM_PATH_MAX];
    int n = std::snprintf(path, sizeof path, "%s%s", mount, group);
    if (n <= 0 || n >= int(sizeof path))
        return 0;
    int64_t limit = 0;
    for (;;) {
        size_t len = std::strlen(path);
        while (len > std::strlen(mount) && path[len - 1] == '/')
            path[--len] = '\0';
        char with_file[PLATFORM_PATH_MAX];
        if (std::snprintf(with_file, sizeof with_file, "%s/%s", path, file) < int(sizeof with_file))
            limit = smaller_limit(limit, number_in_file(root, with_file));
        if (len <= std::strlen(mount))
            break;
        char* slash = std::strrchr(path + std::strlen(mount), '/');
        if (!slash)
            break;
        *slash = '\0';
    }
    return limit;
}

// The limits of the control groups this process is in, v2 and v1: the
// lines of /proc/self/cgroup are "id:controllers:path", v2's with no
// controllers, v1's memory group with "memory" among them.
static int64_t cgroup_memory_limit(const char* root)
{
    FILE* f = open_below(root, "/proc/self/cgroup");
    if (!f)
        return 0;
    int64_t limit = 0;
    char line[PLATFORM_PATH_MAX];
    while (std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\n")] = '\0';
        char* controllers = std::strchr(line, ':');
        char* group = controllers ? std::strchr(controllers + 1, ':') : nullptr;
        if (!group)
            continue;
        *group++ = '\0';
        controllers++;
        if (*controllers == '\0') {
            limit = smaller_limit(limit, group_limit(root, "/sys/fs/cgroup", group, "memory.max"));
            continue;
        }
        char* rest = nullptr;
        for (char* c = strtok_r(controllers, ",", &rest); c; c = strtok_r(nullptr, ",", &rest))
            if (std::strcmp(c, "memory") == 0)
                limit = smaller_limit(limit, group_limit(root, "/sys/fs/cgroup/memory", group,
                                                         "memory.limit_in_bytes"));
    }
    std::fclose(f);
    return limit;
}

// MemAvailable from /proc/meminfo, in bytes; 0 when not there.
static int64_t available_memory(const char* root)
{
    FILE* f = open_below(root, "/proc/meminfo");
    if (!f)
        return 0;
    int64_t bytes = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        long long kib = 0;
        if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) {
            bytes = int64_t(kib) * 1024;
            break;
        }
    }
    std::fclose(f);
    return bytes;
}
#endif

int64_t platform_memory_limit()
{
    int64_t bytes = 0;
#if defined(__linux__)
    const char* root = std::getenv("KORVANTILE_TEST_MEMORY_ROOT");
    if (!root)
        root = "";
    bytes = smaller_limit(available_memory(root), cgroup_memory_limit(root));
#else
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    bytes = (pages > 0 && page_size > 0) ? int64_t(pages) * page_size : 0;
#endif
    struct rlimit as;
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY &&
        (bytes == 0 || int64_t(as.rlim_cur) < bytes))
        bytes = int64_t(as.rlim_cur);
    return bytes;
}

void platform_prefer_large_pages(void* p, int64_t bytes)
{
#if defined(MADV_HUGEPAGE)
    // madvise wants page-aligned ranges: the whole 2 MiB pages inside.
    const uintptr_t huge = uintptr_t(2) << 20;
    uintptr_t start = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(p) + uintptr_t(bytes)) & ~(huge - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

struct PosixThread {
    pthread_t id;
    void (*entry)(void*);
    void* arg;
};
static_assert(sizeof(PosixThread) <= sizeof(PlatformThread::storage), "thread record fits");
static_assert(sizeof(pthread_mutex_t) <= sizeof(PlatformMutex::storage), "mutex fits");
static_assert(sizeof(pthread_cond_t) <= sizeof(PlatformCond::storage), "condition fits");

static void* thread_trampoline(void* record)
{
    PosixThread* t = static_cast<PosixThread*>(record);
    t->entry(t->arg);
    return nullptr;
}

bool platform_thread_start(PlatformThread* thread, void (*entry)(void* arg), void* arg)
{
    PosixThread* t = reinterpret_cast<PosixThread*>(thread->storage);
    t->entry = entry;
    t->arg = arg;
    // The stop signals go to the thread that started the run, never to a
    // helper: a worker paused between its last checks and a rename must
    // see a stop that arrived meanwhile, as one thread would.
    sigset_t stops, old;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    bool started = pthread_create(&t->id, nullptr, thread_trampoline, t) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

void platform_thread_join(PlatformThread* thread)
{
    pthread_join(reinterpret_cast<PosixThread*>(thread->storage)->id, nullptr);
}

static pthread_mutex_t* os_mutex(PlatformMutex* m)
{
    return reinterpret_cast<pthread_mutex_t*>(m->storage);
}
static pthread_cond_t* os_cond(PlatformCond* c)
{
    return reinterpret_cast<pthread_cond_t*>(c->storage);
}

void platform_mutex_init(PlatformMutex* mutex) { pthread_mutex_init(os_mutex(mutex), nullptr); }
void platform_mutex_lock(PlatformMutex* mutex) { pthread_mutex_lock(os_mutex(mutex)); }
void platform_mutex_unlock(PlatformMutex* mutex) { pthread_mutex_unlock(os_mutex(mutex)); }

void platform_cond_init(PlatformCond* cond) { pthread_cond_init(os_cond(cond), nullptr); }
void platform_cond_wait(PlatformCond* cond, PlatformMutex* mutex)
{
    pthread_cond_wait(os_cond(cond), os_mutex(mutex));
}
void platform_cond_broadcast(PlatformCond* cond) { pthread_cond_broadcast(os_cond(cond)); }

// ---- File identity -------------------------------------------------------

bool platform_file_identity(const char* path, FileIdentity* identity)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    identity->volume = uint64_t(st.st_dev);
    identity->file = uint64_t(st.st_ino);
    return true;
}
