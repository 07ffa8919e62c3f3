/*
 * Starts the tool under test as a child process, turns what it did into a ToolRun, and builds the
 * text that the cases compare with its output. Environment variables choose the binary, the runner
 * and the path style, and are looked up again on each call. A plain run goes through run_command.
 * A paused run goes through start_paused, resume_paused and finish_paused in that order, with the
 * child's pid and a scratch directory carried in the PausedRun. A terminal run forks its own child
 * on a pseudo-terminal and reads it until the terminal closes.
 */
#include "e2e/harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/support.h"

static std::string env_or(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    // A variable set to the empty string counts as unset, so the fallback applies to both.
    return (v && *v) ? std::string(v) : fallback;
}

bool tool_is_windows()
{
    return env_or("KORVANTILE_PATH_STYLE", "") == "windows";
}

// The Windows build writes its console streams in text mode, as every
// Windows console program does: each "\n" leaves it as "\r\n". The cases
// compare the text, so the pairs are folded back.
static std::string from_text_mode(const std::string& text)
{
    std::string folded;
    folded.reserve(text.size());
    // Only a "\r" directly before "\n" is dropped: "a\r\r\n" becomes "a\r\n", and a lone "\r",
    // even as the last character, stays.
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            folded += text[i];
    return folded;
}

std::string tool_exe()
{
    return env_or("KORVANTILE_EXE", KORVANTILE_DEFAULT_EXE);
}

// The command line that starts the tool with `args`: the runner, if any,
// then the binary.
static std::vector<std::string> tool_argv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv;
    std::string runner = env_or("KORVANTILE_RUNNER", "");
    // The whole value becomes one argument, with no splitting at spaces, so it can name a program
    // but not carry options for it.
    if (!runner.empty())
        argv.push_back(runner);
    argv.push_back(tool_exe());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd, bool merge_streams)
{
    std::vector<std::string> argv = tool_argv(args);
    CommandResult r = run_command(argv, cwd, merge_streams);
    if (tool_is_windows())
        return ToolRun{r.exit_code, from_text_mode(r.out), from_text_mode(r.err)};
    return ToolRun{r.exit_code, r.out, r.err};
}

std::string tool_path(const std::string& host_path)
{
    if (!tool_is_windows())
        return host_path;
    std::string p = host_path;
    for (char& c : p)
        if (c == '/')
            c = '\\';
    // Only an absolute path gets the drive: "/tmp/a" becomes "Z:\tmp\a", while "sub/a" becomes
    // "sub\a".
    if (!p.empty() && p[0] == '\\')
        p = "Z:" + p;
    return p;
}

std::string tool_join(const std::string& a, const std::string& b)
{
    return a + (tool_is_windows() ? "\\" : "/") + b;
}

std::string summary_text(int bad_jpeg, int bad_resolution, int bad_formats, int errors)
{
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "\nBad JPEG files   : %3d\nBad resolution   : %3d\nBad image formats: %3d\n"
                  "Processing errors: %3d\n\n",
                  bad_jpeg, bad_resolution, bad_formats, errors);
    return buf;
}

std::string strip_duration(const std::string& out)
{
    // The last line must be "Duration: <digits>.<three digits> seconds\n".
    static const std::string tail = " seconds\n";
    size_t start = out.rfind("Duration: ");
    if (start == std::string::npos || out.size() < tail.size() ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
        return std::string();
    // The 10 is the length of "Duration: ". For "Duration: 1.234 seconds\n" this leaves "1.234".
    std::string number = out.substr(start + 10, out.size() - tail.size() - start - 10);
    size_t dot = number.find('.');
    // The dot and three digits make 4 characters: "1.234" has size 5 and its dot at 1, and 5 - 1 =
    // 4. A dot at 0 means there are no whole seconds, which is refused too.
    if (dot == std::string::npos || dot == 0 || number.size() - dot != 4)
        return std::string();
    for (size_t i = 0; i < number.size(); i++)
        if (i != dot && (number[i] < '0' || number[i] > '9'))
            return std::string();
    return out.substr(0, start);
}

std::string echo_text(const std::string& input, const std::string& output, bool read_only,
                      const std::string& filter, const std::string& round, int quality)
{
    return "Input directory : " + input + "\n" +
           "Output directory: " + output + "\n" +
           "Read-only mode  : " + (read_only ? "ON" : "OFF") + "\n" +
           "Image filter    : " + filter + "\n" +
           "Rounding mode   : " + round + "\n" +
           "JPEG quality    : " + std::to_string(quality) + "\n";
}

#ifndef _WIN32
static std::string slurp(const std::string& path)
{
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Waits for a state change of the child: stopped (when `stopped` is asked
// for) or ended. -1 on a timeout.
static int wait_child(int pid, bool stopped, int* status)
{
    // 3000 polls with 10 ms between them give the child about 30 seconds.
    for (int i = 0; i < 3000; i++) {
        // Without WUNTRACED a stopped child is not reported, so a caller that did not ask for
        // stops runs into the timeout instead.
        int r = waitpid(pid, status, WNOHANG | (stopped ? WUNTRACED : 0));
        if (r == pid)
            return r;
        if (r < 0)
            return -1;
        usleep(10000);
    }
    return -1;
}

bool start_paused(PausedRun* run, const std::vector<std::string>& args, const std::string& point,
                  const std::vector<std::string>& prefix)
{
    run->scratch = make_temp_dir();
    std::string exe = env_or("KORVANTILE_EXE", KORVANTILE_DEFAULT_EXE);
    std::string out_path = run->scratch + "/out", err_path = run->scratch + "/err";
    std::vector<std::string> argv = prefix;
    argv.push_back(exe);
    argv.insert(argv.end(), args.begin(), args.end());
    // The pid returned here is the one waited for, stopped and signalled later, which is why a
    // prefix has to execute its arguments in its own process rather than start a child.
    int pid = start_command(argv, "", out_path, err_path, "KORVANTILE_TEST_PAUSE", point);
    run->pid = pid;
    int status = 0;
    if (pid > 0 && wait_child(pid, true, &status) == pid && WIFSTOPPED(status))
        return true;
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    run->pid = -1;
    return false;
}

void resume_paused(PausedRun* run, int signo)
{
    if (run->pid <= 0)
        return;
    // Sent while the tool is still stopped, a signal it can catch stays pending until the SIGCONT
    // below, so it arrives right at the pause point.
    if (signo)
        kill(run->pid, signo);
    kill(run->pid, SIGCONT);
}

ToolRun finish_paused(PausedRun* run, bool continue_stops, int* stops)
{
    ToolRun r{-1, "", ""};
    int status = 0;
    if (stops)
        *stops = 0;
    if (run->pid > 0) {
        // Each wait has its own 30 seconds, so a run that stops several times may take longer in
        // total.
        int got = wait_child(run->pid, continue_stops, &status);
        while (continue_stops && got == run->pid && WIFSTOPPED(status)) {
            if (stops)
                ++*stops;
            kill(run->pid, SIGCONT);
            got = wait_child(run->pid, true, &status);
        }
        if (got != run->pid) {
            kill(run->pid, SIGKILL);
            // Collects the killed child, so that no zombie is left and nothing writes to the
            // captured files any more. The exit code stays -1.
            waitpid(run->pid, &status, 0);
        } else {
            r.exit_code = exit_code_of(status);
        }
    }
    run->pid = -1;
    // The streams are read only after the child has ended, and before the scratch directory that
    // holds them is removed.
    r.out = slurp(run->scratch + "/out");
    r.err = slurp(run->scratch + "/err");
    remove_tree(run->scratch);
    return r;
}

std::string terminal_unavailable()
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return std::string("openpty: ") + std::strerror(errno);
    close(master);
    close(slave);
    return "";
}

ToolRun run_tool_on_terminal(const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, const char*>>& env,
                             int columns)
{
    ToolRun r{-1, "", ""};
    std::vector<std::string> argv = tool_argv(args);
    struct winsize size = {};
    size.ws_row = 40;
    size.ws_col = (unsigned short)columns;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        for (const auto& e : env) {
            if (e.second)
                setenv(e.first.c_str(), e.second, 1);
            else
                unsetenv(e.first.c_str());
        }
        // execvp wants a null-terminated array of pointers. They point into the strings of argv,
        // which stay alive until the exec replaces the process.
        std::vector<char*> a;
        for (const std::string& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        // Reached only when the exec fails. _exit skips the exit handlers and stream buffers
        // copied from the test process, and 127 is the shell's code for a command not found.
        _exit(127);
    }
    if (pid < 0)
        return r;
    // Read until the last holder of the terminal closes it (EIO on Linux).
    bool timed_out = false;
    char chunk[4096];
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        // The 60 seconds limit one wait for output and start again after each chunk.
        int ready = poll(&p, 1, 60000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timed_out = true;
            break;
        }
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        r.out.append(chunk, size_t(n));
    }
    // Without the kill, the blocking waitpid below could wait forever for a tool that hangs.
    if (timed_out)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Closed only once the child has been collected, because closing the master hangs up the
    // terminal for whatever still runs on it.
    close(master);
    r.exit_code = timed_out ? -1 : exit_code_of(status);
    return r;
}
#endif

bool runs_under_a_runner()
{
    const char* runner = std::getenv("KORVANTILE_RUNNER");
    // An empty value counts as no runner, matching how tool_argv decides.
    return runner && *runner;
}
