// The streamed stages change no byte of what the tool writes: every run
// gives the tree the whole-image stages give (KORVANTILE_STAGES=whole),
// with each filter in both geometries and every edge mode (auto giving
// each axis its own), over the example tree and over a tree of shapes
// whose rows fall on band edges; what the runs print is the same too. Nor
// do the lanes the passes and conversions run on, nor whether an opaque
// image is carried in three channels or four.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/generated_textures.h"
#include "support/listing.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

using Tree = FileTree;

class StreamedStages : public TempTree {
protected:
    std::string dest_of(const char* stages, const char* geometry, const char* edges, const std::string& filter,
                        const char* lanes = "widest")
    {
        return dir + "/" + stages + "-" + lanes + "-" + geometry + "-" + edges + "-" + filter;
    }

    // `lanes`: what KORVANTILE_TEST_LANES says, or nullptr for the widest;
    // `four_channels`: opaque images kept in four (KORVANTILE_TEST_OPAQUE).
    ToolRun run_with(const char* stages, const char* geometry, const char* edges, const std::string& input,
                     const std::string& filter, Tree* tree, const char* lanes = nullptr, bool four_channels = false)
    {
        std::string dest = lanes ? dest_of(stages, geometry, edges, filter, lanes) : dest_of(stages, geometry, edges, filter);
        if (four_channels)
            dest += "-four";
        setenv("KORVANTILE_STAGES", stages, 1);
        setenv("KORVANTILE_GEOMETRY", geometry, 1);
        if (lanes)
            setenv("KORVANTILE_TEST_LANES", lanes, 1);
        if (four_channels)
            setenv("KORVANTILE_TEST_OPAQUE", "off", 1);
        ToolRun r = run_tool({"--indir=" + tool_path(input), "--outdir=" + tool_path(dest),
                              "--filter=" + filter, std::string("--edges=") + edges});
        unsetenv("KORVANTILE_STAGES");
        unsetenv("KORVANTILE_GEOMETRY");
        unsetenv("KORVANTILE_TEST_LANES");
        unsetenv("KORVANTILE_TEST_OPAQUE");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        read_tree(dest, "", tree);
        return r;
    }

    // The tree the widest lanes write, written again on the SSE2 loops
    // and on the plain ones (KORVANTILE_TEST_LANES), each with opaque
    // images in three channels and in four (KORVANTILE_TEST_OPAQUE).
    void expect_same_on_every_path(const std::string& input)
    {
        for (const char* geometry : {"centred", "classic"})
        for (const char* edges : {"wrap", "clamp"})
            for (const char* filter : {"Lanczos4", "BlackmanHarris3"}) {
                SCOPED_TRACE(std::string(geometry) + " " + edges + " " + filter);
                Tree widest;
                run_with("streamed", geometry, edges, input, filter, &widest);
                EXPECT_FALSE(widest.empty());
                for (const char* lanes : {"widest", "sse2", "scalar"})
                for (bool four_channels : {false, true}) {
                    if (std::string(lanes) == "widest" && !four_channels)
                        continue;
                    SCOPED_TRACE(std::string(lanes) + (four_channels ? ", opaque in four channels" : ""));
                    Tree narrow;
                    run_with("streamed", geometry, edges, input, filter, &narrow,
                             std::string(lanes) == "widest" ? nullptr : lanes, four_channels);
                    ASSERT_EQ(narrow.size(), widest.size());
                    for (const auto& [path, bytes] : widest)
                        EXPECT_TRUE(narrow[path] == bytes) << path;
                }
            }
    }

    void expect_same_trees(const std::string& input)
    {
        for (const char* geometry : {"centred", "classic"})
        for (const char* edges : {"wrap", "clamp", "auto"})
            for (const char* filter : {"Lanczos4", "Lanczos3", "BlackmanHarris4", "BlackmanHarris3"}) {
                SCOPED_TRACE(std::string(geometry) + " " + edges + " " + filter);
                Tree whole, streamed;
                ToolRun a = run_with("whole", geometry, edges, input, filter, &whole);
                ToolRun b = run_with("streamed", geometry, edges, input, filter, &streamed);
                std::string said = strip_duration(a.out);
                std::string from = tool_path(dest_of("whole", geometry, edges, filter));
                std::string to = tool_path(dest_of("streamed", geometry, edges, filter));
                for (size_t at; (at = said.find(from)) != std::string::npos;)
                    said.replace(at, from.size(), to);
                EXPECT_EQ(said, strip_duration(b.out));
                EXPECT_FALSE(whole.empty());
                EXPECT_EQ(b.err, "");
                EXPECT_EQ(a.err, b.err);
                ASSERT_EQ(streamed.size(), whole.size());
                for (const auto& [path, bytes] : whole)
                    EXPECT_TRUE(streamed[path] == bytes) << path;
            }
    }
};

TEST_F(StreamedStages, OverTheExampleTree)
{
    expect_same_trees(KORVANTILE_FIXTURES "/../../examples");
}

TEST_F(StreamedStages, OverAMixedTree)
{
    auto put_file = [&](const std::string& rel, const std::vector<uint8_t>& bytes) {
        make_dirs(in + "/" + rel.substr(0, rel.rfind('/')));
        ASSERT_TRUE(write_file(in + "/" + rel, bytes));
    };
    // Bands of 7 and of 1 source rows, heights up and down, a row, a
    // column, alpha, grey, run-length and JPEG.
    put_file("a/wide.tga", tga_bytes(noise_pixels(2300, 37, 1, true), 32));
    put_file("a/tall.tga", tga_bytes(noise_pixels(90, 700, 2), 24));
    put_file("a/up.tga", tga_bytes(noise_pixels(300, 200, 3, true), 32, true));
    put_file("a/row.tga", tga_bytes(noise_pixels(301, 1, 4, true), 32));
    put_file("a/column.tga", tga_bytes(noise_pixels(1, 301, 5), 24));
    put_file("a/b/grey.tga", tga_bytes(noise_pixels(37, 19, 6), 8));
    put_file("a/b/flat.tga", tga_rle_grey(700, 3, 200));
    put_file("a/b/long.tga", tga_bytes(noise_pixels(16000, 5, 7), 24));
    // Data textures by name (a normal map's pixels, so the name holds),
    // and a sprite whose transparent half keeps its colour.
    put_file("d/wall_n.tga", tga_bytes(generated_normal_map(NormalKind::HeightInAlpha, 300, 90, 10), 32));
    put_file("d/wall_height.tga", tga_bytes(noise_pixels(90, 300, 11), 24));
    Pixels sprite = noise_pixels(130, 300, 12, true);
    for (size_t i = 0; i < sprite.rgba.size(); i += 4)
        sprite.rgba[i + 3] = (i / 4) % 130 < 60 ? 0 : 255;
    put_file("d/sprite.tga", tga_bytes(sprite, 32));
    // Transparent in a block of rows only, so the colour kept under it is
    // made for those rows and what their taps reach; opaque everywhere,
    // all blocks of the back-conversion without the division.
    Pixels banner = noise_pixels(150, 300, 13, true);
    for (size_t i = 0; i < banner.rgba.size(); i += 4)
        banner.rgba[i + 3] = (i / 4) / 150 >= 120 && (i / 4) / 150 < 170 ? 0 : 255;
    put_file("d/banner.tga", tga_bytes(banner, 32));
    Pixels opaque = noise_pixels(301, 97, 14, true);
    for (size_t i = 0; i < opaque.rgba.size(); i += 4)
        opaque.rgba[i + 3] = 255;
    put_file("d/opaque.tga", tga_bytes(opaque, 32));
    // Art that tiles along one axis only, and along neither.
    put_file("e/strip.tga", tga_bytes(generated_edge_art(EdgeArt::TilingX, 200, 150, 1), 32));
    put_file("e/sky.tga", tga_bytes(generated_edge_art(EdgeArt::SkyFace, 300, 200, 1), 24));
    make_dirs(in + "/j");
    ASSERT_TRUE(make_jpeg(in + "/j/photo.jpg", noise_pixels(500, 300, 8), 90, false));
    ASSERT_TRUE(make_jpeg(in + "/j/prog.jpg", noise_pixels(100, 70, 9), 90, true));
    expect_same_trees(in);
    expect_same_on_every_path(in);
}

}  // namespace
