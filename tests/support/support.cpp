/*
 * Wraps file, process and capability calls for tests, and owns the one worker they share. File
 * helpers turn a failure into an empty or false result, or ignore it. run_command builds on the
 * others: it makes a scratch directory, starts the child through start_command, waits, reads the
 * captured files back and removes the directory. The worker and arena helpers at the end all go
 * through test_worker, so a run context set by one test stays until it is replaced.
 */
#include "support/support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// The helpers that need POSIX calls; support_win32.cpp has the Windows ones.
#ifndef _WIN32
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static std::string make_temp_dir_below(const std::string& base)
{
    std::string pattern = base + "/korvantile-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return std::string();
    return std::string(buf.data());
}

std::string make_temp_dir()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; used as it is, it would put the directory in the file
    // system's root.
    return make_temp_dir_below(tmp && *tmp ? tmp : "/tmp");
}

std::string make_memory_temp_dir()
{
    std::string dir = make_temp_dir_below("/dev/shm");
    return dir.empty() ? make_temp_dir() : dir;
}
#endif

void remove_tree(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is called first so that the file is closed even after a short write, and an error
    // that shows up only at the final flush counts as failure.
    return std::fclose(f) == 0 && ok;
}

bool write_text(const std::string& path, const std::string& text)
{
    return write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened gives the same empty vector as an empty file.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

#ifndef _WIN32
bool file_exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
#endif

void make_dirs(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}

bool make_hard_link(const std::string& existing, const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_hard_link(existing, path, ec);
    return !ec;
}

#ifndef _WIN32
static std::string drain(int fd)
{
    std::string text;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(n));
    return text;
}

int start_command(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::string& out_path, const std::string& err_path,
                  const char* env_name, const std::string& env_value)
{
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Without err_path both streams share one descriptor and so one file offset; opening the
        // file twice would let them overwrite each other.
        int err = err_path.empty() ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips flushing the stdio buffers copied from the parent, which could otherwise be
        // written twice.
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The directory changes only after the files are open, so relative output paths are
        // resolved in the caller's directory.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        if (env_name)
            setenv(env_name, env_value.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execvp returns only on failure; the child then ends with 127, as a shell reports a
        // command not found.
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid > 0 ? int(pid) : -1;
}

// For example, exit(3) gives 3, and a child killed by SIGKILL (9) gives 137.
int exit_code_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

CommandResult run_command(const std::vector<std::string>& argv, const std::string& cwd,
                          bool merge_streams)
{
    CommandResult result{-1, "", ""};
    // Output goes to temporary files rather than pipes, so a chatty child
    // cannot block on a full pipe while we wait for it.
    std::string dir = make_temp_dir();
    if (dir.empty())
        return result;
    std::string out_path = dir + "/out", err_path = dir + "/err";
    int pid = start_command(argv, cwd, out_path, merge_streams ? "" : err_path);
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exit_code = exit_code_of(status);
        int fd = open(out_path.c_str(), O_RDONLY);
        if (fd >= 0) { result.out = drain(fd); close(fd); }
        // With merged streams this file was never made, so open fails and err stays empty.
        fd = open(err_path.c_str(), O_RDONLY);
        if (fd >= 0) { result.err = drain(fd); close(fd); }
    }
    remove_tree(dir);
    return result;
}

bool have_program(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string all(path);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::string candidate = all.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

ModesBind::ModesBind()
{
    if (geteuid() != 0)
        return;
    // Version 3 splits each capability set over two 32-bit words; both dropped bits lie in the
    // first. Pid 0 means the calling thread, so the object must be destroyed on the thread that
    // made it.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    saved[0] = data[0].effective;
    saved[1] = data[1].effective;
    // Only the effective set is cut; the permitted set keeps both bits, without which the
    // destructor could not raise them again.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped = syscall(SYS_capset, &header, data) == 0;
}

ModesBind::~ModesBind()
{
    if (!dropped)
        return;
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    data[0].effective = saved[0];
    data[1].effective = saved[1];
    syscall(SYS_capset, &header, data);
}

// Lowering the effective set as ModesBind does would not last here, since root regains
// capabilities on exec, up to the bounding set.
std::vector<std::string> bound_by_modes(const std::vector<std::string>& argv)
{
    std::vector<std::string> bound = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
    bound.insert(bound.end(), argv.begin(), argv.end());
    return bound;
}
#endif

#include "jobs/worker.h"
#include "memory/arena.h"

static const RunContext TEST_ZERO_RUN = {};

WorkerState* test_worker()
{
    static WorkerState worker;
    static bool done = false;
    if (!done) {
        if (!worker_init(&worker, &TEST_ZERO_RUN))
            std::abort();
        done = true;
    }
    return &worker;
}

void test_worker_run(const RunContext* run)
{
    // Only the pointer is stored, so the caller's context must outlive its use; pass null before
    // it goes away.
    test_worker()->run = run ? run : &TEST_ZERO_RUN;
}

StageArena* test_arena() { return &test_worker()->arena; }

void test_arena_init()
{
    StageArena* arena = test_arena();
    arena_reset(arena);
    arena->current = ArenaEnd::Kept;
}
