// Nothing is lost: a signal ends the run with the original in place and no
// temporary file left; a killed run's leftovers are removed by the next
// run, never a running one's; an in-place repair keeps who owns the file,
// its mode and its user attributes. POSIX only, but for the clean-up of a
// separate output tree: the pause hook, signals, owners and extended
// attributes are POSIX things.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "e2e/harness.h"
#include "e2e/run_output.h"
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

TEST_F(NothingLost, SignalEndsTheRunCleanly)
{
    struct Case { int signo; int status; };
    for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(c.signo);
        std::string path = in + "/a.tga";
        std::vector<uint8_t> original = tga_bytes(noise_pixels(30, 20, 1), 24);
        ASSERT_TRUE(write_file(path, original));
        PausedRun run;
        // Stopped with the new file complete beside the original.
        ASSERT_TRUE(start_paused(&run, {"--indir=" + in}, "rename"));
        EXPECT_NE(temporaries(in), "");
        resume_paused(&run, c.signo);
        ToolRun r = finish_paused(&run);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.err, "");
        // What was printed stands; there is no summary.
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

    // A first run stops with its temporary file in flight...
    PausedRun first;
    ASSERT_TRUE(start_paused(&first, {"--indir=" + in}, "rename"));
    std::string in_flight = temporaries(in);
    ASSERT_EQ(std::count(in_flight.begin(), in_flight.end(), '\n'), 1);
    // ...a killed run left one behind long ago...
    std::string stale = in + "/.korvantile-0badc0de";
    ASSERT_TRUE(write_text(stale, "left by a killed run"));
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(stale.c_str(), old), 0);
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
        ASSERT_TRUE(write_text(stale, "left by a killed run"));
        struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimes(stale.c_str(), old), 0);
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

}  // namespace
