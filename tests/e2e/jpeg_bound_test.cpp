// The declared-size bound: a JPEG whose entropy-coded data is shorter than
// one bit per 8 x 8 block cannot be a whole image and is refused before
// decoding. It must never refuse a real file: every JPEG libjpeg-turbo's
// cjpeg makes at awkward sizes and settings still decodes, down to a flat
// 8192 x 8192 grey frame coded as a single optimised DC scan, which sits
// right at one bit per block.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class JpegBound : public TempTree {};

// A binary PPM (or PGM, from R) of `image`.
std::vector<uint8_t> pnm_bytes(const Pixels& image, bool grey)
{
    char header[64];
    std::snprintf(header, sizeof header, "%s\n%d %d\n255\n", grey ? "P5" : "P6", image.width,
                  image.height);
    std::vector<uint8_t> b(header, header + std::string(header).size());
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        b.insert(b.end(), image.rgba.begin() + long(i), image.rgba.begin() + long(i) + (grey ? 1 : 3));
    return b;
}

// A PPM (or PGM) of one colour, made without an RGBA copy.
std::vector<uint8_t> flat_pnm(int32_t width, int32_t height, const std::vector<uint8_t>& colour)
{
    char header[64];
    std::snprintf(header, sizeof header, "%s\n%d %d\n255\n", colour.size() == 1 ? "P5" : "P6",
                  width, height);
    std::vector<uint8_t> b(header, header + std::string(header).size());
    size_t at = b.size();
    b.resize(at + size_t(width) * size_t(height) * colour.size());
    for (size_t i = at; i < b.size(); i += colour.size())
        for (size_t c = 0; c < colour.size(); c++)
            b[i + c] = colour[c];
    return b;
}

bool cjpeg(const std::vector<std::string>& options, const std::string& source, const std::string& path)
{
    std::vector<std::string> argv = {"cjpeg"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-outfile", path, source});
    return run_command(argv).exit_code == 0;
}

TEST_F(JpegBound, EveryFileCjpegMakesStillDecodes)
{
    if (!have_program("cjpeg"))
        GTEST_SKIP() << "needs cjpeg (libjpeg-turbo-progs)";
    std::string work = dir + "/work";
    make_dirs(work);
    const std::vector<std::vector<std::string>> settings = {
        {},
        {"-progressive"},
        {"-optimize", "-quality", "1"},
        {"-quality", "100", "-sample", "1x1"},
        {"-restart", "1"},
        {"-restart", "1B", "-progressive"},
        {"-sample", "2x1"},
        {"-sample", "1x2", "-progressive"},
        {"-sample", "4x2"},
        {"-grayscale"},
        {"-grayscale", "-progressive", "-restart", "3B"},
    };
    const int sizes[][2] = {{1, 1}, {7, 9}, {4097, 3}, {3, 4099}, {333, 257}};
    int n = 0;
    for (const auto& size : sizes) {
        Pixels image = noise_pixels(size[0], size[1], uint32_t(size[0] * 31 + size[1]));
        for (bool grey : {false, true}) {
            std::string source = work + (grey ? "/source.pgm" : "/source.ppm");
            ASSERT_TRUE(write_file(source, pnm_bytes(image, grey)));
            for (const auto& s : settings) {
                if (grey != (s.size() && s[0] == "-grayscale"))
                    continue;
                ASSERT_TRUE(cjpeg(s, source, in + "/f" + std::to_string(n++) + ".jpg"));
            }
        }
    }
    // Flat 8192 x 8192 frames: one optimised DC scan (a single Huffman code
    // of one bit per block, the tightest a Huffman-coded file gets), grey
    // and 4:2:0 colour, and a progressive colour file at quality 1.
    std::string flat_grey = work + "/flat.pgm", flat_colour = work + "/flat.ppm";
    ASSERT_TRUE(write_file(flat_grey, flat_pnm(8192, 8192, {77})));
    ASSERT_TRUE(write_file(flat_colour, flat_pnm(8192, 8192, {90, 140, 200})));
    ASSERT_TRUE(write_text(work + "/dc-grey.txt", "0: 0 0 0 0;\n"));
    ASSERT_TRUE(write_text(work + "/dc-colour.txt", "0,1,2: 0 0 0 0;\n"));
    ASSERT_TRUE(cjpeg({"-optimize", "-scans", work + "/dc-grey.txt", "-grayscale"}, flat_grey,
                      in + "/flat-dc-grey.jpg"));
    ASSERT_TRUE(cjpeg({"-optimize", "-scans", work + "/dc-colour.txt"}, flat_colour,
                      in + "/flat-dc-colour.jpg"));
    ASSERT_TRUE(cjpeg({"-progressive", "-optimize", "-quality", "1"}, flat_colour,
                      in + "/flat-progressive.jpg"));
    remove_tree(work);

    ToolRun r = run_tool({"--indir=" + tool_path(in), "--readonly"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::string summary = strip_duration(r.out);
    EXPECT_NE(summary.find("Processing errors:   0\n"), std::string::npos) << r.out;
}

TEST_F(JpegBound, FrameFarLargerThanItsDataIsRefused)
{
    // A real 16 x 16 file's scan under a 23000 x 23000 header: "Failed to
    // open", one error, at once; the untouched file beside it decodes.
    std::string good = in + "/good.jpg", bad = in + "/bad.jpg";
    ASSERT_TRUE(make_jpeg(good, noise_pixels(16, 16, 9), 90, false));
    std::vector<uint8_t> b = read_file(good);
    size_t sof = 2;
    while (sof + 8 < b.size() && !(b[sof] == 0xFF && b[sof + 1] == 0xC0))
        ++sof;
    ASSERT_LT(sof + 8, b.size());
    b[sof + 5] = b[sof + 7] = uint8_t(23000 >> 8);
    b[sof + 6] = b[sof + 8] = uint8_t(23000 & 0xFF);
    ASSERT_TRUE(write_file(bad, b));
    ToolRun r = run_tool({"--indir=" + tool_path(in), "--readonly"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Failed to open " + tool_path(bad) + "\n");
    EXPECT_EQ(strip_duration(r.out).substr(strip_duration(r.out).rfind("\nBad JPEG")),
              summary_text(0, 0, 0, 1));
}

}  // namespace
