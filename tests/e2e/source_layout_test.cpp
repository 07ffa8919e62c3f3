// Outputs that keep their sources' layout (--tga=source): every stored
// form of TGA, raw and run-length, both row orders, resized and written as
// stb_image_write writes the tool's pixels with the matching channel count
// and run-length switch. The pixels come from the default run's file,
// parsed by hand; stb's writer is called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"
#include "support/tga_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// stb's TGA of `p` at `comp` channels (grey R, grey and alpha R and A).
Bytes stb_tga(const Pixels& p, int comp, bool run_length)
{
    return stb_tga_bytes(stb_channels(p.rgba, comp), p.width, p.height, comp, run_length);
}

// A 13 x 7 picture: a flat band (runs for the run-length coder) beside
// distinct colours and alphas, at most 256 colours for an 8-bit map.
std::vector<uint8_t> source_pattern()
{
    std::vector<uint8_t> rgba = tga_test_pattern(13, 7);
    for (int32_t y = 0; y < 7; y++)
        for (int32_t x = 0; x < 5; x++)
            std::memcpy(&rgba[size_t(y * 13 + x) * 4], "\x50\x90\x30\xff", 4);
    return rgba;
}

struct TgaSource {
    const char* name;
    TgaStore store;
    bool mapped;
    int comp;   // what the source layout writes
};

// Every stored form: a colour map's entries become 24 or 32-bit colour
// (8-bit entries, which decode as grey, too, as the default writes them).
const TgaSource TGA_SOURCES[] = {
    {"grey8", TgaStore::Grey8, false, 1},
    {"grey_alpha16", TgaStore::GreyAlpha16, false, 2},
    {"rgb15", TgaStore::Rgb15, false, 3},
    {"rgb16", TgaStore::Rgb16, false, 3},
    {"rgb24", TgaStore::Rgb24, false, 3},
    {"rgba32", TgaStore::Rgba32, false, 4},
    {"map_grey8", TgaStore::Grey8, true, 4},
    {"map_rgb15", TgaStore::Rgb15, true, 3},
    {"map_rgb16", TgaStore::Rgb16, true, 3},
    {"map_rgb24", TgaStore::Rgb24, true, 3},
    {"map_rgba32", TgaStore::Rgba32, true, 4},
};

class SourceLayout : public TempTree {};

TEST_F(SourceLayout, EveryTgaFormKeepsItsLayoutAsStbWritesIt)
{
    struct Made {
        std::string name;
        int comp;
        bool rle;
    };
    std::vector<Made> made;
    for (const TgaSource& s : TGA_SOURCES)
        for (bool rle : {false, true})
            for (bool top_down : {false, true}) {
                TgaLayout layout;
                layout.store = s.store;
                layout.colour_mapped = s.mapped;
                layout.rle = rle;
                layout.top_down = top_down;
                std::string name = std::string(s.name) + (rle ? "_rle" : "_raw") +
                                   (top_down ? "_top" : "_bottom") + ".tga";
                Bytes bytes = build_tga(source_pattern(), 13, 7, layout);
                ASSERT_FALSE(bytes.empty()) << name;
                put(name, bytes);
                made.push_back({name, s.comp, rle});
            }
    std::string raw = dir + "/raw", kept = dir + "/kept";
    ToolRun a = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(raw), "-q"});
    ToolRun b = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(kept), "-q",
                          "--tga=source", "--report=" + tool_path(dir + "/report.json")});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(strip_duration(a.out), strip_duration(b.out));   // the same lines, none new
    // The report: each output's bytes beside its source's, and the sums.
    CommandResult report = run_command({"python3", KORVANTILE_FIXTURES "/../e2e/report_lines.py",
                                        dir + "/report.json", "/", "outputs"});
    ASSERT_EQ(report.exit_code, 0) << report.out;
    std::string want_lines;
    size_t source_total = 0, output_total = 0;
    for (const Made& m : made) {
        size_t source = read_file(in + "/" + m.name).size(),
               output = read_file(kept + "/" + m.name).size();
        source_total += source;
        output_total += output;
        want_lines += "output " + m.name + " " + std::to_string(source) + " " +
                      std::to_string(output) + " None None\n";
    }
    want_lines += "totals " + std::to_string(made.size()) + " " + std::to_string(source_total) +
                  " " + std::to_string(output_total) + "\n";
    // Records come in the work list's order: compare as sorted lines.
    auto sorted = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream s(text);
        for (std::string line; std::getline(s, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sorted(report.out), sorted(want_lines));
    for (const Made& m : made) {
        const std::string& name = m.name;
        SCOPED_TRACE(name);
        TgaFile def = parse_tga(read_file(raw + "/" + name));
        ASSERT_TRUE(def.ok);
        ASSERT_EQ(def.pixels.width, 16);
        ASSERT_EQ(def.pixels.height, 8);
        // Grey written as colour has R = G = B (and opaque alpha
        // without alpha): the grey layout loses nothing.
        for (size_t i = 0; m.comp <= 2 && i < def.pixels.rgba.size(); i += 4) {
            const uint8_t* px = &def.pixels.rgba[i];
            ASSERT_TRUE(px[0] == px[1] && px[1] == px[2]) << i / 4;
            ASSERT_TRUE(m.comp == 2 || px[3] == 255) << i / 4;
        }
        Bytes got = read_file(kept + "/" + name);
        Bytes want = stb_tga(def.pixels, m.comp, m.rle);
        EXPECT_TRUE(got == want) << got.size() << " bytes, stb's " << want.size();
        ASSERT_GE(got.size(), 18u);
        EXPECT_EQ(got[2], (m.comp <= 2 ? 3 : 2) + (m.rle ? 8 : 0));
        EXPECT_EQ(got[16], m.comp * 8);
    }
}

}  // namespace
