// A tree bigger than the tables' start sizes (65,536 work items, 4,096
// pending directories, 4 MiB of paths) is walked and repaired whole in one
// run: the tables grow, nothing is skipped, and the order is the walk's.
// The files are tiny and most are good, so the run does little work.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class BigTrees : public ::testing::Test {
protected:
    std::string dir, in;

    void SetUp() override
    {
        dir = make_memory_temp_dir();
        ASSERT_FALSE(dir.empty());
        in = dir + "/in";
        make_dirs(in);
    }
    void TearDown() override { remove_tree(dir); }
};

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

TEST_F(BigTrees, SeventyThousandFilesInFiveThousandSiblingDirectories)
{
    const int dirs = 5000, files_per_dir = 14;
    // The good files are hard links, which are quicker to make than files;
    // one source per name keeps each below the file system's link limit.
    std::vector<uint8_t> good = tga_bytes(solid_pixels(1, 1, 9, 9, 9), 24);
    for (int f = 1; f < files_per_dir; f++)
        ASSERT_TRUE(write_file(dir + "/g" + std::to_string(f) + ".tga", good));
    std::vector<uint8_t> bad = tga_bytes(noise_pixels(3, 1, 7), 24);
    for (int d = 0; d < dirs; d++) {
        std::string sub = in + "/d" + std::to_string(d);
        make_dirs(sub);
        ASSERT_TRUE(write_file(sub + "/bad.tga", bad));
        for (int f = 1; f < files_per_dir; f++) {
            std::string name = "/g" + std::to_string(f) + ".tga";
            ASSERT_TRUE(make_hard_link(dir + name, sub + name));
        }
    }

    ToolRun r = run_tool({"--indir=" + tool_path(in)});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::string findings = findings_of(r.out, echo_text(tool_path(in), tool_path(in)));
    EXPECT_EQ(count_of(findings, "... 3x1 -> 4x1\n"), size_t(dirs));
    EXPECT_EQ(count_of(findings, "    Saved to "), size_t(dirs));
    EXPECT_EQ(strip_duration(r.out).substr(strip_duration(r.out).rfind("\nBad JPEG")),
              summary_text(0, dirs, 0, 0));
    for (int d : {0, dirs / 2, dirs - 1}) {
        std::string bad_path = in + "/d" + std::to_string(d) + "/bad.tga";
        EXPECT_NE(findings.find("Processing " + tool_path(bad_path) + "... 3x1 -> 4x1\n    Saved to " +
                                tool_path(bad_path) + "\n"),
                  std::string::npos)
            << d;
        EXPECT_EQ(parse_tga(read_file(bad_path)).pixels.width, 4) << d;
    }
}

}  // namespace
