// In-place rewrites of files a user set up specially, on both builds: a
// link to a texture stays a link and its target is rewritten; a read-only
// texture is where the builds part, since a Windows program cannot write a
// read-only file while a POSIX rename in a writable directory can.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class InPlace : public TempTree {
protected:
    void SetUp() override
    {
        TempTree::SetUp();
        if (!HasFatalFailure())
            make_dirs(in + "/real");
    }
};

TEST_F(InPlace, LinkToATextureStaysALink)
{
    std::string real = in + "/real/wall.tga", link = in + "/wall.tga";
    ASSERT_TRUE(write_file(real, tga_bytes(solid_pixels(3, 2, 10, 20, 30), 24)));
    ASSERT_EQ(symlink("real/wall.tga", link.c_str()), 0);

    ToolRun r = run_tool({"--indir=" + tool_path(in)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Both names were queued and both rewrite the one file.
    TgaFile t = parse_tga(read_file(real));
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.pixels.width, 4);
    EXPECT_EQ(t.pixels.height, 2);
    for (const char* name : {"/real", "/real/wall.tga", "/wall.tga"})
        EXPECT_TRUE(file_exists(in + name)) << name;
}

TEST_F(InPlace, ReadOnlyTextureIsKeptOnWindowsOnly)
{
    std::string path = in + "/real/wall.tga";
    std::vector<uint8_t> original = tga_bytes(solid_pixels(3, 2, 10, 20, 30), 24);
    ASSERT_TRUE(write_file(path, original));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    ToolRun r = run_tool({"--indir=" + tool_path(in)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    if (tool_is_windows()) {
        EXPECT_EQ(r.err, "stbi_write_tga failed\n");
        EXPECT_EQ(read_file(path), original);
    } else {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(parse_tga(read_file(path)).pixels.width, 4);
    }
}

}  // namespace
