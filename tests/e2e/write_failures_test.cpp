// The ends of processing that are not a saved file: a destination that
// cannot be written and a disk that fills up mid-write are reported and
// counted, leave the old file as it was, and the run goes on. (Sources too
// big for the stage arena: large_sources_test.cpp.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class WriteFailures : public TempTree {};


TEST_F(WriteFailures, DestinationThatIsADirectory)
{
    // Permission bits do not stop root; a directory in the file's place does.
    std::string a = put("a.tga", tga_bytes(noise_pixels(30, 20, 1), 24));
    std::string b = put("b.jpg", tga_bytes(noise_pixels(30, 20, 2), 24));
    std::string c = put("c.tga", tga_bytes(noise_pixels(30, 20, 3), 24));
    make_dirs(out + "/a.tga/inside");
    make_dirs(out + "/b.jpg");
    ToolRun r = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(out)});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(sorted_lines(r.err), sorted_lines("stbi_write_tga failed\nstbi_write_jpg failed\n"));
    std::string echo = echo_text(tool_path(in), tool_path(out));
    EXPECT_EQ(sorted_lines(findings_of(r.out, echo)),
              sorted_lines(resize_line(a, 30, 20, 32, 32) + resize_line(b, 30, 20, 32, 32) +
                           resize_line(c, 30, 20, 32, 32) + "    Saved to " +
                           tool_path(out + "/c.tga") + "\n"));
    EXPECT_EQ(strip_duration(r.out).substr(strip_duration(r.out).rfind("\nBad JPEG")),
              summary_text(0, 3, 0, 2));
    EXPECT_TRUE(file_exists(out + "/a.tga/inside"));
    EXPECT_EQ(sorted_lines(run_command({"find", out, "-mindepth", "1"}).out),
              sorted_lines(out + "/a.tga\n" + out + "/a.tga/inside\n" + out + "/b.jpg\n" + out +
                           "/c.tga\n"));
}

// Standard output is flushed before every error line, so a log that takes
// both streams shows each failure after the line it belongs to.
TEST_F(WriteFailures, AFailureFollowsItsProcessingLineInOneLog)
{
    std::string a = put("a.tga", tga_bytes(noise_pixels(3, 3, 1), 24));
    make_dirs(out + "/a.tga");
    ToolRun r = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(out)}, "", true);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(strip_duration(r.out), echo_text(tool_path(in), tool_path(out)) +
                                         resize_line(a, 3, 3, 4, 4) + "stbi_write_tga failed\n" +
                                         summary_text(0, 1, 0, 1));
}

TEST_F(WriteFailures, FullDiskDuringAnInPlaceRewriteKeepsTheOriginal)
{
    if (std::getenv("KORVANTILE_RUNNER") && *std::getenv("KORVANTILE_RUNNER"))
        GTEST_SKIP() << "the file size limit is a POSIX hook";
    // 300 x 200 becomes 512 x 256: 393,234 bytes of TGA against a limit of
    // 256 KiB. The small one fits. SIGXFSZ keeps the disposition a shell
    // gives it (the default ends the process); the tool ignores it itself,
    // so a write past the limit fails with EFBIG instead of killing it.
    std::string big = put("big.tga", tga_bytes(noise_pixels(300, 200, 4), 24));
    std::string small = put("small.tga", tga_bytes(noise_pixels(3, 3, 5), 24));
    std::vector<uint8_t> big_before = read_file(big);
    const char* exe = std::getenv("KORVANTILE_EXE");
    std::string tool = exe && *exe ? exe : KORVANTILE_DEFAULT_EXE;
    CommandResult r = run_command(
        {"bash", "-c", "ulimit -f 256 && exec \"$@\"", "limited", tool,
         "--indir=" + in});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "stbi_write_tga failed\n");
    EXPECT_EQ(sorted_lines(findings_of(r.out, echo_text(in, in))),
              sorted_lines(resize_line(big, 300, 200, 512, 256) + resize_line(small, 3, 3, 4, 4) +
                           "    Saved to " + small + "\n"));
    EXPECT_EQ(strip_duration(r.out).substr(strip_duration(r.out).rfind("\nBad JPEG")),
              summary_text(0, 2, 0, 1));
    EXPECT_EQ(read_file(big), big_before);
    TgaFile t = parse_tga(read_file(small));
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.pixels.width, 4);
    // No temporary file is left behind.
    EXPECT_EQ(sorted_lines(run_command({"ls", "-A", in}).out),
              sorted_lines("big.tga\nsmall.tga\n"));
}

}  // namespace
