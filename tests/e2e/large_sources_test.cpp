// Sources whose stages outgrow the standard stage-arena block: they are
// repaired like any other image (same findings, same bytes as the ordinary
// stages give), and one whose memory cannot be had is reported and counted
// while the run goes on. Small images reach the large-item path through
// the test-only hooks KORVANTILE_TEST_ARENA_CAPACITY (a smaller standard
// block) and KORVANTILE_TEST_ITEM_LIMIT (item blocks above it fail); on
// POSIX an address-space limit makes the allocation itself fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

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

class LargeSources : public TempTree {};


// Every pixel of an uncompressed TGA is (v, v, v, 255).
bool all_grey(const TgaFile& t, uint8_t v)
{
    for (size_t i = 0; i < t.pixels.rgba.size(); i += 4)
        if (t.pixels.rgba[i] != v || t.pixels.rgba[i + 1] != v || t.pixels.rgba[i + 2] != v ||
            t.pixels.rgba[i + 3] != 255)
            return false;
    return true;
}

TEST_F(LargeSources, A4096SquareSourceIsRepairedInPlaceAndMirrored)
{
    // F0 alone would fill the 256 MiB block; the streamed stages fit it.
    for (bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "in place" : "mirrored");
        std::string path = put("huge.tga", tga_rle_grey(4096, 4096, 9));
        std::vector<std::string> args = {"--indir=" + tool_path(in)};
        if (!in_place)
            args.push_back("--outdir=" + tool_path(out));
        ToolRun r = run_tool(args);
        std::string dest = in_place ? path : out + "/huge.tga";
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        std::string echo = echo_text(tool_path(in), tool_path(in_place ? in : out));
        EXPECT_EQ(findings_of(r.out, echo),
                  resize_line(path, 4096, 4096, 2048, 1024) + saved_line(dest));
        EXPECT_EQ(strip_duration(r.out).substr(strip_duration(r.out).rfind("\nBad JPEG")),
                  summary_text(0, 1, 0, 0));
        TgaFile t = parse_tga(read_file(dest));
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.pixels.width, 2048);
        EXPECT_EQ(t.pixels.height, 1024);
        EXPECT_TRUE(all_grey(t, 9));
        remove_tree(in);
        remove_tree(out);
        make_dirs(in);
    }
}

TEST_F(LargeSources, LargeItemPathGivesTheOrdinaryBytes)
{
    // Both passes, the horizontal one only, the vertical one only, a band
    // of one row, JPEG output, alpha.
    put("both.tga", tga_bytes(noise_pixels(300, 200, 1, true), 32));
    put("wide.tga", tga_bytes(noise_pixels(300, 256, 2, true), 32));
    put("tall.tga", tga_bytes(noise_pixels(256, 200, 3, true), 32));
    put("row.tga", tga_bytes(noise_pixels(5000, 37, 4), 24));
    put("down.tga", tga_bytes(noise_pixels(2500, 1300, 5, true), 32));
    ASSERT_TRUE(make_jpeg(in + "/photo.jpg", noise_pixels(500, 300, 6), 90, false));

    ToolRun ordinary = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(out)});
    ASSERT_EQ(ordinary.exit_code, 0);
    std::string echo = echo_text(tool_path(in), tool_path(out));
    std::string findings = findings_of(ordinary.out, echo);
    // 0: every resize takes an item block sized to its need, streamed or
    // whole-image stages. 94,885,120: down.tga's whole-image stages fill
    // the block exactly.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "streamed"}, {"0", "whole"}, {"94885120", "whole"}};
    for (auto [capacity, stages] : cases) {
        SCOPED_TRACE(std::string(capacity) + " " + stages);
        std::string large = dir + "/large-" + capacity + "-" + stages;
        ToolRun r;
        {
            ScopedEnv env("KORVANTILE_TEST_ARENA_CAPACITY", capacity);
            ScopedEnv whole("KORVANTILE_STAGES", stages);
            r = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(large)});
        }
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        std::string echo_large = echo_text(tool_path(in), tool_path(large));
        std::string mirrored = findings;
        for (size_t at; (at = mirrored.find(tool_path(out))) != std::string::npos;)
            mirrored.replace(at, tool_path(out).size(), tool_path(large));
        EXPECT_EQ(sorted_lines(findings_of(r.out, echo_large)), sorted_lines(mirrored));
        for (const char* name : {"both.tga", "wide.tga", "tall.tga", "row.tga", "down.tga", "photo.jpg"}) {
            std::vector<uint8_t> want = read_file(out + "/" + name);
            EXPECT_FALSE(want.empty()) << name;
            EXPECT_TRUE(read_file(large + "/" + name) == want) << name;
        }
    }
}

TEST_F(LargeSources, ItemWhoseMemoryCannotBeHadIsReportedAndTheRunGoesOn)
{
    // A 4 MiB standard block and no item block above 8 MiB: big.tga needs
    // 10,650,976 bytes (B alone is 8 MiB); small.tga fits the block.
    std::string big = put("big.tga", tga_bytes(noise_pixels(3000, 2000, 7), 24));
    std::string small = put("small.tga", tga_bytes(noise_pixels(300, 200, 8), 24));
    std::vector<uint8_t> before = read_file(big);
    ToolRun r;
    {
        ScopedEnv capacity("KORVANTILE_TEST_ARENA_CAPACITY", "4194304");
        ScopedEnv limit("KORVANTILE_TEST_ITEM_LIMIT", "8388608");
        r = run_tool({"--indir=" + tool_path(in)});
    }
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Not enough memory to repair " + tool_path(big) + " (10650976 bytes needed)\n");
    std::string echo = echo_text(tool_path(in), tool_path(in));
    EXPECT_EQ(sorted_lines(findings_of(r.out, echo)),
              sorted_lines(resize_line(big, 3000, 2000, 2048, 1024) + resize_line(small, 300, 200, 512, 256) +
                           saved_line(small)));
    EXPECT_EQ(strip_duration(r.out).substr(strip_duration(r.out).rfind("\nBad JPEG")),
              summary_text(0, 2, 0, 1));
    EXPECT_EQ(read_file(big), before);
    TgaFile t = parse_tga(read_file(small));
    EXPECT_EQ(t.pixels.width, 512);
    EXPECT_EQ(t.pixels.height, 256);
}

TEST_F(LargeSources, RealAllocationFailureUnderAnAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
#endif
    if (std::getenv("KORVANTILE_RUNNER") && *std::getenv("KORVANTILE_RUNNER"))
        GTEST_SKIP() << "the address-space limit is a POSIX hook";
    // 700 MiB of address space: room for the standard block and the 256 MiB
    // of decoded pixels of an 8192 x 8192 source, whose streamed stages
    // (about 10 MiB) fit the block. The whole-image stages of a 4096 x 4096
    // source need a 384 MiB item block beside its 64 MiB of pixels, which
    // the allocation refuses; the file after it is still repaired.
    const char* exe = std::getenv("KORVANTILE_EXE");
    std::string tool = exe && *exe ? exe : KORVANTILE_DEFAULT_EXE;
    std::string huge = put("huge.tga", tga_rle_grey(8192, 8192, 9));
    CommandResult r = run_command(
        {"bash", "-c", "ulimit -v 716800 && exec \"$@\"", "limited", tool, "--indir=" + in});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(findings_of(r.out, echo_text(in, in)),
              resize_line(huge, 8192, 8192, 2048, 1024) + "    Saved to " + huge + "\n");
    TgaFile t = parse_tga(read_file(huge));
    EXPECT_EQ(t.pixels.width, 2048);
    EXPECT_TRUE(all_grey(t, 9));
    remove_tree(in);
    make_dirs(in);

    std::string big = put("big.tga", tga_rle_grey(4096, 4096, 9));
    std::string small = put("small.tga", tga_bytes(noise_pixels(300, 200, 8), 24));
    std::vector<uint8_t> before = read_file(big);
    r = run_command({"bash", "-c", "ulimit -v 716800 && KORVANTILE_STAGES=whole exec \"$@\"", "limited", tool,
                     "--indir=" + in});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Not enough memory to repair " + big + " (403038208 bytes needed)\n");
    EXPECT_EQ(sorted_lines(findings_of(r.out, echo_text(in, in))),
              sorted_lines(resize_line(big, 4096, 4096, 2048, 1024) + resize_line(small, 300, 200, 512, 256) +
                           "    Saved to " + small + "\n"));
    EXPECT_EQ(strip_duration(r.out).substr(strip_duration(r.out).rfind("\nBad JPEG")),
              summary_text(0, 2, 0, 1));
    EXPECT_EQ(read_file(big), before);
}

}  // namespace
