// POSIX implementation of the platform layer (Linux is where we build and
// test). Sections follow platform.h.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

    // out holds "/" plus the kept components; ".." drops the last kept one
    // and stops at the root, as on Windows.
    size_t n = 0;
    out[n++] = '/';
    const char* p = joined;
    while (*p) {
        while (*p == '/')
            p++;
        const char* start = p;
        while (*p && *p != '/')
            p++;
        size_t len = size_t(p - start);
        if (len == 0 || (len == 1 && start[0] == '.'))
            continue;
        if (len == 2 && start[0] == '.' && start[1] == '.') {
            while (n > 1 && out[n - 1] != '/')
                n--;
            if (n > 1)
                n--;
            continue;
        }
        size_t need = (n > 1 ? 1 : 0) + len;
        if (n + need + 1 > size_t(out_size))
            return false;
        if (n > 1)
            out[n++] = '/';
        std::memcpy(out + n, start, len);
        n += len;
    }
    out[n] = '\0';
    return true;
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

// ---- Directories ---------------------------------------------------------

bool platform_is_directory(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_create_directories(const char* path)
{
    size_t len = std::strlen(path);
    if (len == 0 || len >= size_t(PLATFORM_PATH_MAX))
        return false;
    char buf[PLATFORM_PATH_MAX];
    std::memcpy(buf, path, len + 1);
    for (size_t i = 1; i <= len; i++) {
        if (buf[i] != '/' && buf[i] != '\0')
            continue;
        char saved = buf[i];
        buf[i] = '\0';
        if (mkdir(buf, 0777) != 0 && errno != EEXIST) {
            buf[i] = saved;
            return false;
        }
        buf[i] = saved;
    }
    return platform_is_directory(path);
}

bool platform_dir_open(DirIter* it, const char* dir)
{
    size_t len = std::strlen(dir);
    if (len >= sizeof it->dir)
        return false;
    std::memcpy(it->dir, dir, len + 1);
    it->pending = false;
    it->handle = opendir(dir);
    return it->handle != nullptr;
}

bool platform_dir_next(DirIter* it, DirEntry* entry)
{
    DIR* d = static_cast<DIR*>(it->handle);
    struct dirent* e = readdir(d);
    if (!e)
        return false;
    entry->name = e->d_name;
    if (e->d_type == DT_DIR) {
        entry->is_directory = true;
    } else if (e->d_type != DT_UNKNOWN) {
        // Links (DT_LNK) included: the walk never follows them.
        entry->is_directory = false;
    } else {
        char full[2 * PLATFORM_PATH_MAX];
        int n = std::snprintf(full, sizeof full, "%s/%s", it->dir, e->d_name);
        struct stat st;
        if (n < 0 || size_t(n) >= sizeof full || lstat(full, &st) != 0)
            entry->is_directory = false;
        else
            entry->is_directory = S_ISDIR(st.st_mode);
    }
    return true;
}

void platform_dir_close(DirIter* it)
{
    if (it->handle)
        closedir(static_cast<DIR*>(it->handle));
    it->handle = nullptr;
}

// ---- Files ---------------------------------------------------------------

bool platform_is_regular_file(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Follows symbolic links from `path` to the file they finally name (which
// need not exist yet), so the link itself is kept and its target replaced.
static bool resolve_link_chain(const char* path, char* out, size_t out_size)
{
    size_t len = std::strlen(path);
    if (len + 1 > out_size)
        return false;
    std::memcpy(out, path, len + 1);
    for (int depth = 0; depth < 40; depth++) {
        struct stat st;
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char target[PLATFORM_PATH_MAX];
        ssize_t n = readlink(out, target, sizeof target - 1);
        if (n < 0)
            return false;
        target[n] = '\0';
        if (target[0] == '/') {
            if (size_t(n) + 1 > out_size)
                return false;
            std::memcpy(out, target, size_t(n) + 1);
        } else {
            char* slash = std::strrchr(out, '/');
            size_t keep = slash ? size_t(slash - out) + 1 : 0;
            if (keep + size_t(n) + 1 > out_size)
                return false;
            std::memmove(out + keep, target, size_t(n) + 1);
        }
    }
    return false;   // a loop of links
}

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

bool platform_replace_file(const char* dest, const void* data, int64_t size)
{
    char target[PLATFORM_PATH_MAX];
    if (!resolve_link_chain(dest, target, sizeof target))
        return false;

    mode_t mode;
    struct stat st;
    if (stat(target, &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return false;
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    // The temporary name starts with a dot and ends in no image extension,
    // so an interrupted run leaves nothing the next walk would queue. Only
    // the start of the base name is kept, so a destination whose name is
    // near the file-name limit still gets a temporary name that fits.
    const char* slash = std::strrchr(target, '/');
    size_t dir_len = slash ? size_t(slash - target) + 1 : 0;
    const char* base = target + dir_len;
    char temp[PLATFORM_PATH_MAX];
    int n = std::snprintf(temp, sizeof temp, "%.*s.%.64s.korvantile-XXXXXX",
                          int(dir_len), target, base);
    if (n < 0 || size_t(n) >= sizeof temp)
        return false;

    int fd = mkstemp(temp);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, static_cast<const uint8_t*>(data), size);
    ok = fchmod(fd, mode) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(temp, target) == 0;
    if (!ok)
        unlink(temp);
    return ok;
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

// A cgroup v2 limit of this process's group; 0 when there is none ("max")
// or it cannot be read.
static int64_t cgroup_memory_limit()
{
#if defined(__linux__)
    FILE* f = std::fopen("/sys/fs/cgroup/memory.max", "r");
    if (!f)
        return 0;
    char text[64] = {};
    bool read = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    if (!read || text[0] < '0' || text[0] > '9')
        return 0;
    return int64_t(std::strtoll(text, nullptr, 10));
#else
    return 0;
#endif
}

int64_t platform_physical_memory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    int64_t bytes = (pages > 0 && page_size > 0) ? int64_t(pages) * page_size : 0;
    int64_t limit = cgroup_memory_limit();
    if (limit > 0 && (bytes == 0 || limit < bytes))
        bytes = limit;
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
    return pthread_create(&t->id, nullptr, thread_trampoline, t) == 0;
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
