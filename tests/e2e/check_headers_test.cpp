// --check answers from the headers alone: the JPEG marker walk with its
// bounds and the TGA header with the length it implies. On every whole
// file it must say what the full read (--readonly) says, line for line;
// a damaged header fails both; damage only the decoder can see (a JPEG
// cut inside its scan data, corrupt scan data) passes the check and fails
// the full read, as the manual says.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class CheckHeaders : public TempTree {
protected:
    ToolRun run(const std::string& mode) { return run_tool({"--indir=" + in, mode, "--quiet"}); }
};

std::vector<uint8_t> jpeg_file(const std::string& path, const Pixels& image, bool progressive)
{
    if (!make_jpeg(path, image, 90, progressive))
        return {};
    return read_file(path);
}

// The offset of the first SOS marker, found by hand.
size_t first_scan_data(const std::vector<uint8_t>& b)
{
    for (size_t i = 2; i + 3 < b.size(); i++)
        if (b[i] == 0xFF && b[i + 1] == 0xDA)
            return i + 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
    return 0;
}

TEST_F(CheckHeaders, OnWholeFilesTheCheckSaysWhatTheFullReadSays)
{
    if (!have_program("cjpeg"))
        GTEST_SKIP() << "needs cjpeg (libjpeg-turbo-progs)";
    // Every kind the readers take, good and bad sizes: what the packaged
    // fixtures hold (their own failures included), and cjpeg's settings
    // that give a sequential file one scan per component or restart
    // markers, where the walk must not stop early.
    CommandResult copied = run_command({"cp", "-r", KORVANTILE_FIXTURES "/codec", in + "/fixtures"});
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
    const std::vector<std::vector<std::string>> settings = {
        {},
        {"-progressive"},
        {"-restart", "1"},
        {"-sample", "2x2", "-optimize"},
        {"-grayscale"},
        {"-scans", dir + "/separate.txt"},
    };
    // A sequential script of one scan per component.
    ASSERT_TRUE(write_text(dir + "/separate.txt", "0;\n1;\n2;\n"));
    const int sizes[][2] = {{16, 16}, {30, 20}, {64, 3000}};
    int n = 0;
    for (const auto& size : sizes) {
        Pixels image = noise_pixels(size[0], size[1], uint32_t(size[0] + size[1]));
        for (const auto& s : settings)
            ASSERT_TRUE(cjpeg_encode(place("made/" + std::to_string(n++) + ".jpg"), image, s));
        put("made/" + std::to_string(n++) + ".tga", tga_bytes(image, 32));
        put("made/" + std::to_string(n++) + ".tga", tga_rle_grey(size[0], size[1], 77));
    }
    ToolRun full = run("--readonly");
    ToolRun check = run("--check");
    ASSERT_EQ(full.exit_code, 0) << full.err;
    EXPECT_EQ(strip_duration(check.out), strip_duration(full.out)) << check.err;
    EXPECT_EQ(check.err, full.err);
    // The tree holds findings and the fixtures' failures.
    EXPECT_EQ(check.exit_code, full.err.empty() ? 4 : 3);
    EXPECT_NE(check.out.find("bad JPEG encoding"), std::string::npos);
    EXPECT_NE(check.out.find("64x3000 -> 32x2048"), std::string::npos) << check.out;
}

TEST_F(CheckHeaders, DamageTheHeadersShowFailsDamageInTheDataOnlyTheFullRead)
{
    if (!have_program("cjpeg"))
        GTEST_SKIP() << "needs cjpeg (libjpeg-turbo-progs)";
    Pixels image = noise_pixels(64, 32, 7);
    std::vector<uint8_t> baseline = jpeg_file(dir + "/b.jpg", image, false);
    std::vector<uint8_t> progressive = jpeg_file(dir + "/p.jpg", image, true);
    std::vector<uint8_t> tga = tga_bytes(noise_pixels(30, 20, 8), 24);
    ASSERT_FALSE(baseline.empty());
    size_t data = first_scan_data(baseline);
    ASSERT_GT(data, 0u);

    auto cut = [](std::vector<uint8_t> b, size_t size) { b.resize(size); return b; };
    // A marker no decoder takes, in the middle of the scan data; EOI kept.
    std::vector<uint8_t> stray = baseline;
    stray[(data + stray.size()) / 2] = 0xFF;
    stray[(data + stray.size()) / 2 + 1] = 0xC8;
    std::vector<uint8_t> huge = baseline;        // the frame declares 8000 x 8000
    for (size_t i = 2; i + 9 < huge.size(); i++)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0x1F, huge[i + 6] = 0x40, huge[i + 7] = 0x1F, huge[i + 8] = 0x40;
            break;
        }

    const std::string failed = "Failed to open ";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* finding;     // the finding line's tail, or "" for none
        int check_code;
        bool check_fails;
        bool full_fails;
    };
    const Case cases[] = {
        {"good.jpg", baseline, "", 0, false, false},
        {"size.tga", tga, "30x20 -> 32x32", 4, false, false},
        {"progressive.jpg", progressive, "bad JPEG encoding", 4, false, false},
        {"cut-in-tables.jpg", cut(baseline, 60), "", 3, true, true},
        {"cut-in-scan-header.jpg", cut(baseline, data - 3), "", 3, true, true},
        {"cut-tga-header.tga", cut(tga, 10), "", 3, true, true},
        {"cut-tga-pixels.tga", cut(tga, tga.size() - 1), "", 3, true, true},
        // Run-length data shorter than the fewest packets its pixels need.
        {"cut-tga-packets.tga", cut(tga_rle_grey(256, 256, 5), 400), "", 3, true, true},
        {"declares-more-than-it-holds.jpg", huge, "", 3, true, true},
        {"cut-in-data.jpg", cut(baseline, data + (baseline.size() - data) / 2), "", 0, false, true},
        {"stray-marker-in-data.jpg", stray, "", 0, false, true},
        {"progressive-cut-in-data.jpg", cut(progressive, progressive.size() - 40),
         "bad JPEG encoding", 4, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(in);
        make_dirs(in);
        std::string path = put(c.name, c.bytes);
        std::string shown = tool_path(path);
        ToolRun check = run("--check");
        ToolRun full = run("--readonly");
        std::string finding = *c.finding ? "Processing " + shown + "... " + c.finding + "\n" : "";
        EXPECT_EQ(check.exit_code, c.check_code);
        EXPECT_EQ(check.err, c.check_fails ? failed + shown + "\n" : "");
        EXPECT_EQ(full.err, c.full_fails ? failed + shown + "\n" : "");
        EXPECT_EQ(findings_of(check.out, ""), finding);
        // The full read reports the finding only of a file it can decode.
        EXPECT_EQ(findings_of(full.out, ""), c.full_fails ? "" : finding);
    }
}

}  // namespace
