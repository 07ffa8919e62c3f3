// The end-to-end harness: runs the built korvantile as a user would and
// captures its exit code and both output streams. The same cases run
// against every build: KORVANTILE_EXE names the binary (default: the one
// this tree built), KORVANTILE_RUNNER a program to start it with (e.g.
// wine64), and KORVANTILE_PATH_STYLE=windows makes tool_path/tool_join
// speak the Windows build's paths (Wine maps / to Z:\).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ToolRun {
    int exit_code;
    std::string out;
    std::string err;
};

// With `merge_streams`, `out` holds both streams as one file would.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd = "",
                 bool merge_streams = false);

// A run stopped at a known moment, so a case can change the tree there
// (POSIX only: the tool stops itself with SIGSTOP at the point named by
// its test-only KORVANTILE_TEST_PAUSE). Standard input is closed.
struct PausedRun {
    int pid = -1;
    std::string scratch;   // holds the captured streams
};

// Starts the tool (through `prefix`, a command that ends by executing its
// arguments, when given) and waits until it stops at `point`; false (and
// the process killed) when it ends or does not stop within 30 seconds.
bool start_paused(PausedRun* run, const std::vector<std::string>& args, const std::string& point,
                  const std::vector<std::string>& prefix = {});
// Sends `signo` (0: none) and lets the tool go on.
void resume_paused(PausedRun* run, int signo = 0);
// Waits for the tool to end (killed after 30 seconds); exit code as
// run_tool gives it, 128 + n when a signal ended it. With
// `continue_stops`, a tool that stops again (several workers reaching the
// point) is continued each time, and `stops` (when given) counts them.
ToolRun finish_paused(PausedRun* run, bool continue_stops = false, int* stops = nullptr);

// Runs the tool with one pseudo-terminal, `columns` wide, as its standard
// input, output and error, as in an interactive shell; each pair of `env`
// is set in its environment (a null value unsets the name). `out` holds
// every byte the terminal received, `err` stays empty. POSIX only; exit
// code -1 when the run could not be started or took over 60 seconds.
// Call terminal_unavailable first: a root without /dev/pts has none.
ToolRun run_tool_on_terminal(const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, const char*>>& env,
                             int columns = 120);

// Why no pseudo-terminal can be opened here (empty when one can).
std::string terminal_unavailable();

// The tool's binary (KORVANTILE_EXE, or the one built beside the tests),
// for a command line of a test's own making; no runner.
std::string tool_exe();
// True when KORVANTILE_RUNNER starts the tool (the Windows build under
// Wine): hooks of the host (limits, tracers, signals) do not reach it.
bool runs_under_a_runner();

// The Windows build under Wine: paths are Z:\..., joined with '\\'.
bool tool_is_windows();
// How the tool names (and prints) a host path.
std::string tool_path(const std::string& host_path);
// a + the tool's separator + b, for building expected output lines.
std::string tool_join(const std::string& a, const std::string& b);

// The summary block the tool prints last, up to and excluding the duration.
std::string summary_text(int bad_jpeg, int bad_resolution, int bad_formats, int errors);
// The summary with its duration line cut off; empty when there is no summary
// or the duration line is malformed.
std::string strip_duration(const std::string& out);
// The settings echo for the given resolved directories and options.
std::string echo_text(const std::string& input, const std::string& output, bool read_only = false,
                      const std::string& filter = "Lanczos4", const std::string& round = "Up",
                      int quality = 100);
