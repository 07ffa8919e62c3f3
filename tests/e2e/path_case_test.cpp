// Letter case in directory names, where the two builds must differ: Windows
// names are case-insensitive, so an output directory spelled in other
// capitals is the input directory itself and results go in place; on POSIX
// it is another directory, and it is created.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/support.h"

TEST(PathCase, OutputDirectoryInOtherCapitals)
{
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    make_dirs(dir + "/in");
    std::string tin = tool_path(dir + "/in"), tout = tool_path(dir + "/IN");
    ToolRun r = run_tool({"--indir=" + tin, "--outdir=" + tout});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(strip_duration(r.out), echo_text(tin, tout) + summary_text(0, 0, 0, 0));
    EXPECT_EQ(file_exists(dir + "/IN"), !tool_is_windows());
    remove_tree(dir);
}
