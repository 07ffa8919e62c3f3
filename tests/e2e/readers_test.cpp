// The TGA reader changes no byte of what the tool writes: the same runs
// with KORVANTILE_TGA_READER=stb (stb's own loader) and with each reader
// path forced give identical trees and reports, over the example tree and
// over a tree of every stored TGA form.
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
#include "support/tga_builder.h"

namespace {

using Tree = FileTree;

class ReadersMatchStb : public TempTree {
protected:
    struct Result {
        Tree tree;
        std::string report;
    };

    Result run_with(const char* reader, const std::string& input)
    {
        std::string dest = dir + "/" + reader;
        setenv("KORVANTILE_TGA_READER", reader, 1);
        ToolRun r = run_tool({"--indir=" + tool_path(input), "--outdir=" + tool_path(dest)});
        unsetenv("KORVANTILE_TGA_READER");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Result result;
        read_tree(dest, "", &result.tree);
        // The report names the output tree; only that may differ.
        result.report = strip_duration(r.out);
        for (size_t at; (at = result.report.find(tool_path(dest))) != std::string::npos;)
            result.report.replace(at, tool_path(dest).size(), "<out>");
        return result;
    }

    void expect_same_trees(const std::string& input)
    {
        Result reference = run_with("stb", input);
        EXPECT_FALSE(reference.tree.empty());
        for (const char* reader : {"plain", "ssse3", "avx2"}) {
            Result fast = run_with(reader, input);
            EXPECT_EQ(fast.report, reference.report) << reader;
            ASSERT_EQ(fast.tree.size(), reference.tree.size()) << reader;
            for (const auto& [path, bytes] : reference.tree)
                EXPECT_TRUE(fast.tree[path] == bytes) << reader << ": " << path;
        }
    }
};

TEST_F(ReadersMatchStb, OverTheExampleTree)
{
    expect_same_trees(KORVANTILE_FIXTURES "/../../examples");
}

TEST_F(ReadersMatchStb, OverEveryStoredTgaForm)
{
    const TgaStore stores[] = {TgaStore::Grey8, TgaStore::GreyAlpha16, TgaStore::Rgb15,
                               TgaStore::Rgb16, TgaStore::Rgb24,       TgaStore::Rgba32};
    const char* names[] = {"grey8", "greyalpha16", "rgb15", "rgb16", "rgb24", "rgba32"};
    // Sides that are not powers of two, so every file is resized and written.
    const int32_t w = 13, h = 7;
    std::vector<uint8_t> pattern = tga_test_pattern(w, h);
    int written = 0;
    for (int s = 0; s < 6; s++)
        for (int mapping : {0, 8, 16})
            for (bool rle : {false, true})
                for (bool top_down : {false, true}) {
                    TgaLayout layout;
                    layout.store = stores[s];
                    layout.colour_mapped = mapping != 0;
                    layout.index_bits = mapping ? mapping : 8;
                    layout.rle = rle;
                    layout.top_down = top_down;
                    layout.id_length = rle ? 3 : 0;
                    std::vector<uint8_t> file = build_tga(pattern, w, h, layout);
                    if (file.empty())
                        continue;  // a form the format cannot hold
                    std::string name = std::string(names[s]) + "-map" + std::to_string(mapping) +
                                       (rle ? "-rle" : "-raw") + (top_down ? "-top" : "-bottom") +
                                       ".tga";
                    ASSERT_TRUE(write_file(in + "/" + name, file));
                    written++;
                }
    make_dirs(in + "/big");
    ASSERT_TRUE(write_file(in + "/big/rgba.tga", tga_bytes(noise_pixels(300, 130, 3, true), 32)));
    ASSERT_TRUE(write_file(in + "/big/rgb.tga", tga_bytes(noise_pixels(257, 129, 4), 24, true)));
    ASSERT_TRUE(write_file(in + "/big/flat.tga", tga_rle_grey(700, 3, 200)));
    EXPECT_GT(written, 0);
    expect_same_trees(in);
}

}  // namespace
