// Nothing is lost: a signal ends the run with the original in place and no
// temporary file left; a killed run's leftovers are removed by the next
// run, never a running one's; an in-place repair keeps who owns the file,
// its mode and its user attributes. POSIX only, but for the clean-up of a
// separate output tree: the pause hook, signals, owners and extended
// attributes are POSIX things.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/listing.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class NothingLost : public TempTree {
protected:
    void SetUp() override
    {
        if (tool_is_windows())
            GTEST_SKIP() << "signals, owners and the pause hook are POSIX";
        TempTree::SetUp();
    }
};

std::string temporaries(const std::string& dir)
{
    return run_command({"find", dir, "-name", ".korvantile-????????"}).out;
}

std::string resize_line(const std::string& path)
{
    return "Processing " + path + "... 30x20 -> 32x32\n";
}

std::string read_text(const std::string& path)
{
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The attribute that marks a named temporary file as the tool's own.
constexpr char TEMP_MARK[] = "user.korvantile.temporary";

// A file as a killed run leaves it: of the tool's naming, marked, old.
void make_leftover(const std::string& path, bool marked)
{
    ASSERT_TRUE(write_text(path, "left by a killed run"));
    if (marked && !tool_is_windows()) {
        ASSERT_EQ(setxattr(path.c_str(), TEMP_MARK, "1", 1, 0), 0);
    }
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(path.c_str(), old), 0);
}

// Each record of a run's JSON report as "<path> <outcome> <error>", one a
// line, read by Python's json parser.
std::string report_outcomes(const std::string& report)
{
    return run_command({"python3", "-c",
                        "import json, sys\n"
                        "for r in json.load(open(sys.argv[1]))['items']:\n"
                        "    print(r['path'], r['outcome'], r['error'])\n",
                        report})
        .out;
}

// How the POSIX build makes its temporary files, forced for a test: ""
// (an unnamed file until complete, where the file system has them),
// "named" (a named file marked with the attribute) or "unmarked" (a named
// file known by name, lock and age only, as without attributes).
void force_temporaries(const char* how)
{
    if (*how)
        setenv("KORVANTILE_TEST_TEMPORARY", how, 1);
    else
        unsetenv("KORVANTILE_TEST_TEMPORARY");
}

TEST_F(NothingLost, SignalEndsTheRunCleanly)
{
    struct Case { int signo; int status; const char* temporaries; };
    for (const Case& c : {Case{SIGINT, 130, ""}, Case{SIGTERM, 143, ""}, Case{SIGHUP, 129, ""},
                          Case{SIGINT, 130, "named"}, Case{SIGTERM, 143, "named"},
                          Case{SIGHUP, 129, "named"}}) {
        SCOPED_TRACE(std::to_string(c.signo) + " " + c.temporaries);
        force_temporaries(c.temporaries);
        std::string path = in + "/a.tga";
        std::vector<uint8_t> original = tga_bytes(noise_pixels(30, 20, 1), 24);
        ASSERT_TRUE(write_file(path, original));
        PausedRun run;
        // Stopped with the new file complete beside the original (named or
        // not yet named).
        ASSERT_TRUE(start_paused(&run, {"--indir=" + in}, "rename"));
        force_temporaries("");
        if (*c.temporaries) {
            EXPECT_NE(temporaries(in), "");
        }
        resume_paused(&run, c.signo);
        ToolRun r = finish_paused(&run);
        EXPECT_EQ(r.exit_code, c.status);
        // One line says by what and how far (the file was examined; its
        // write was stopped and it keeps its old contents); what was
        // printed stands, and there is no summary.
        const char* name = c.signo == SIGINT ? "SIGINT" : c.signo == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ(r.err, std::string("Stopped by ") + name + ": 1 of 1 files examined.\n");
        EXPECT_EQ(r.out, echo_text(in, in) + resize_line(path));
        EXPECT_EQ(read_file(path), original);
        EXPECT_EQ(temporaries(dir), "");
    }
}

TEST_F(NothingLost, StaleTemporaryIsRemovedARunningOneIsNot)
{
    ASSERT_TRUE(write_text(in + "/.korvantile-notmine", "not of the tool's naming"));
    ASSERT_TRUE(write_text(in + "/keep.txt", "x"));
    std::string path = in + "/a.tga";
    ASSERT_TRUE(write_file(path, tga_bytes(noise_pixels(30, 20, 2), 24)));

    // A first run stops with its (named, marked) temporary file in flight...
    PausedRun first;
    force_temporaries("named");
    ASSERT_TRUE(start_paused(&first, {"--indir=" + in}, "rename"));
    force_temporaries("");
    std::string in_flight = temporaries(in);
    ASSERT_EQ(std::count(in_flight.begin(), in_flight.end(), '\n'), 1);
    // ...a killed run left one behind long ago...
    std::string stale = in + "/.korvantile-0badc0de";
    make_leftover(stale, true);
    usleep(20000);   // so the second run starts later than the first one's was made
    // ...and a second run goes over the same tree.
    ToolRun second = run_tool({"--indir=" + in});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.err, "");
    std::vector<std::string> lines = sorted_lines(findings_of(second.out, echo_text(in, in)));
    std::vector<std::string> expected = sorted_lines(
        "Removed a stale temporary file: " + stale + "\n" + resize_line(path) +
        "    Saved to " + path + "\n");
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(file_exists(stale));
    std::string left = temporaries(in);
    EXPECT_EQ(left, in_flight);   // the first run's
    EXPECT_TRUE(file_exists(in + "/.korvantile-notmine"));

    // The first run finds its source changed by the second and keeps it.
    resume_paused(&first);
    ToolRun r = finish_paused(&first);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Not written, the file changed while it was processed: " + path + "\n");
    EXPECT_EQ(temporaries(dir), "");
    EXPECT_EQ(parse_tga(read_file(path)).pixels.width, 32);
}

// Both builds: a separate output tree is cleaned where the walk mirrors
// it; a read-only run removes nothing.
TEST(StaleTemporaries, OutputTreeIsCleanedReadOnlyRunsLeaveThem)
{
    struct Case { bool read_only; bool removed; };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.read_only);
        std::string dir = make_temp_dir();
        std::string in = dir + "/in", out = dir + "/out";
        make_dirs(in + "/sub");
        make_dirs(out + "/sub");
        std::string stale = out + "/sub/.korvantile-0badc0de";
        make_leftover(stale, true);
        std::vector<std::string> args = {"--indir=" + tool_path(in), "--outdir=" + tool_path(out)};
        if (c.read_only)
            args.push_back("--readonly");
        ToolRun r = run_tool(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        std::string line = c.removed ? "Removed a stale temporary file: " +
                                           tool_join(tool_join(tool_path(out), "sub"),
                                                     ".korvantile-0badc0de") + "\n"
                                     : "";
        EXPECT_EQ(findings_of(r.out, echo_text(tool_path(in), tool_path(out), c.read_only)), line);
        EXPECT_EQ(file_exists(stale), !c.removed);
        remove_tree(dir);
    }
}

// A file of the tool's naming that the tool cannot prove its own is the
// user's: never removed under the input root of a mirrored run (which
// changes nothing there), nor unmarked in place (POSIX: the Windows build
// knows its leftovers by name, lock and age only).
TEST(StaleTemporaries, WhatIsNotProvablyOursStays)
{
    struct Case { const char* name; bool mirrored; bool marked; };
    for (const Case& c : {Case{"mirrored, unmarked", true, false},
                          Case{"mirrored, marked", true, true},
                          Case{"in place, unmarked", false, false}}) {
        SCOPED_TRACE(c.name);
        if (!c.mirrored && tool_is_windows())
            continue;
        std::string dir = make_temp_dir();
        std::string in = dir + "/in", out = dir + "/out";
        make_dirs(in + "/sub");
        std::string notes = in + "/sub/.korvantile-0000abcd";
        make_leftover(notes, c.marked);
        std::vector<uint8_t> before = read_file(notes);
        std::vector<std::string> args = {"--indir=" + tool_path(in)};
        if (c.mirrored)
            args.push_back("--outdir=" + tool_path(out));
        ToolRun r = run_tool(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(findings_of(r.out, echo_text(tool_path(in), tool_path(c.mirrored ? out : in))),
                  "");
        EXPECT_EQ(read_file(notes), before);
        remove_tree(dir);
    }
}

// A stop does not wait for the item in flight to end: the streamed stages
// check it between bands, our TGA reader between rows, the read of a file
// above 64 MiB between reads, so after the signal at most the piece under
// way is done. The tool pauses before each check (the test pause points);
// a signal sent at one pause must end the run with no further pause (a
// piece done after the signal would pause again before the next), the
// file as it was, nothing left and the item recorded as interrupted.
TEST_F(NothingLost, AStopEndsTheItemInFlightWithinABand)
{
    struct Case {
        const char* what;
        const char* point;
        int32_t width, height;
        std::string printed;   // the item's line, printed once it is decoded
    };
    const Case cases[] = {
        {"the streamed stages", "band", 1000, 1000, "... 1000x1000 -> 1024x1024\n"},
        {"the TGA reader", "loading", 500, 400, ""},
        {"the read of a big file", "loading", 4100, 4100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(in);
        std::vector<uint8_t> source = tga_bytes(noise_pixels(c.width, c.height, 9), 32);
        std::string path = put("big.tga", source);
        std::string report = dir + "/report.json";
        setenv("KORVANTILE_JOBS", "1", 1);
        PausedRun run;
        bool paused = start_paused(&run, {"--indir=" + in, "--report=" + report}, c.point);
        unsetenv("KORVANTILE_JOBS");
        ASSERT_TRUE(paused);
        resume_paused(&run, SIGINT);
        int stops = 0;
        ToolRun r = finish_paused(&run, true, &stops);
        EXPECT_EQ(stops, 0) << "bands started after the signal";
        EXPECT_EQ(r.exit_code, 130);
        // The item in flight was cut short: it does not count as examined.
        EXPECT_EQ(r.err, "Stopped by SIGINT: 0 of 1 files examined.\n");
        EXPECT_EQ(r.out, echo_text(in, in) + (c.printed.empty() ? "" : "Processing " + path + c.printed));
        EXPECT_EQ(read_file(path), source);
        EXPECT_EQ(temporaries(dir), "");
        EXPECT_EQ(report_outcomes(report), "big.tga interrupted None\n");
    }
}

// SIGKILL with the new file complete: an unnamed temporary file goes with
// the process; a named one is marked and the next run removes it.
TEST_F(NothingLost, AKilledRunLeavesNothingOrWhatTheNextRunRemoves)
{
    for (const char* how : {"", "named", "unmarked"}) {
        SCOPED_TRACE(how);
        std::string path = in + "/a.tga";
        std::vector<uint8_t> original = tga_bytes(noise_pixels(30, 20, 4), 24);
        ASSERT_TRUE(write_file(path, original));
        force_temporaries(how);
        PausedRun run;
        ASSERT_TRUE(start_paused(&run, {"--indir=" + in}, "rename"));
        resume_paused(&run, SIGKILL);
        EXPECT_EQ(finish_paused(&run).exit_code, 128 + SIGKILL);
        EXPECT_EQ(read_file(path), original);
        std::string left = temporaries(in);
        EXPECT_EQ(left == "", *how == '\0') << left;

        usleep(20000);
        ToolRun next = run_tool({"--indir=" + in});
        force_temporaries("");
        EXPECT_EQ(next.err, "");
        std::string removed = left.empty() ? "" : "Removed a stale temporary file: " + left;
        EXPECT_EQ(sorted_lines(findings_of(next.out, echo_text(in, in))),
                  sorted_lines(removed + resize_line(path) + "    Saved to " + path + "\n"));
        EXPECT_EQ(temporaries(dir), "");
        // The mark belongs to the temporary name, not to the repaired file.
        EXPECT_LT(getxattr(path.c_str(), TEMP_MARK, nullptr, 0), 0);
        EXPECT_EQ(errno, ENODATA);
    }
}

// A writer killed between creating its named file and locking it leaves
// it empty and without permission bits. A later run removes such a file
// once it is a minute older than the run and no one holds it, also where
// its mode keeps the run from opening it as it is (root without its
// override of the modes); one that is held, not empty, has bits or is
// younger stays, and a held one keeps its mode.
TEST_F(NothingLost, AnEmptyLeftoverWithoutBitsIsRemovedOnceOld)
{
    struct Case {
        const char* what;
        mode_t mode;
        bool empty, old, held, removed;
    };
    const Case cases[] = {
        {"left by the kill", 0, true, true, false, true},
        {"just left by the kill", 0, true, false, false, false},
        {"held", 0, true, true, true, false},
        {"not empty", 0, false, true, false, false},
        {"with bits, unmarked", 0600, true, true, false, false},
    };
    for (bool bounded : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (bounded ? ", by the modes" : ""));
            remove_tree(in);
            std::string path = put("a.tga", tga_bytes(noise_pixels(30, 20, 8), 24));
            force_temporaries("named");
            PausedRun killed;
            ASSERT_TRUE(start_paused(&killed, {"--indir=" + in}, "created"));
            force_temporaries("");
            resume_paused(&killed, SIGKILL);
            EXPECT_EQ(finish_paused(&killed).exit_code, 128 + SIGKILL);
            std::string left = temporaries(in);
            ASSERT_EQ(std::count(left.begin(), left.end(), '\n'), 1) << left;
            left.pop_back();
            struct stat st;
            ASSERT_EQ(stat(left.c_str(), &st), 0);
            ASSERT_EQ(st.st_mode & 07777, 0u);
            ASSERT_EQ(st.st_size, 0);
            if (!c.empty) {
                ASSERT_EQ(chmod(left.c_str(), 0600), 0);
                ASSERT_TRUE(write_text(left, "x"));
            }
            ASSERT_EQ(chmod(left.c_str(), c.mode), 0);
            if (c.old) {
                struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
                ASSERT_EQ(utimes(left.c_str(), old), 0);
            }
            int holder = -1;
            if (c.held) {
                holder = open(left.c_str(), O_RDONLY);
                ASSERT_GE(holder, 0);
                ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
            }
            std::vector<std::string> argv = {tool_exe(), "--indir=" + in};
            CommandResult next = run_command(bounded ? bound_by_modes(argv) : argv);
            if (holder >= 0)
                close(holder);
            EXPECT_EQ(next.exit_code, 0);
            EXPECT_EQ(next.err, "");
            std::string removed = c.removed ? "Removed a stale temporary file: " + left + "\n" : "";
            EXPECT_EQ(sorted_lines(findings_of(next.out, echo_text(in, in))),
                      sorted_lines(removed + resize_line(path) + "    Saved to " + path + "\n"));
            EXPECT_EQ(file_exists(left), !c.removed);
            if (!c.removed) {
                ASSERT_EQ(stat(left.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, c.mode);
            }
        }
    }
}

// A second run over a directory while the first one's temporary file has
// just been made (not yet locked or marked): the second leaves it alone
// and the first saves its file.
TEST_F(NothingLost, ARunningWritersTemporaryIsNeverRemoved)
{
    for (const char* how : {"", "named", "unmarked"}) {
        SCOPED_TRACE(how);
        remove_tree(out);
        std::string path = in + "/a.tga";
        ASSERT_TRUE(write_file(path, tga_bytes(noise_pixels(30, 20, 5), 24)));
        force_temporaries(how);
        PausedRun first;
        ASSERT_TRUE(start_paused(&first, {"--indir=" + in, "--outdir=" + out}, "created"));
        usleep(20000);   // the second run starts later than the file was made
        ToolRun second = run_tool({"--indir=" + out});
        force_temporaries("");
        EXPECT_EQ(second.err, "");
        EXPECT_EQ(findings_of(second.out, echo_text(out, out)), "");
        resume_paused(&first);
        ToolRun r = finish_paused(&first);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(findings_of(r.out, echo_text(in, out)),
                  resize_line(path) + "    Saved to " + out + "/a.tga\n");
        EXPECT_EQ(parse_tga(read_file(out + "/a.tga")).pixels.width, 32);
        EXPECT_EQ(temporaries(dir), "");
    }
}

// A temporary file that cannot be removed is never silent: one line names
// it and says why, it counts as a processing error and its record says so.
// strace makes every removal fail. After the exchange of an in-place
// repair that file is the user's old version, which stays whole (the
// repaired file is in place); after a failed rename it is the new bytes
// (the original is untouched). A later run leaves the old version alone:
// it is the user's file, not one of the tool's.
TEST_F(NothingLost, ATemporaryFileThatCannotBeRemovedIsNamed)
{
    if (!have_program("strace"))
        GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* what;
        const char* inject;
        bool written;
        const char* stays;
    };
    const Case cases[] = {
        {"removal after the exchange", "inject=unlinkat:error=EIO", true, "the old version stays"},
        {"removal after a failed rename", "inject=unlinkat,renameat2:error=EIO", false,
         "the temporary file stays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(in);
        std::vector<uint8_t> original = tga_bytes(noise_pixels(30, 20, 7), 24);
        std::string path = put("a.tga", original);
        std::string report = dir + "/report.json";
        CommandResult r = run_command({"strace", "-f", "-qq", "-o", "/dev/null", "-e", c.inject,
                                       "-E", "ASAN_OPTIONS=detect_leaks=0", tool_exe(),
                                       "--indir=" + in, "--report=" + report});
        if (r.exit_code != 0 && r.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "strace may not trace here: " << r.err;
        EXPECT_EQ(r.exit_code, 0);
        std::string left = temporaries(in);
        ASSERT_EQ(std::count(left.begin(), left.end(), '\n'), 1) << left;
        left.pop_back();
        std::string stays = std::string(c.stays) + ": " + left + " (Input/output error)";
        std::string failed = c.written ? "" : "Not written, the rename failed: " + path + " (Input/output error)\n";
        EXPECT_EQ(r.err, failed + "Not removed, " + stays + "\n");
        EXPECT_EQ(findings_of(r.out, echo_text(in, in)),
                  resize_line(path) + (c.written ? "    Saved to " + path + "\n" : ""));
        EXPECT_NE(r.out.find("Processing errors:   1\n"), std::string::npos) << r.out;
        std::string error = c.written ? stays : "the rename failed: Input/output error; " + stays;
        EXPECT_EQ(report_outcomes(report),
                  std::string("a.tga ") + (c.written ? "written " : "failed ") + error + "\n");
        if (c.written) {
            EXPECT_EQ(read_file(left), original);
            EXPECT_EQ(parse_tga(read_file(path)).pixels.width, 32);
        } else {
            EXPECT_EQ(read_file(path), original);
            EXPECT_EQ(parse_tga(read_file(left)).pixels.width, 32);
        }
        // The old version is the user's, never taken for a leftover of ours.
        usleep(20000);
        ToolRun next = run_tool({"--indir=" + in});
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(temporaries(in) != "", c.written) << next.out;
    }
}

// Every file's data reach the disk before its rename, a new one's in a
// separate output tree too, and each directory written to is flushed once
// by its writer (one here): the run's fsync calls, as strace sees them.
TEST_F(NothingLost, EveryNewFileIsFlushedAndEachDirectoryOnce)
{
    if (!have_program("strace"))
        GTEST_SKIP() << "strace is not installed";
    struct Case { const char* name; bool mirrored; };
    for (const Case& c : {Case{"mirrored", true}, Case{"in place", false}}) {
        SCOPED_TRACE(c.name);
        remove_tree(in);
        remove_tree(out);
        for (const char* rel : {"a.tga", "b.tga", "sub/c.tga"})
            ASSERT_TRUE(write_file(place(rel), tga_bytes(noise_pixels(30, 20, 6), 24)));
        std::string log = dir + "/fsync.log";
        const char* exe = std::getenv("KORVANTILE_EXE");
        // LeakSanitizer cannot run under a tracer; a sanitizer build goes without it.
        std::vector<std::string> argv = {"strace", "-f", "-y", "-qq", "-e", "trace=fsync,fdatasync",
                                         "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", log,
                                         exe && *exe ? exe : KORVANTILE_DEFAULT_EXE,
                                         "--indir=" + in};
        if (c.mirrored)
            argv.push_back("--outdir=" + out);
        const char* jobs = std::getenv("KORVANTILE_JOBS");
        std::string kept = jobs ? jobs : "";
        setenv("KORVANTILE_JOBS", "1", 1);
        CommandResult r = run_command(argv);
        if (jobs)
            setenv("KORVANTILE_JOBS", kept.c_str(), 1);
        else
            unsetenv("KORVANTILE_JOBS");
        if (r.exit_code != 0 && r.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "strace may not trace here: " << r.err;
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string written = c.mirrored ? out : in;
        int files = 0;
        std::vector<std::string> directories;
        for (const std::string& line : sorted_lines(read_text(log))) {
            size_t open = line.find('<'), close = line.find('>');
            if (line.find("fsync(") == std::string::npos || open == std::string::npos ||
                close == std::string::npos || line.find("= 0") == std::string::npos)
                continue;
            // A temporary file's name is gone by now (renamed, or never given).
            std::string target = line.substr(open + 1, close - open - 1);
            struct stat st;
            if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                directories.push_back(target);
            else
                files++;
        }
        EXPECT_EQ(files, 3) << read_text(log);
        std::sort(directories.begin(), directories.end());
        EXPECT_EQ(directories, std::vector<std::string>({written, written + "/sub"}))
            << read_text(log);
    }
}

// The tool under strace with KORVANTILE_JOBS=`jobs`; `trace` the strace
// options before the command. Sets `log` to what strace wrote.
ToolRun run_traced(const std::vector<std::string>& trace, const std::string& jobs,
                   const std::vector<std::string>& args, const std::string& log_path,
                   std::string* log)
{
    const char* exe = std::getenv("KORVANTILE_EXE");
    // LeakSanitizer cannot run under a tracer; a sanitizer build goes without it.
    std::vector<std::string> argv = {"strace", "-f", "-y", "-qq", "-o", log_path, "-E",
                                     "ASAN_OPTIONS=detect_leaks=0", "-E", "KORVANTILE_JOBS=" + jobs};
    argv.insert(argv.end(), trace.begin(), trace.end());
    argv.push_back(exe && *exe ? exe : KORVANTILE_DEFAULT_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = run_command(argv);
    *log = read_text(log_path);
    return ToolRun{r.exit_code, r.out, r.err};
}

// The number at the start of `text` (after `from`), or -1.
int number_after(const std::string& text, const std::string& from)
{
    size_t at = text.find(from);
    if (at == std::string::npos)
        return -1;
    at += from.size();
    int n = -1;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++)
        n = (n < 0 ? 0 : n * 10) + (text[at] - '0');
    return n;
}

// The flushes run on a thread of their own while the worker goes on, yet
// no file gets its name before its data are on the disk, and the summary
// comes after every flush: read from the system calls as strace sees them
// (an unnamed file is opened, flushed, then linked in from /proc/self/fd),
// at one job and at three, mirrored and in place.
TEST_F(NothingLost, EveryFileIsFlushedBeforeItsNameAndTheSummaryAfterAll)
{
    if (!have_program("strace"))
        GTEST_SKIP() << "strace is not installed";
    struct Case { const char* jobs; bool mirrored; };
    for (const Case& c : {Case{"1", true}, Case{"1", false}, Case{"3", true}, Case{"3", false}}) {
        SCOPED_TRACE(std::string(c.jobs) + (c.mirrored ? " mirrored" : " in place"));
        remove_tree(in);
        remove_tree(out);
        const char* rels[] = {"a.tga", "b.tga", "c.tga", "sub/d.tga", "sub/e.tga", "sub/f.tga"};
        for (int i = 0; i < 6; i++)
            ASSERT_TRUE(write_file(place(rels[i]), tga_bytes(noise_pixels(30 + i, 20, i), 24)));
        std::vector<std::string> args = {"--indir=" + in};
        if (c.mirrored)
            args.push_back("--outdir=" + out);
        std::string log;
        ToolRun r = run_traced({"-e", "trace=fsync,linkat,write"}, c.jobs, args,
                               dir + "/calls.log", &log);
        if (r.exit_code != 0 && r.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "strace may not trace here: " << r.err;
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::map<int, bool> flushed;      // by descriptor: its unnamed file is flushed
        std::map<std::string, int> waiting;   // by thread: the descriptor its fsync is on
        int named = 0, flushes = 0, flushes_before_summary = -1;
        auto ok = [](const std::string& line) {
            return line.size() > 3 && line.compare(line.size() - 3, 3, "= 0") == 0;
        };
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            std::string thread = line.substr(0, line.find(' '));
            // An unnamed file shows as "(deleted)" until it is linked in.
            if (line.find(" fsync(") != std::string::npos) {
                int fd = line.find("(deleted)") != std::string::npos
                             ? number_after(line, " fsync(") : -1;
                if (line.find("<unfinished") != std::string::npos)
                    waiting[thread] = fd;
                else if (ok(line) && fd >= 0)
                    flushed[fd] = true, flushes++;
            } else if (line.find("<... fsync resumed>") != std::string::npos) {
                if (ok(line) && waiting[thread] >= 0)
                    flushed[waiting[thread]] = true, flushes++;
            } else if (line.find(" linkat(") != std::string::npos &&
                       line.find("\"/proc/self/fd/") != std::string::npos) {
                int fd = number_after(line, "/proc/self/fd/");
                EXPECT_TRUE(flushed[fd]) << "named before its flush: " << line;
                flushed.erase(fd);   // its descriptor is another file's next
                named++;
            } else if (line.find(" write(1") != std::string::npos) {
                // The last write to standard output holds the summary.
                flushes_before_summary = flushes;
            }
        }
        EXPECT_EQ(flushes, 6) << log;
        EXPECT_EQ(named, 6) << log;
        EXPECT_EQ(flushes_before_summary, 6) << r.out;
        EXPECT_NE(r.out.find("Processing errors:   0\n"), std::string::npos) << r.out;
        FileTree written;
        read_tree(c.mirrored ? out : in, "", &written);
        EXPECT_EQ(written.size(), 6u);
        EXPECT_EQ(temporaries(dir), "");
    }
}

// A flush that fails (an I/O error strace injects into the first one) is
// reported for its file with the writer's own message, the file keeps its
// old contents and is counted; every other file is written.
TEST_F(NothingLost, AFailedFlushLeavesItsFileAsItWasAndIsReported)
{
    if (!have_program("strace"))
        GTEST_SKIP() << "strace is not installed";
    std::vector<std::vector<uint8_t>> originals;
    const char* rels[] = {"a.tga", "b.tga", "c.tga"};
    for (int i = 0; i < 3; i++) {
        originals.push_back(tga_bytes(noise_pixels(30, 20, 40 + i), 24));
        ASSERT_TRUE(write_file(place(rels[i]), originals.back()));
    }
    std::string log;
    ToolRun r = run_traced({"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1"}, "1",
                           {"--indir=" + in, "--report=" + dir + "/report.json"},
                           dir + "/calls.log", &log);
    if (r.exit_code != 0 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace may not trace here: " << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "stbi_write_tga failed\n");
    EXPECT_NE(r.out.find("Processing errors:   1\n"), std::string::npos) << r.out;
    int kept = 0;
    for (int i = 0; i < 3; i++) {
        std::string path = in + "/" + rels[i];
        bool saved = r.out.find("    Saved to " + path + "\n") != std::string::npos;
        // The file without its "Saved to" line is the one whose flush failed.
        if (saved) {
            EXPECT_NE(read_file(path), originals[i]) << path;
        } else {
            EXPECT_EQ(read_file(path), originals[i]) << path;
            kept++;
        }
    }
    EXPECT_EQ(kept, 1) << r.out;
    std::string report = read_text(dir + "/report.json");
    EXPECT_NE(report.find("\"error\": \"not written: Input/output error\""), std::string::npos)
        << report;
    EXPECT_EQ(temporaries(dir), "");
}

// A run stopped while files wait for their flushes and names names none
// of them but the one already past its last checks: the files that have
// their "Saved to" line are exactly those there, each with the bytes of an
// uninterrupted run, and nothing else is left. One job, so that several
// files are in flight behind the one stopped.
TEST_F(NothingLost, AnInterruptedRunNamesOnlyWhatItReported)
{
    const char* rels[] = {"a.tga", "b.tga", "c.tga", "d.tga", "e.tga"};
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(write_file(place(rels[i]), tga_bytes(noise_pixels(30, 20, 60 + i), 24)));
    std::string reference = dir + "/reference";
    setenv("KORVANTILE_JOBS", "1", 1);
    ASSERT_EQ(run_tool({"--indir=" + in, "--outdir=" + reference}).exit_code, 0);
    struct Case { const char* point; int names; };
    for (const Case& c : {Case{"rename", 0}, Case{"renaming", 1}}) {
        SCOPED_TRACE(c.point);
        remove_tree(out);
        PausedRun run;
        ASSERT_TRUE(start_paused(&run, {"--indir=" + in, "--outdir=" + out}, c.point));
        resume_paused(&run, SIGINT);
        // The files behind it stop at the same point on their way out.
        ToolRun r = finish_paused(&run, true);
        EXPECT_EQ(r.exit_code, 130) << r.err;
        // How many were examined before the stop reached the one job
        // varies; the line says it, of the five.
        const std::string head = "Stopped by SIGINT: ", tail = " of 5 files examined.\n";
        ASSERT_GT(r.err.size(), head.size() + tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
        int examined = std::atoi(r.err.c_str() + head.size());
        EXPECT_GE(examined, c.names) << r.err;
        EXPECT_LE(examined, 5) << r.err;
        int saved = 0;
        for (const char* rel : rels) {
            bool line = r.out.find("    Saved to " + out + "/" + rel + "\n") != std::string::npos;
            saved += line;
            struct stat st;
            bool there = stat((out + "/" + rel).c_str(), &st) == 0;
            EXPECT_EQ(there, line) << rel << "\n" << r.out;
            if (there) {
                EXPECT_EQ(read_file(out + "/" + rel), read_file(reference + "/" + rel)) << rel;
            }
        }
        EXPECT_EQ(saved, c.names) << r.out;
        EXPECT_EQ(temporaries(dir), "");
    }
    unsetenv("KORVANTILE_JOBS");
}

// The user.* attributes are copied however many the file has (the system
// lists at most 64 KiB of names); a file whose names the system cannot list
// is not replaced, and the line says why. On a memory file system, which
// takes that many.
TEST(Attributes, ManyAreKeptTooManyToListAreReported)
{
    if (tool_is_windows())
        GTEST_SKIP() << "extended attributes are POSIX";
    std::string dir = make_memory_temp_dir();
    std::string in = dir + "/in";
    make_dirs(in);
    std::string path = in + "/a.tga";
    struct Case { int count; bool copied; };
    for (const Case& c : {Case{400, true}, Case{1400, false}}) {
        SCOPED_TRACE(c.count);
        std::vector<uint8_t> original = tga_bytes(noise_pixels(30, 20, 7), 24);
        ASSERT_TRUE(write_file(path, original));
        std::vector<std::string> names;
        for (int i = 0; i < c.count; i++) {
            char name[64];
            std::snprintf(name, sizeof name, "user.note-%04d-%s", i,
                          "with-a-long-name-to-fill-the-list");
            if (setxattr(path.c_str(), name, name, std::strlen(name), 0) != 0) {
                remove_tree(dir);
                GTEST_SKIP() << "this file system does not keep so many attributes";
            }
            names.push_back(name);
        }
        ToolRun r = run_tool({"--indir=" + in});
        EXPECT_EQ(r.exit_code, 0);
        if (c.copied) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(parse_tga(read_file(path)).pixels.width, 32);
            for (const std::string& name : names) {
                char got[64] = {};
                ASSERT_EQ(getxattr(path.c_str(), name.c_str(), got, sizeof got),
                          ssize_t(name.size()));
                EXPECT_EQ(std::string(got), name);
            }
        } else {
            EXPECT_EQ(r.err, "Not written, the attributes could not be copied: " + path +
                                 " (Argument list too long)\n");
            EXPECT_EQ(strip_duration(r.out).substr(strip_duration(r.out).rfind("\nBad JPEG")),
                      summary_text(0, 1, 0, 1));
            EXPECT_EQ(read_file(path), original);
        }
        EXPECT_EQ(run_command({"find", dir, "-name", ".korvantile-????????"}).out, "");
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    remove_tree(dir);
}

TEST_F(NothingLost, InPlaceRepairKeepsOwnerModeAndUserAttributes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    std::string path = in + "/a.tga";
    ASSERT_TRUE(write_file(path, tga_bytes(noise_pixels(30, 20, 3), 24)));
    const char value[] = "kept";
    if (setxattr(path.c_str(), "user.note", value, sizeof value - 1, 0) != 0)
        GTEST_SKIP() << "this file system has no user attributes";
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    ToolRun r = run_tool({"--indir=" + in});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parse_tga(read_file(path)).pixels.width, 32);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    char got[16] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.note", got, sizeof got), ssize_t(sizeof value - 1));
    EXPECT_STREQ(got, value);
}

// A complete run leaves without freeing its memory, which is given back
// after it has ended: by the time its end is seen, its output (into pipes,
// where nothing is written before a flush) has every line, nothing else holds
// the pipes open, and the report and the files are complete. At one job and
// at four.
TEST_F(NothingLost, ACompleteRunHasEverythingOutWhenItsEndIsSeen)
{
    const char* names[] = {"t0", "t1", "t2", "t3", "t4", "t5"};
    for (int i = 0; i < 6; i++)
        put(std::string(names[i]) + ".tga", tga_bytes(noise_pixels(300, 200, i), 24));
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        remove_tree(out);
        std::string report = dir + "/report.json";
        std::string exe = tool_exe();
        std::vector<std::string> args = {exe, "--indir=" + in, "--outdir=" + out,
                                         "--report=" + report, std::string("--jobs=") + jobs};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out_pipe[2], err_pipe[2];
        ASSERT_EQ(pipe(out_pipe), 0);
        ASSERT_EQ(pipe(err_pipe), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
            close(out_pipe[0]);
            close(err_pipe[0]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out_pipe[1]);
        close(err_pipe[1]);
        // The output of six small files fits the pipe: the run never waits
        // for the reader, so it is read only once the run has ended.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // At the end of what is in the pipe there is its end, not a wait.
        std::string text[2];
        int ends[2] = {out_pipe[0], err_pipe[0]};
        for (int k = 0; k < 2; k++) {
            fcntl(ends[k], F_SETFL, O_NONBLOCK);
            char buf[4096];
            ssize_t got;
            while ((got = read(ends[k], buf, sizeof buf)) > 0)
                text[k].append(buf, size_t(got));
            EXPECT_EQ(got, 0) << "the pipe is still held open (" << std::strerror(errno) << ")";
            close(ends[k]);
        }
        EXPECT_EQ(text[1], "");
        EXPECT_NE(strip_duration(text[0]), "") << text[0];
        for (const char* name : names) {
            SCOPED_TRACE(name);
            std::string line = std::string("/") + name + ".tga... 300x200 -> 512x256\n";
            EXPECT_NE(text[0].find(line), std::string::npos);
            std::vector<uint8_t> written = read_file(out + "/" + name + ".tga");
            EXPECT_EQ(written.size(), size_t(18 + 512 * 256 * 3));
        }
        std::string json = read_text(report);
        EXPECT_TRUE(json.size() > 2 && json.compare(json.size() - 2, 2, "}\n") == 0) << json;
    }
}

}  // namespace
