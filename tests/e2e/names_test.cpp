// File names as the report prints them: a name with a control character is
// escaped, so every finding stays one line and a name cannot print a line
// that passes for one of the tool's own (here a fake summary line); a name
// without one prints exactly as it is.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class Names : public TempTree {};

TEST_F(Names, ControlCharactersPrintEscapedOnOneLine)
{
    if (tool_is_windows())
        GTEST_SKIP() << "Windows file names cannot hold control characters";
    std::vector<uint8_t> bad = tga_bytes(noise_pixels(3, 3, 1), 24);
    const std::string fake = "a\nProcessing errors:   0.tga";
    make_dirs(in + "/sub\ndir");
    ASSERT_TRUE(write_file(in + "/" + fake, bad));
    ASSERT_TRUE(write_file(in + "/sub\ndir/g.tga", bad));
    ASSERT_TRUE(write_text(in + "/b\\c\t.png", "x"));
    ASSERT_TRUE(write_text(in + "/d\\e.png", "x"));
    ASSERT_TRUE(write_text(in + "/sub\ndir/d\\e.png", "x"));
    ASSERT_TRUE(write_text(in + "/f\x01.jpg", "not an image"));

    ToolRun r = run_tool({"--indir=" + in});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Failed to open " + in + "/f\\x01.jpg\n");
    std::string a = in + "/a\\nProcessing errors:   0.tga";
    std::string g = in + "/sub\\ndir/g.tga";
    EXPECT_EQ(sorted_lines(findings_of(r.out, echo_text(in, in))),
              sorted_lines("Processing " + in + "/d\\e.png... unsupported image file format\n" +
                           "Processing " + in + "/b\\\\c\\t.png... unsupported image file format\n" +
                           "Processing " + in + "/sub\\ndir/d\\\\e.png... unsupported image file format\n" +
                           "Processing " + a + "... 3x3 -> 4x4\n" + "    Saved to " + a + "\n" +
                           "Processing " + g + "... 3x3 -> 4x4\n" + "    Saved to " + g + "\n"));
    EXPECT_EQ(strip_duration(r.out).substr(strip_duration(r.out).rfind("\nBad JPEG")),
              summary_text(0, 2, 3, 1));
    EXPECT_EQ(parse_tga(read_file(in + "/" + fake)).pixels.width, 4);
}

TEST_F(Names, TheSettingsEchoEscapesTheDirectories)
{
    if (tool_is_windows())
        GTEST_SKIP() << "Windows file names cannot hold control characters";
    std::string odd = dir + "/in\\put\n";
    make_dirs(odd);
    ToolRun r = run_tool({"--indir=" + odd});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string printed = dir + "/in\\\\put\\n";
    EXPECT_EQ(strip_duration(r.out), echo_text(printed, printed) + summary_text(0, 0, 0, 0));

    r = run_tool({"--indir=" + odd + "missing"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Invalid input directory!\nReceived: " + printed + "missing\nResolved: " +
                         printed + "missing\n");
}

}  // namespace
