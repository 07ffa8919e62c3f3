// Links in the input tree, made by the host: a link to a directory is never
// descended into (no loop, no file found twice), a link to a file is walked
// as a file. Under Wine the Windows build sees a host link to a directory as
// a reparse point, so the same case covers both builds.
#include <gtest/gtest.h>

#include <unistd.h>

#include "e2e/harness.h"
#include "support/support.h"

TEST(Links, DirectoryLinksAreNotDescendedFileLinksAreFiles)
{
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string in = dir + "/in";
    make_dirs(in + "/real");
    write_text(in + "/real/x.png", "not really");
    ASSERT_EQ(symlink("real", (in + "/link").c_str()), 0);
    ASSERT_EQ(symlink("..", (in + "/real/loop").c_str()), 0);
    ASSERT_EQ(symlink("real/x.png", (in + "/l.png").c_str()), 0);

    std::string tin = tool_path(in);
    ToolRun r = run_tool({"--indir=" + tin, "--readonly"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(strip_duration(r.out),
              echo_text(tin, tin, true) +
                  "Processing " + tool_join(tin, "l.png") + "... unsupported image file format\n" +
                  "Processing " + tool_join(tool_join(tin, "real"), "x.png") +
                  "... unsupported image file format\n" + summary_text(0, 0, 2, 0));
    remove_tree(dir);
}
