// The fast writers change no byte of what the tool writes: the same runs
// with KORVANTILE_ENCODER=stb (stb's own writers) and with each kernel set
// forced give identical trees, over the example tree and over a tree that
// mixes every kind of file the tool rewrites.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/listing.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

using Tree = FileTree;

class WritersMatchStb : public TempTree {
protected:
    // The tree the tool writes from `input` with the given writers.
    Tree run_with(const char* encoder, const std::string& input, const std::string& quality)
    {
        std::string dest = dir + "/" + encoder + "-q" + quality;
        setenv("KORVANTILE_ENCODER", encoder, 1);
        ToolRun r = run_tool({"--indir=" + tool_path(input), "--outdir=" + tool_path(dest),
                              "--jpeg=" + quality});
        unsetenv("KORVANTILE_ENCODER");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Tree tree;
        read_tree(dest, "", &tree);
        return tree;
    }

    void expect_same_trees(const std::string& input)
    {
        for (const char* quality : {"100", "91", "90", "50", "1"}) {
            Tree reference = run_with("stb", input, quality);
            EXPECT_FALSE(reference.empty());
            for (const char* encoder : {"sse2", "ssse3", "avx2"}) {
                Tree fast = run_with(encoder, input, quality);
                ASSERT_EQ(fast.size(), reference.size()) << encoder << " q" << quality;
                for (const auto& [path, bytes] : reference)
                    EXPECT_TRUE(fast[path] == bytes) << encoder << " q" << quality << ": " << path;
            }
        }
    }
};

TEST_F(WritersMatchStb, OverTheExampleTree)
{
    expect_same_trees(KORVANTILE_FIXTURES "/../../examples");
}

TEST_F(WritersMatchStb, OverAMixedTree)
{
    auto put = [&](const std::string& rel, const std::vector<uint8_t>& bytes) {
        make_dirs(in + "/" + rel.substr(0, rel.rfind('/')));
        ASSERT_TRUE(write_file(in + "/" + rel, bytes));
    };
    put("a/grey.tga", tga_bytes(noise_pixels(37, 19, 1), 8));
    put("a/rgb.tga", tga_bytes(noise_pixels(300, 200, 2), 24));
    put("a/rgba.tga", tga_bytes(noise_pixels(129, 65, 3, true), 32, true));
    put("a/b/dot.tga", tga_bytes(noise_pixels(1, 1, 4), 24));
    put("a/b/flat.tga", tga_rle_grey(700, 3, 200));
    make_dirs(in + "/j/k");
    ASSERT_TRUE(make_jpeg(in + "/j/odd.jpg", noise_pixels(100, 70, 5), 95, false));
    ASSERT_TRUE(make_jpeg(in + "/j/prog.jpg", noise_pixels(64, 32, 6), 90, true));
    ASSERT_TRUE(make_jpeg(in + "/j/k/prog_odd.jpeg", noise_pixels(17, 9, 7), 80, true));
    ASSERT_TRUE(make_jpeg(in + "/j/k/grey.jpg", noise_pixels(33, 65, 8), 75, false, true));
    ASSERT_TRUE(make_jpeg(in + "/j/k/grey_prog.jpg", noise_pixels(128, 128, 9), 75, true, true));
    expect_same_trees(in);
}

}  // namespace
