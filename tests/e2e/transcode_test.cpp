// Progressive JPEGs of good size as the tool writes them: at the default
// quality 100 rewritten as baseline from their own coefficients (djpeg
// decodes the pixels of the source), otherwise re-encoded by stb exactly
// as before: below 100, with KORVANTILE_REENCODE=stb, and whenever the
// file cannot be written as baseline. The lines and counters are the same
// either way.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codec/read/decode.h"
#include "codec/write/encode.h"
#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets its own input and output tree from the base fixture, fills the input with
// `put_cjpeg`, calls `run`, then compares what the tool printed and wrote.
class Transcode : public TempTree {
protected:
    void SetUp() override
    {
        // The override replaces the base's SetUp, so it has to be called here, before anything
        // uses the tree. A skip raised in SetUp keeps the test body from running.
        TempTree::SetUp();
        if (!have_program("cjpeg") || !have_program("djpeg"))
            GTEST_SKIP() << "needs libjpeg-turbo-progs";
    }

    // A progressive JPEG of `p` made by cjpeg with `args`, at `rel`.
    std::string put_cjpeg(const std::string& rel, const Pixels& p, std::vector<std::string> args,
                          const char* scan_script = nullptr)
    {
        std::string path = place(rel);
        std::string pnm = dir + "/source.ppm";
        // A binary PPM is this text header followed by raw RGB. A 64 x 32 picture gives "P6\n64
        // 32\n255\n" and then 64 * 32 * 3 = 6144 bytes.
        std::string header = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
        Bytes b(header.begin(), header.end());
        // PPM has no alpha, so three bytes of each four-byte pixel are taken.
        for (size_t i = 0; i < p.rgba.size(); i += 4)
            b.insert(b.end(), p.rgba.begin() + long(i), p.rgba.begin() + long(i) + 3);
        EXPECT_TRUE(write_file(pnm, b));
        std::vector<std::string> argv = {"cjpeg"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (scan_script) {
            std::string script = dir + "/scans.txt";
            write_text(script, scan_script);
            argv.insert(argv.end(), {"-scans", script});
        }
        argv.insert(argv.end(), {"-outfile", path, pnm});
        // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function
        // that returns a value.
        EXPECT_EQ(run_command(argv).exit_code, 0) << path;
        return path;
    }

    ToolRun run(std::vector<std::string> extra = {}, const char* reencode = nullptr)
    {
        // The variable is set in this process for the tool to inherit. It is unset after the run
        // whatever `reencode` was, so a later call with nullptr isn't steered by an earlier "stb".
        if (reencode)
            setenv("KORVANTILE_REENCODE", reencode, 1);
        std::vector<std::string> args = {"--indir=" + tool_path(in), "--outdir=" + tool_path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolRun r = run_tool(args);
        unsetenv("KORVANTILE_REENCODE");
        return r;
    }
};

// A smooth picture with detail, so every band has coefficients.
Pixels picture(int32_t w, int32_t h)
{
    Pixels p = noise_pixels(w, h, 7);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint8_t* px = p.at(x, y);
            // A ramp of 4 per pixel plus 0 to 15 of noise, wrapping at 256: at x = 63 the sum can
            // reach 252 + 15 = 267, which is stored as 11.
            px[0] = uint8_t(x * 4 + (px[0] >> 4));
            px[1] = uint8_t(y * 4 + (px[1] >> 4));
            px[2] = uint8_t((x ^ y) * 2);
        }
    return p;
}

// What the tool wrote before the rewrite existed: stb's encode of the
// decoded source at `quality`.
Bytes stb_reencode(const std::string& path, int quality)
{
    Bytes file = read_file(path);
    Image image;
    bool progressive = false;
    // A source that can't be decoded gives an empty result, which the caller has to rule out
    // before comparing.
    if (!load_image_from_memory(file.data(), int64_t(file.size()), &image, &progressive))
        return {};
    EncodeBuffer buffer = {};
    // The path is named explicitly, so this reference takes the stb encoder at quality 100 too,
    // where the tool itself would rewrite the coefficients.
    bool ok = encode_image_on(&buffer, image, ImageKind::Jpeg, quality, EncodePath::Stb);
    Bytes out;
    // The bytes belong to `buffer`, so they are copied out before the release. Both releases also
    // run when the encode failed.
    if (ok)
        out.assign(buffer.bytes, buffer.bytes + buffer.size);
    encode_buffer_release(&buffer);
    release_image(image.pixels);
    return out;
}

TEST_F(Transcode, TheDefaultQualityKeepsTheSourcePixels)
{
    std::string a = put_cjpeg("a.jpg", picture(64, 32), {"-progressive", "-quality", "90"});
    std::string g = put_cjpeg("sub/g.jpg", picture(32, 32), {"-progressive", "-grayscale"});
    ToolRun r = run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Both sides are sorted, so the order in which the two files are handled doesn't matter.
    EXPECT_EQ(sorted_lines(findings_of(r.out, echo_text(tool_path(in), tool_path(out)))),
              sorted_lines("Processing " + tool_path(a) + "... bad JPEG encoding\n" +
                           "    Saved to " + tool_join(tool_path(out), "a.jpg") + "\n" +
                           "Processing " + tool_path(g) + "... bad JPEG encoding\n" +
                           "    Saved to " + tool_join(tool_join(tool_path(out), "sub"), "g.jpg") + "\n"));
    EXPECT_NE(r.out.find(summary_text(2, 0, 0, 0)), std::string::npos) << r.out;
    for (const char* rel : {"a.jpg", "sub/g.jpg"}) {
        SCOPED_TRACE(rel);
        Bytes written = read_file(out + "/" + rel);
        // 0xC0 is the marker of a baseline frame; a progressive one has 0xC2.
        EXPECT_EQ(read_jpeg_frame(written).marker, 0xC0);
        EXPECT_EQ(read_jpeg_frame(written).sampling, read_jpeg_frame(read_file(in + "/" + rel)).sampling);
        Pixels source, result;
        ASSERT_TRUE(djpeg_decode(in + "/" + rel, &source));
        ASSERT_TRUE(djpeg_decode(out + "/" + rel, &result));
        // The same decoder reads both files, so a difference of zero means the coefficients and
        // quantisation came through unchanged. A second lossy encode would be expected to move
        // some values.
        EXPECT_EQ(max_channel_difference(source, result), 0);
    }
}

TEST_F(Transcode, EveryOtherWayGivesTheStbReencode)
{
    // One DC scan and one AC scan for each component, none interleaved. With 4x4 sampling an MCU
    // would hold 16 + 1 + 1 = 18 blocks, and JPEG allows at most 10 in an interleaved scan.
    const char* separate_dc = "0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n"
                              "0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n";
    // `quality` is what the run should echo and what the reference is encoded with. In the last
    // two rows the source itself rules out baseline: its 8-bit quantisation tables end at 255, and
    // its MCU at 10 blocks.
    struct Case {
        const char* name;
        std::vector<std::string> cjpeg;
        const char* scan_script;
        std::vector<std::string> options;
        const char* reencode;
        int quality;
    } cases[] = {
        {"KORVANTILE_REENCODE=stb", {"-progressive"}, nullptr, {}, "stb", 100},
        {"--jpeg=95", {"-progressive"}, nullptr, {"--jpeg=95"}, nullptr, 95},
        {"--jpeg=99", {"-progressive"}, nullptr, {"--jpeg=99"}, nullptr, 99},
        {"quantisation values above 255", {"-progressive", "-quality", "1"}, nullptr, {}, nullptr, 100},
        {"18 blocks per MCU", {"-progressive", "-sample", "4x4"}, separate_dc, {}, nullptr, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one output name, so a file left from the row before could pass for this
        // row's result.
        remove_tree(out);
        std::string path = put_cjpeg("f.jpg", picture(64, 64), c.cjpeg, c.scan_script);
        ToolRun r = run(c.options, c.reencode);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(findings_of(r.out, echo_text(tool_path(in), tool_path(out), false, "Lanczos4",
                                               "Up", c.quality)),
                  "Processing " + tool_path(path) +
                                            "... bad JPEG encoding\n    Saved to " +
                                            tool_join(tool_path(out), "f.jpg") + "\n");
        Bytes expected = stb_reencode(path, c.quality);
        // Without this check a failed reference and a missing output, both empty, could compare
        // equal.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(read_file(out + "/f.jpg") == expected);
    }
}

// A file the decoder refuses is refused as before, whatever the rule.
TEST_F(Transcode, AFileThatFailsStillFailsTheSameWay)
{
    std::string whole = put_cjpeg("cut.jpg", picture(64, 32), {"-progressive"});
    Bytes b = read_file(whole);
    b.resize(b.size() / 2);
    write_file(whole, b);
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would leave the list without a common type to deduce.
    for (const char* reencode : {static_cast<const char*>(nullptr), "stb"}) {
        ToolRun r = run({}, reencode);
        EXPECT_EQ(r.err, "Failed to open " + tool_path(whole) + "\n");
        EXPECT_NE(r.out.find(summary_text(0, 0, 0, 1)), std::string::npos) << r.out;
        EXPECT_FALSE(file_exists(out + "/cut.jpg"));
    }
}

}  // namespace
