// Test helpers shared by the unit and end-to-end suites: scratch
// directories, whole-file reads and writes, and running a command with its
// output captured.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// A fresh empty directory below $TMPDIR (or /tmp), removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);
// The same on a memory file system (/dev/shm) where there is one: a tree of
// tens of thousands of files is made and removed there in a fraction of the
// time a loaded disk takes.
std::string make_memory_temp_dir();

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool write_text(const std::string& path, const std::string& text);
std::vector<uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);
void make_dirs(const std::string& path);
// A second name for an existing file.
bool make_hard_link(const std::string& existing, const std::string& path);

struct CommandResult {
    int exit_code;        // -1 when the command could not be run
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments, in `cwd` when not empty, stdin closed.
// With `merge_streams` both streams go to one file, as with `> log 2>&1`,
// and `out` holds them both.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& cwd = "",
                          bool merge_streams = false);

#ifndef _WIN32
// Starts argv (looked up on PATH) with stdin from /dev/null, stdout into
// `out_path` and stderr into `err_path` (into stdout's file when empty), in
// `cwd` when not empty, with `env_name`=`env_value` added when `env_name`
// is set. The child's pid, or -1.
int start_command(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::string& out_path, const std::string& err_path,
                  const char* env_name = nullptr, const std::string& env_value = "");
// A wait status as a shell reports it: the exit code, or 128 + the signal.
int exit_code_of(int status);

// For its lifetime, the calling thread reads no further than file modes
// allow, as any user does: root's effective CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH are dropped, and given back at the end. Nothing
// changes for another user.
struct ModesBind {
    bool dropped = false;
    unsigned int saved[2] = {0, 0};
    ModesBind();
    ~ModesBind();
};

// argv prefixed so that the started program, even as root, reads no
// further than file modes allow (setpriv without the two capabilities in
// its bounding set).
std::vector<std::string> bound_by_modes(const std::vector<std::string>& argv);
#endif

// The lines of `text`, sorted (files of one directory come in the order
// the system lists them).
inline std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// True when a program is found on PATH.
bool have_program(const char* name);

struct StageArena;
struct WorkerState;

struct RunContext;

// The test process's one worker, its arena reserved with the first call
// and never released; tests reset what they use of it. Its run context is
// all zero (no setting given) until a test points it at its own.
WorkerState* test_worker();
// Points the test worker at `run` for the test; null: back to the zero one.
void test_worker_run(const RunContext* run);
StageArena* test_arena();
// Empties both ends of the test arena and makes the kept end current.
void test_arena_init();
