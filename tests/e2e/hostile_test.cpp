// Inputs and conditions an attacker or a tight machine brings: bytes that
// would fault the decoder, files that declare far more image than they
// hold, a memory budget smaller than the machine, a signal while items
// wait for memory, directories that cannot be read. Each is refused,
// reported or stopped the way the README says, and counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

// Sets an environment variable the tool inherits, for one scope.
struct ScopedEnv {
    const char* name;
    ScopedEnv(const char* n, const std::string& value) : name(n) { setenv(n, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name); }
};

// A hostile file from the generator the benchmark uses
// (bench/hostile_sources.py), built byte by byte.
bool write_hostile(const std::string& path, const std::string& kind, int w, int h, int ac_scans = 0)
{
    CommandResult r = run_command({"python3", KORVANTILE_SOURCE_DIR "/bench/hostile_sources.py", "write",
                                   path, kind, std::to_string(w), std::to_string(h),
                                   std::to_string(ac_scans)});
    return r.exit_code == 0;
}

std::string summary_of(const std::string& out)
{
    std::string s = strip_duration(out);
    size_t at = s.rfind("\nBad JPEG");
    return at == std::string::npos ? "<no summary>" : s.substr(at);
}

class Hostile : public TempTree {};

// The pool weighs every item from its header before it is let in. That
// header is read by the marker walk and the TGA check the load itself
// starts with: a Huffman table of 257 codes, which overruns the decoder's
// table (the sanitizer build aborts on it), is refused there, and the file
// beside it is repaired.
TEST_F(Hostile, WeighingHandsTheDecoderNoUncheckedByte)
{
    std::string good = in + "/good.jpg";
    ASSERT_TRUE(make_jpeg(good, noise_pixels(30, 20, 1), 90, false));
    std::vector<uint8_t> b = read_file(good);
    size_t frame = 2;
    while (frame + 1 < b.size() && !(b[frame] == 0xFF && b[frame + 1] == 0xC0))
        frame++;
    ASSERT_LT(frame + 1, b.size());
    // Class 1, index 3: 255 codes of 7 bits and 2 of 8.
    std::vector<uint8_t> dht = {0xFF, 0xC4, 0x01, 0x14, 0x13, 0, 0, 0, 0, 0, 0, 255, 2};
    dht.resize(dht.size() + 8 + 257, 0);
    b.insert(b.begin() + ptrdiff_t(frame), dht.begin(), dht.end());
    std::string bad = put("bad.jpg", b);

    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        ScopedEnv j("KORVANTILE_JOBS", jobs);
        remove_tree(out);
        ToolRun r = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(out)});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "Failed to open " + tool_path(bad) + "\n");
        EXPECT_EQ(findings_of(r.out, echo_text(tool_path(in), tool_path(out))),
                  resize_line(tool_path(good), 30, 20, 32, 32) +
                      saved_line(tool_join(tool_path(out), "good.jpg")));
        EXPECT_EQ(summary_of(r.out), summary_text(0, 1, 0, 1));
    }
}

// Files that declare far more image than they hold are refused before
// decoding, with the ordinary "Failed to open" line: scans of far more work
// than a valid file has (next test), a side above 16384 (unless
// KORVANTILE_MAX_SIDE raises it); --check, from the headers alone, refuses
// the same files. What stays within both is repaired. The
// time and memory each costs are measured by bench/hostile_sources.sh.
TEST_F(Hostile, FilesThatDeclareMoreThanTheyHoldAreRefusedBeforeDecoding)
{
    struct Case {
        const char* name;
        const char* kind;
        int w, h, ac_scans;
        const char* max_side;   // KORVANTILE_MAX_SIDE, or null
        bool refused;
    };
    const Case cases[] = {
        // The attacks: 999 scans of end-of-band runs, a DC scan of 22000².
        {"prog-16384-999ac.jpg", "progressive-grey", 16384, 16384, 999, nullptr, true},
        {"prog-8192-999ac.jpg", "progressive-grey", 8192, 8192, 999, nullptr, true},
        {"prog-22000-dc.jpg", "progressive-grey", 22000, 22000, 0, nullptr, true},
        {"prog-250-15ac.jpg", "progressive-grey", 250, 250, 15, nullptr, false},
        // The side limit, for either format, and raised.
        {"base-16385x8.jpg", "baseline-grey", 16385, 8, 0, nullptr, true},
        {"base-16384x8.jpg", "baseline-grey", 16384, 8, 0, nullptr, false},
        {"base-8x16385.jpg", "baseline-grey", 8, 16385, 0, "16385", false},
        {"tga-16385x1.tga", "tga", 16385, 1, 0, nullptr, true},
        {"tga-1x16385.tga", "tga-rle", 1, 16385, 0, nullptr, true},
        {"tga-16385x1-raised.tga", "tga", 16385, 1, 0, "20000", false},
        {"tga-16385x1-unread-setting.tga", "tga", 16385, 1, 0, "not a number", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(in);
        make_dirs(in);
        std::string path = in + "/" + c.name;
        ASSERT_TRUE(write_hostile(path, c.kind, c.w, c.h, c.ac_scans));
        if (c.max_side)
            setenv("KORVANTILE_MAX_SIDE", c.max_side, 1);
        ToolRun r = run_tool({"--indir=" + tool_path(in), "--readonly"});
        // The check reads the headers only, and refuses the same files.
        ToolRun check = run_tool({"--indir=" + tool_path(in), "--check"});
        unsetenv("KORVANTILE_MAX_SIDE");
        EXPECT_EQ(r.exit_code, 0);
        std::string findings = findings_of(r.out, echo_text(tool_path(in), tool_path(in), true));
        EXPECT_EQ(check.exit_code, c.refused ? 3 : 4);
        EXPECT_EQ(check.err, r.err);
        EXPECT_EQ(findings_of(check.out, echo_text(tool_path(in), tool_path(in), true)), findings);
        if (c.refused) {
            EXPECT_EQ(r.err, "Failed to open " + tool_path(path) + "\n");
            EXPECT_EQ(findings, "");
            EXPECT_EQ(summary_of(r.out), summary_text(0, 0, 0, 1));
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(findings.rfind("Processing " + tool_path(path) + "... " +
                                         std::to_string(c.w) + "x" + std::to_string(c.h) + " -> ",
                                     0),
                      0u)
                << findings;
            EXPECT_EQ(summary_of(r.out), summary_text(0, 1, 0, 0));
        }
    }
}

// The seconds of the run's own "Duration:" line; -1 when there is none.
double run_seconds(const std::string& out)
{
    size_t at = out.rfind("Duration: ");
    return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + 10);
}

// cjpeg -scans scripts. Grey, 17 scans: a DC scan of one bit less, 14 AC
// bands of the same, the DC and all AC refined (17 frames of visits); 64:
// DC, then every AC coefficient in a scan of its own (64 frames). Colour,
// 17: an interleaved DC scan, the luma AC in 8 bands, each chroma's in 4;
// 64: the DC scan, then each component's AC in 21 bands of three.
std::string grey_17_scans()
{
    std::string s = "0: 0 0 0 1;\n";
    for (int k = 1; k <= 49; k += 4)
        s += "0: " + std::to_string(k) + " " + std::to_string(k + 3) + " 0 1;\n";
    return s + "0: 53 63 0 1;\n0: 0 0 1 0;\n0: 1 63 1 0;\n";
}

std::string grey_64_scans()
{
    std::string s = "0: 0 0 0 0;\n";
    for (int k = 1; k <= 63; k++)
        s += "0: " + std::to_string(k) + " " + std::to_string(k) + " 0 0;\n";
    return s;
}

std::string colour_scans(int per_luma, int per_chroma)
{
    std::string s = "0,1,2: 0 0 0 0;\n";
    for (int c = 0; c < 3; c++) {
        int bands = c == 0 ? per_luma : per_chroma;
        for (int b = 0; b < bands; b++) {
            int first = 1 + b * 63 / bands, last = (b + 1) * 63 / bands;
            s += std::to_string(c) + ": " + std::to_string(first) + " " + std::to_string(last) + " 0 0;\n";
        }
    }
    return s;
}

// Scan work: the scans may visit more than 16 times the frame's blocks as
// long as they stay within 2^26 visits in all. Valid files of many scans
// (cjpeg's, and cheap scans over a small or medium frame) are rewritten in
// place as baseline, pixel for pixel as djpeg reads the source; what passes
// both bounds is refused before decoding, at once, its file untouched.
TEST_F(Hostile, ScanWorkBeyondBothBoundsIsRefusedAndManyScanFilesAreRewritten)
{
    struct Case {
        const char* name;
        const char* kind;            // a hostile generator's kind, or null: cjpeg
        int side, ac_scans;          // generator: sides and AC scans
        bool grey;                   // cjpeg: grey or colour
        std::string script;          // cjpeg: the -scans script
        int scans;                   // the SOS segments the file holds
        bool refused;
    };
    const Case cases[] = {
        // Beyond both: 999 end-of-band scans over 16384² (1000 frames of
        // 2^22 blocks), a DC and 16 AC scans over it (17 frames), and over
        // 8192² a DC and 64 (65 frames of 2^20, beyond the allowance).
        {"prog-16384-999ac.jpg", "progressive-grey", 16384, 999, true, "", 1000, true},
        {"prog-16384-16ac.jpg", "progressive-grey", 16384, 16, true, "", 17, true},
        {"prog-8192-64ac.jpg", "progressive-grey", 8192, 64, true, "", 65, true},
        // Many frames within the allowance.
        {"prog-256-16ac.jpg", "progressive-grey", 256, 16, true, "", 17, false},
        {"prog-1024-999ac.jpg", "progressive-grey", 1024, 999, true, "", 1000, false},
        {"grey-17-scans.jpg", nullptr, 64, 0, true, grey_17_scans(), 17, false},
        {"grey-64-scans.jpg", nullptr, 64, 0, true, grey_64_scans(), 64, false},
        {"colour-17-scans.jpg", nullptr, 64, 0, false, colour_scans(8, 4), 17, false},
        {"colour-64-scans.jpg", nullptr, 64, 0, false, colour_scans(21, 21), 64, false},
    };
    if (!have_program("cjpeg") || !have_program("djpeg"))
        GTEST_SKIP() << "needs libjpeg-turbo-progs";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(in);
        make_dirs(in);
        std::string path = in + "/" + c.name;
        if (c.kind)
            ASSERT_TRUE(write_hostile(path, c.kind, c.side, c.side, c.ac_scans));
        else
            ASSERT_TRUE(make_jpeg(path, noise_pixels(c.side, c.side, uint32_t(c.scans)), 90, true,
                                  c.grey, c.script));
        std::vector<uint8_t> before = read_file(path);
        JpegFrame frame = read_jpeg_frame(before);
        ASSERT_EQ(frame.marker, 0xC2);
        ASSERT_EQ(frame.scans, c.scans);
        std::string source = dir + "/source.jpg";
        ASSERT_TRUE(write_file(source, before));

        ToolRun r = run_tool({"--indir=" + tool_path(in)});
        EXPECT_EQ(r.exit_code, 0);
        std::string findings = findings_of(r.out, echo_text(tool_path(in), tool_path(in)));
        if (c.refused) {
            EXPECT_EQ(r.err, "Failed to open " + tool_path(path) + "\n");
            EXPECT_EQ(findings, "");
            EXPECT_EQ(summary_of(r.out), summary_text(0, 0, 0, 1));
            EXPECT_EQ(read_file(path), before);
            // The walk refuses it before any decoding: no tenth of a
            // second of work is left for the decoder to do.
            double seconds = run_seconds(r.out);
            EXPECT_GE(seconds, 0.0) << r.out;
            EXPECT_LT(seconds, 0.5) << r.out;
            continue;
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(findings, "Processing " + tool_path(path) + "... bad JPEG encoding\n" +
                                saved_line(tool_path(path)));
        EXPECT_EQ(summary_of(r.out), summary_text(1, 0, 0, 0));
        EXPECT_EQ(read_jpeg_frame(read_file(path)).marker, 0xC0);
        Pixels original, rewritten;
        ASSERT_TRUE(djpeg_decode(source, &original));
        ASSERT_TRUE(djpeg_decode(path, &rewritten));
        EXPECT_EQ(max_channel_difference(original, rewritten), 0);
    }
}

// A valid file that cannot get its memory is reported as that, never as a
// corrupt one: under a 400 MiB address space the decoder cannot have the
// 256 MiB of an 8192 x 8192 source's pixels beside the standard block.
TEST_F(Hostile, AFileThatCannotGetItsMemoryIsNotReportedAsCorrupt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
#endif
    if (runs_under_a_runner())
        GTEST_SKIP() << "the address-space limit is a POSIX hook";
    std::string big = put("big.tga", tga_rle_grey(8192, 8192, 9));
    std::string small = put("small.tga", tga_bytes(noise_pixels(300, 200, 8), 24));
    std::vector<uint8_t> before = read_file(big);
    CommandResult r = run_command(
        {"bash", "-c", "ulimit -v 409600 && exec \"$@\"", "limited", tool_exe(), "--indir=" + in});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.rfind("Not enough memory to repair " + big + " (", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(summary_of(r.out), summary_text(0, 1, 0, 1));
    EXPECT_NE(r.out.find(saved_line(small)), std::string::npos) << r.out;
    EXPECT_EQ(read_file(big), before);
}

#ifndef _WIN32
// A test root for the memory limit files (KORVANTILE_TEST_MEMORY_ROOT):
// each pair is a path below it and the file's text.
std::string memory_root(const std::string& dir,
                        const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string root = dir + "/memory-root";
    remove_tree(root);
    for (const auto& f : files) {
        std::string path = root + f.first;
        make_dirs(path.substr(0, path.rfind('/')));
        write_text(path, f.second);
    }
    return root;
}

int thread_count(int pid)
{
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d)
        return -1;
    int n = 0;
    while (struct dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// The limit files, the pause hook, ulimit, file modes and strace are
// Linux things.
class LinuxTree : public TempTree {
protected:
    void SetUp() override
    {
        if (tool_is_windows())
            GTEST_SKIP() << "a Linux case";
        TempTree::SetUp();
    }
};
class Budget : public LinuxTree {};
class Interrupt : public LinuxTree {};
class Directories : public LinuxTree {};

// The memory budget is half the smallest of what is available at start,
// the limit of every control group the process is in (v2: its own group's
// memory.max and each parent's; v1: memory.limit_in_bytes) and its address
// space; no more workers start than the budget holds two 256 MiB blocks
// for. Seen from outside as the threads of a run asked for four jobs,
// stopped at its first rename: one (no worker started) under a 1 GiB
// limit from any of them, several without.
TEST_F(Budget, ComesFromTheSmallestLimitOfTheProcess)
{
    const std::string gib = "1073741824\n", lots = "68719476736\n";
    const std::string lots_kib = "MemAvailable:   67108864 kB\n";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;   // none: the real ones
        const char* address_space_kib;                            // ulimit -v, or null
        bool limited;
    };
    const Case cases[] = {
        {"generous limits everywhere",
         {{"/proc/self/cgroup", "0::/a/b\n"}, {"/proc/meminfo", lots_kib},
          {"/sys/fs/cgroup/a/b/memory.max", lots}, {"/sys/fs/cgroup/memory.max", "max\n"}},
         nullptr, false},
        {"a parent of a nested v2 group",
         {{"/proc/self/cgroup", "0::/a/b\n"}, {"/proc/meminfo", lots_kib},
          {"/sys/fs/cgroup/a/b/memory.max", "max\n"}, {"/sys/fs/cgroup/a/memory.max", gib}},
         nullptr, true},
        {"a v1 memory group",
         {{"/proc/self/cgroup", "5:cpu,cpuacct:/x\n4:memory:/docker/x\n"},
          {"/proc/meminfo", lots_kib},
          {"/sys/fs/cgroup/memory/docker/x/memory.limit_in_bytes", gib}},
         nullptr, true},
        {"a v1 group named from another namespace, limited at the mount",
         {{"/proc/self/cgroup", "4:memory:/docker/x\n"}, {"/proc/meminfo", lots_kib},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", gib}},
         nullptr, true},
        {"little memory available",
         {{"/proc/self/cgroup", "0::/\n"}, {"/proc/meminfo", "MemTotal: 67108864 kB\nMemAvailable:    1048576 kB\n"}},
         nullptr, true},
        {"the address space", {}, "1048576", true},
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    for (int i = 0; i < 6; i++)
        put("t" + std::to_string(i) + ".tga", tga_bytes(noise_pixels(600, 600, uint32_t(i)), 24));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.address_space_kib && sanitized)
            continue;   // the sanitizers reserve far more address space than the limit
        ScopedEnv j("KORVANTILE_JOBS", "4");
        std::string root = c.files.empty() ? "" : memory_root(dir, c.files);
        if (!root.empty())
            setenv("KORVANTILE_TEST_MEMORY_ROOT", root.c_str(), 1);
        std::vector<std::string> prefix;
        if (c.address_space_kib)
            prefix = {"bash", "-c", std::string("ulimit -v ") + c.address_space_kib + " && exec \"$@\"",
                      "limited"};
        PausedRun run;
        bool paused = start_paused(&run, {"--indir=" + in, "--readonly"}, "decoded", prefix);
        unsetenv("KORVANTILE_TEST_MEMORY_ROOT");
        ASSERT_TRUE(paused);
        int threads = thread_count(run.pid);
        resume_paused(&run, SIGINT);
        ToolRun r = finish_paused(&run, true);
        EXPECT_EQ(r.exit_code, 130);
        if (c.limited) {
            EXPECT_EQ(threads, 1);
        } else {
            EXPECT_GT(threads, 1);
        }
    }
}

// After the first signal no item that has not started decoding starts,
// also one already handed to a worker and waiting for memory. Four
// 8192 x 8200 sources each need just over half of the budget that a
// 2 GiB limit gives (two workers): the second waits while the first is
// decoded, and the signal comes then.
TEST_F(Interrupt, ItemsWaitingForMemoryNeverStartAfterASignal)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 4; i++)
        paths.push_back(put("t" + std::to_string(i) + ".tga", tga_rle_grey(8192, 8200, uint8_t(i))));
    std::string root = memory_root(dir, {{"/proc/self/cgroup", "0::/\n"},
                                         {"/sys/fs/cgroup/memory.max", "2147483648\n"}});
    ScopedEnv j("KORVANTILE_JOBS", "2");
    ScopedEnv m("KORVANTILE_TEST_MEMORY_ROOT", root);
    PausedRun run;
    ASSERT_TRUE(start_paused(&run, {"--indir=" + in, "--readonly"}, "decoded"));
    EXPECT_GE(thread_count(run.pid), 2);   // ThreadSanitizer adds one of its own
    resume_paused(&run, SIGINT);
    // Continued if it stops again, so a second decode shows as its line.
    ToolRun r = finish_paused(&run, true);
    EXPECT_EQ(r.exit_code, 130);
    // The first item was examined, the other three never started.
    EXPECT_EQ(r.err, "Stopped by SIGINT: 1 of 4 files examined.\n");
    // The settings echo and the first item's line only, no summary.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 7) << r.out;
    EXPECT_NE(r.out.find("... 8192x8200 -> 1024x2048\n"), std::string::npos) << r.out;
}

// A directory that cannot be opened, or whose listing stops on an error
// rather than at its end, is reported (the listing error with the
// system's reason) and counts one processing error; the rest of the tree
// is repaired. The first is a mode-000 directory read without root's
// override; the second an I/O error strace injects into the root's second
// listing call, the one that would have said "end".
TEST_F(Directories, ThoseThatCannotBeReadAreReportedAndCounted)
{
    if (run_command({"strace", "-V"}).exit_code != 0)
        GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* what;
        std::vector<std::string> prefix;
        std::string err;
    };
    std::string locked = in + "/locked";
    const Case cases[] = {
        {"mode 000", bound_by_modes({}), "Can't open the input directory: " + locked + "\n"},
        {"listing error",
         // LeakSanitizer cannot run under a tracer.
         {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=getdents64", "-e",
          "inject=getdents64:error=EIO:when=2"},
         "Can't read the input directory: " + in + " (Input/output error)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(in);
        make_dirs(locked);
        std::string a = put("a.tga", tga_bytes(noise_pixels(30, 20, 1), 24));
        put("locked/b.tga", tga_bytes(noise_pixels(30, 20, 2), 24));
        if (c.what == std::string("mode 000")) {
            ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        }
        std::vector<std::string> argv = c.prefix;
        argv.push_back(tool_exe());
        argv.push_back("--indir=" + in);
        argv.push_back("--readonly");
        CommandResult r = run_command(argv);
        chmod(locked.c_str(), 0755);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_NE(r.out.find("Processing " + a + "... 30x20 -> 32x32\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Processing errors:   1\n"), std::string::npos) << r.out;
    }
}
#endif

}  // namespace
