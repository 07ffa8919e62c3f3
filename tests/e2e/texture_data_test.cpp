// What a resize keeps beyond colour: normal maps (with a height map in
// alpha) resampled as data and renormalised, data suffixes and their
// environment setting, names checked against the pixels and --data=auto,
// --edges=auto per axis, and the colour a sprite keeps under its fully
// transparent texels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/generated_textures.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

const double PI = 3.14159265358979323846;

struct EnvSetting {
    const char* name;
    EnvSetting(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~EnvSetting() { unsetenv(name); }
};

class TextureData : public TempTree {
protected:
    ToolRun run(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--indir=" + tool_path(in), "--outdir=" + tool_path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(args);
    }
    Pixels output(const std::string& rel)
    {
        TgaFile t = parse_tga(read_file(out + "/" + rel));
        EXPECT_TRUE(t.ok) << rel;
        return t.pixels;
    }
};

// A bumpy surface: normals of a height field of two sines, the height in
// alpha, and a band of height 0 across the middle (alpha 0, the normals
// there still real).
Pixels bumpy_normal_map(int32_t w, int32_t h)
{
    Pixels p = solid_pixels(w, h, 0, 0, 0, 0);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            double u = 2.0 * PI * x / w, v = 2.0 * PI * y / h;
            double dx = 0.6 * std::cos(u) * std::cos(2.0 * v), dy = -1.2 * std::sin(u) * std::sin(2.0 * v);
            double length = std::sqrt(dx * dx + dy * dy + 1.0);
            double n[3] = {-dx / length, -dy / length, 1.0 / length};
            uint8_t* q = p.at(x, y);
            for (int c = 0; c < 3; c++)
                q[c] = uint8_t(std::lround((n[c] + 1.0) * 127.5));
            bool zero_band = y >= h * 2 / 5 && y < h * 3 / 5;
            q[3] = zero_band ? 0 : uint8_t(std::lround(127.5 + 120.0 * std::sin(u) * std::cos(v)));
        }
    return p;
}

// The centred geometry in double: destination i of an axis at
// (i + 0.5) src / dst - 0.5, a whole Lanczos 4 no narrower than one source
// sample, wrapped; no clamp.
std::vector<double> axis_weights(int32_t src, int32_t dst, int32_t i, std::vector<int32_t>* at)
{
    double scale = double(src) / dst, f = std::max(scale, 1.0), c = (i + 0.5) * scale - 0.5;
    std::vector<double> w;
    at->clear();
    double sum = 0.0;
    for (int64_t j = int64_t(std::floor(c - 4.0 * f)); j <= int64_t(std::ceil(c + 4.0 * f)); j++) {
        double x = std::fabs((j - c) / f);
        double k = x >= 4.0 ? 0.0 : x == 0.0 ? 1.0 : (std::sin(PI * x) / (PI * x)) * (std::sin(PI * x / 4.0) / (PI * x / 4.0));
        w.push_back(k);
        at->push_back(int32_t(((j % src) + src) % src));
        sum += k;
    }
    for (double& k : w)
        k /= sum;
    return w;
}

// The map's vectors (2 v / 255 - 1) resized in double and renormalised.
std::vector<double> reference_normals(const Pixels& p, int32_t tw, int32_t th)
{
    std::vector<double> rows(size_t(tw) * p.height * 3, 0.0), out(size_t(tw) * th * 3, 0.0);
    std::vector<int32_t> at;
    for (int32_t x = 0; x < tw; x++) {
        std::vector<double> w = axis_weights(p.width, tw, x, &at);
        for (int32_t y = 0; y < p.height; y++)
            for (size_t t = 0; t < w.size(); t++)
                for (int c = 0; c < 3; c++)
                    rows[(size_t(y) * tw + x) * 3 + c] += w[t] * (p.at(at[t], y)[c] / 127.5 - 1.0);
    }
    for (int32_t y = 0; y < th; y++) {
        std::vector<double> w = axis_weights(p.height, th, y, &at);
        for (int32_t x = 0; x < tw; x++) {
            double* n = &out[(size_t(y) * tw + x) * 3];
            for (size_t t = 0; t < w.size(); t++)
                for (int c = 0; c < 3; c++)
                    n[c] += w[t] * rows[(size_t(at[t]) * tw + x) * 3 + c];
            double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int c = 0; c < 3; c++)
                n[c] /= length;
        }
    }
    return out;
}

TEST_F(TextureData, NormalMapWithHeightInAlphaStaysUnitAndTrue)
{
    // 100 x 90 goes to 128 x 128 rounding up and to 64 x 64 rounding down.
    struct Case {
        const char* round;
        int32_t tw, th;
    };
    const Case cases[] = {{"up", 128, 128}, {"down", 64, 64}};
    Pixels map = bumpy_normal_map(100, 90);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.round);
        remove_tree(in);
        remove_tree(out);
        make_dirs(in);
        put("rock_norm.tga", tga_bytes(map, 32));
        put("rock.tga", tga_bytes(map, 32));
        ToolRun r = run({std::string("--roundmode=") + c.round});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        Pixels got = output("rock_norm.tga");
        ASSERT_EQ(got.width, c.tw);
        ASSERT_EQ(got.height, c.th);
        std::vector<double> want = reference_normals(map, c.tw, c.th);
        std::vector<double> errors;
        double worst_unit = 0.0, worst_hidden = 0.0;
        int64_t height_zero = 0;
        for (int32_t y = 0; y < c.th; y++)
            for (int32_t x = 0; x < c.tw; x++) {
                const uint8_t* q = got.at(x, y);
                double n[3], length = 0.0, dot = 0.0;
                for (int k = 0; k < 3; k++) {
                    n[k] = q[k] / 127.5 - 1.0;
                    length += n[k] * n[k];
                }
                length = std::sqrt(length);
                worst_unit = std::max(worst_unit, std::fabs(length - 1.0));
                for (int k = 0; k < 3; k++)
                    dot += n[k] / length * want[(size_t(y) * c.tw + x) * 3 + k];
                double degrees = std::acos(std::clamp(dot, -1.0, 1.0)) * 180.0 / PI;
                errors.push_back(degrees);
                if (q[3] == 0) {
                    height_zero++;
                    worst_hidden = std::max(worst_hidden, degrees);
                }
            }
        std::sort(errors.begin(), errors.end());
        // Within 8-bit rounding: each component is off by at most 1/255.
        EXPECT_LE(worst_unit, std::sqrt(3.0) / 255.0);
        EXPECT_LE(errors[errors.size() * 99 / 100], 1.0);
        // The band of height 0 keeps its normals.
        EXPECT_GT(height_zero, int64_t(c.tw) * c.th / 10);
        EXPECT_LE(worst_hidden, 2.0);

        // Without the suffix the same pixels are colour: alpha resamples
        // alike, the colour channels do not (gamma, premultiplied).
        Pixels colour = output("rock.tga");
        int colour_differs = 0;
        for (int32_t y = 0; y < c.th; y++)
            for (int32_t x = 0; x < c.tw; x++) {
                ASSERT_EQ(colour.at(x, y)[3], got.at(x, y)[3]) << x << "," << y;
                colour_differs += std::memcmp(colour.at(x, y), got.at(x, y), 3) != 0;
            }
        EXPECT_GT(colour_differs, c.tw * c.th / 10);
    }
}

TEST_F(TextureData, SuffixesFollowTheEnvironmentSetting)
{
    // One picture under many names; each output must be byte for byte the
    // output of a reference name of its kind (colour, normal map, height
    // map), made in a run with the built-in lists. A step between two
    // normals tilted 37 degrees either way along x (a normal map's pixels,
    // so a normal-map name keeps it one) shows the kinds apart: gamma when
    // colour, renormalised when a normal map, linear when a height map.
    enum Kind { Colour, Normals, Height };
    struct Case {
        const char* setting;   // null: unset
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {nullptr, "wall_NRM.tga", Normals},        {nullptr, "wall_Height.tga", Height},
        {nullptr, "wall_DDN.tga", Normals},        {nullptr, "wall_normalmap.tga", Normals},
        {nullptr, "wall_nrm_old.tga", Colour},     {nullptr, "wall.tga", Colour},
        {nullptr, "wall_nrm.jpg.tga", Colour},     {nullptr, "dir_n/wall.tga", Colour},
        {"", "wall_nrm.tga", Colour},              {"", "wall_bump.tga", Colour},
        {"normal=_bumpy", "wall_bumpy.tga", Normals}, {"normal=_bumpy", "wall_norm.tga", Colour},
        {"height=_h;normal=_q", "wall_H.tga", Height}, {"height=_h;normal=_q", "wall_Q.tga", Normals},
        {"height=_h;normal=_q", "wall_disp.tga", Colour}, {"colour=_x;normal=_a,_b", "wall_b.tga", Normals},
    };
    Pixels step = solid_pixels(24, 24, 51, 128, 230, 255);
    for (int32_t y = 0; y < 24; y++)
        for (int32_t x = 12; x < 24; x++)
            step.at(x, y)[0] = 204;
    const char* reference_names[] = {"ref.tga", "ref_norm.tga", "ref_height.tga"};
    std::vector<uint8_t> reference[3];
    for (int k = 0; k < 3; k++)
        put(reference_names[k], tga_bytes(step, 32));
    ToolRun r = run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (int k = 0; k < 3; k++)
        reference[k] = read_file(out + "/" + reference_names[k]);
    EXPECT_NE(reference[Colour], reference[Normals]);
    EXPECT_NE(reference[Colour], reference[Height]);
    EXPECT_NE(reference[Normals], reference[Height]);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " " + c.name);
        remove_tree(in);
        remove_tree(out);
        make_dirs(in);
        put(c.name, tga_bytes(step, 32));
        if (c.setting) {
            EnvSetting s("KORVANTILE_DATA_SUFFIXES", c.setting);
            r = run();
        } else {
            r = run();
        }
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(read_file(out + "/" + c.name) == reference[c.kind]);
    }
}

// A disc sprite whose transparent texels hold a colour of their own.
Pixels disc_sprite(const uint8_t hidden[3])
{
    Pixels p = solid_pixels(40, 40, hidden[0], hidden[1], hidden[2], 0);
    for (int32_t y = 0; y < 40; y++)
        for (int32_t x = 0; x < 40; x++) {
            double dx = x - 19.5, dy = y - 19.5;
            if (dx * dx + dy * dy <= 12.0 * 12.0) {
                uint8_t* q = p.at(x, y);
                q[0] = 230, q[1] = 180, q[2] = 40, q[3] = 255;
            }
        }
    return p;
}

TEST_F(TextureData, SpriteKeepsTheColourUnderItsTransparentTexels)
{
    const uint8_t hidden[3] = {30, 140, 220};
    const uint8_t black[3] = {0, 0, 0};
    for (const char* round : {"up", "down"}) {
        SCOPED_TRACE(round);
        remove_tree(in);
        remove_tree(out);
        make_dirs(in);
        put("sprite.tga", tga_bytes(disc_sprite(hidden), 32));
        put("plain.tga", tga_bytes(disc_sprite(black), 32));
        ToolRun r = run({std::string("--roundmode=") + round});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        Pixels sprite = output("sprite.tga"), plain = output("plain.tga");
        int32_t side = std::string(round) == "up" ? 64 : 32;
        ASSERT_EQ(sprite.width, side);
        int transparent = 0, worst = 0;
        for (int32_t y = 0; y < side; y++)
            for (int32_t x = 0; x < side; x++) {
                const uint8_t* s = sprite.at(x, y);
                const uint8_t* p = plain.at(x, y);
                ASSERT_EQ(s[3], p[3]);
                if (s[3] != 0) {
                    // Visible texels never see the hidden colour.
                    ASSERT_EQ(std::memcmp(s, p, 4), 0) << x << "," << y;
                    continue;
                }
                transparent++;
                for (int c = 0; c < 3; c++) {
                    worst = std::max(worst, std::abs(int(s[c]) - int(hidden[c])));
                    ASSERT_EQ(p[c], 0) << x << "," << y;
                }
            }
        EXPECT_GT(transparent, side * side / 3);
        EXPECT_LE(worst, 2);
    }
}

// What the report says of each item: path -> "data reason horizontal
// vertical" (null fields as "-"), through Python's json parser.
std::map<std::string, std::string> report_decisions(const std::string& report)
{
    const char* script =
        "import json,sys\n"
        "for r in json.load(open(sys.argv[1]))['items']:\n"
        "    f=[r.get(k) or '-' for k in ('data','data_reason','edges_horizontal','edges_vertical')]\n"
        "    print(r['path'].replace('\\\\','/')+'|'+' '.join(f))\n";
    CommandResult c = run_command({"python3", "-c", script, report});
    EXPECT_EQ(c.exit_code, 0) << c.err;
    std::map<std::string, std::string> out;
    std::istringstream lines(c.out);
    for (std::string line; std::getline(lines, line);) {
        size_t bar = line.find('|');
        if (bar != std::string::npos)
            out[line.substr(0, bar)] = line.substr(bar + 1);
    }
    return out;
}

TEST_F(TextureData, AGreyGradientNamedLikeANormalMapKeepsItsGradient)
{
    // A widget's "normal" state beside its other states: resized as the
    // colour it is, byte for byte as the same picture without the suffix.
    Pixels gradient = generated_colour(ColourKind::GreyGradient, 96, 32, 1);
    put("d/box_n.tga", tga_bytes(gradient, 24));
    put("d/box.tga", tga_bytes(gradient, 24));
    ToolRun r = run({"--report=" + tool_path(dir + "/report.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Pixels named = output("d/box_n.tga");
    std::set<int> values;
    for (int32_t y = 0; y < named.height; y++)
        for (int32_t x = 0; x < named.width; x++)
            values.insert(named.at(x, y)[0]);
    EXPECT_GE(values.size(), 100u);
    EXPECT_TRUE(read_file(out + "/d/box_n.tga") == read_file(out + "/d/box.tga"));
    std::map<std::string, std::string> d = report_decisions(dir + "/report.json");
    EXPECT_EQ(d["d/box_n.tga"], "colour pixels wrap wrap");
    EXPECT_EQ(d["d/box.tga"], "colour name wrap wrap");
    // A read-only run says what a resize would take each file for.
    r = run_tool({"--indir=" + tool_path(in), "--readonly", "--edges=auto",
                  "--report=" + tool_path(dir + "/report.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    d = report_decisions(dir + "/report.json");
    EXPECT_EQ(d["d/box_n.tga"], "colour pixels clamp wrap");
    EXPECT_EQ(d["d/box.tga"], "colour name clamp wrap");
}

TEST_F(TextureData, NamesArePutToThePixelsAndAutoFindsUnnamedMaps)
{
    // Generated normal maps (TGA, and JPEG at qualities 60 and 90) and
    // colour art (TGA and JPEG) under every normal-map suffix, and the same
    // without one. Named colour art comes out as the unnamed copy does,
    // byte for byte; named maps stay maps. With --data=auto at least 95 %
    // of the unnamed maps are found, and no colour image.
    const char* suffixes[] = {"_n", "_nm", "_nrm", "_norm", "_normal", "_normals", "_normalmap", "_local", "_ddn"};
    const int32_t sizes[][2] = {{96, 32}, {100, 90}, {300, 200}};
    struct Entry {
        std::string named, unnamed;
        bool normal_map;
    };
    std::vector<Entry> entries;
    int32_t n = 0;
    auto add = [&](const Pixels& p, bool normal_map, const std::string& stem, int quality) {
        std::string ext = quality ? ".jpg" : ".tga";
        for (const char* suffix : suffixes) {
            // Every colour image under every suffix; each map under one.
            if (normal_map && suffix != suffixes[n % 9])
                continue;
            Entry e{(normal_map ? "maps/" : "art/") + stem + suffix + ext, (normal_map ? "plain_maps/" : "plain_art/") + stem + ext, normal_map};
            if (quality) {
                ASSERT_TRUE(make_jpeg(place(e.named), p, quality, false));
                ASSERT_TRUE(make_jpeg(place(e.unnamed), p, quality, false));
            } else {
                put(e.named, tga_bytes(p, 32));
                put(e.unnamed, tga_bytes(p, 32));
            }
            entries.push_back(e);
        }
        n++;
    };
    for (auto& sz : sizes) {
        std::string size = std::to_string(sz[0]) + "x" + std::to_string(sz[1]);
        for (int32_t k = 0; k < 8; k++) {
            Pixels p = generated_normal_map(NormalKind(k), sz[0], sz[1], uint32_t(k + 1));
            for (int quality : {0, 60, 90})
                add(p, true, "map" + std::to_string(k) + "_" + size + "_q" + std::to_string(quality), quality);
        }
        for (int32_t k = 0; k < 10; k++) {
            Pixels p = generated_colour(ColourKind(k), sz[0], sz[1], uint32_t(k + 1));
            for (int quality : {0, 85})
                add(p, false, "art" + std::to_string(k) + "_" + size + "_q" + std::to_string(quality), quality);
        }
    }
    // JPEG has no alpha: the sprite as JPEG is a disc on black.
    ASSERT_GT(entries.size(), 400u);
    const std::string report = dir + "/report.json";
    ToolRun r = run({"--report=" + tool_path(report)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> names_run = report_decisions(report);
    for (const Entry& e : entries) {
        if (e.normal_map) {
            EXPECT_EQ(names_run[e.named], "normals both wrap wrap") << e.named;
            EXPECT_EQ(names_run[e.unnamed], "colour name wrap wrap") << e.unnamed;
        } else {
            EXPECT_EQ(names_run[e.named], "colour pixels wrap wrap") << e.named;
            EXPECT_TRUE(read_file(out + "/" + e.named) == read_file(out + "/" + e.unnamed)) << e.named;
        }
    }
    remove_tree(out);
    r = run({"--data=auto", "--report=" + tool_path(report)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Data textures   : Auto\n"), std::string::npos) << r.out;
    std::map<std::string, std::string> auto_run = report_decisions(report);
    int32_t maps = 0, found = 0;
    for (const Entry& e : entries) {
        if (e.normal_map) {
            maps++;
            found += auto_run[e.unnamed] == "normals pixels wrap wrap";
            EXPECT_EQ(auto_run[e.named], "normals both wrap wrap") << e.named;
            // Found by its pixels, a map is resampled as the named one is.
            if (auto_run[e.unnamed] == "normals pixels wrap wrap") {
                EXPECT_TRUE(read_file(out + "/" + e.named) == read_file(out + "/" + e.unnamed)) << e.unnamed;
            }
        } else {
            EXPECT_EQ(auto_run[e.unnamed], "colour both wrap wrap") << e.unnamed;
        }
    }
    EXPECT_GE(found * 100, maps * 95) << found << " of " << maps;
}

TEST_F(TextureData, EdgesAutoChoosesPerAxisAndMatchesTheExplicitModes)
{
    // Each image in three runs (auto, wrap, clamp): the modes the report
    // gives per axis, and the auto output byte for byte that of the run
    // whose mode it chose on every axis that is resized.
    enum Mode { W, C };
    struct Case {
        const char* name;
        EdgeArt art;
        int32_t w, h;   // 128 x 128 targets
        Mode horizontal, vertical;
    };
    const Case cases[] = {
        {"tiling.tga", EdgeArt::Tiling, 100, 90, W, W},
        {"strip_both.tga", EdgeArt::TilingX, 100, 90, W, C},
        {"strip_across.tga", EdgeArt::TilingX, 100, 128, W, C},   // only the width changes
        {"strip_down.tga", EdgeArt::TilingX, 128, 90, W, C},      // only the height changes
        {"sky_face.tga", EdgeArt::SkyFace, 100, 90, C, C},
        {"sprite.tga", EdgeArt::Sprite, 100, 90, C, C},
        {"panel.tga", EdgeArt::Hud, 100, 90, C, C},
        {"flat.tga", EdgeArt::Flat, 100, 90, W, W},
    };
    for (const Case& c : cases)
        put(c.name, tga_bytes(generated_edge_art(c.art, c.w, c.h, 2), 32));
    const std::string report = dir + "/report.json";
    std::map<std::string, std::vector<uint8_t>> got[3];
    const char* modes[] = {"auto", "wrap", "clamp"};
    std::map<std::string, std::string> decided;
    for (int m = 0; m < 3; m++) {
        remove_tree(out);
        ToolRun r = run({std::string("--edges=") + modes[m], "--report=" + tool_path(report)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (m == 0) {
            EXPECT_NE(r.out.find("Edges           : Auto\n"), std::string::npos) << r.out;
            decided = report_decisions(report);
        }
        for (const Case& c : cases)
            got[m][c.name] = read_file(out + "/" + c.name);
    }
    auto name_of = [](Mode e) { return std::string(e == W ? "wrap" : "clamp"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decided[c.name], "colour name " + name_of(c.horizontal) + " " + name_of(c.vertical));
        bool across = c.w != 128, down = c.h != 128;
        Mode only = across && !down ? c.horizontal : c.vertical;
        if (c.horizontal == c.vertical || across != down) {
            EXPECT_TRUE(got[0][c.name] == got[only == W ? 1 : 2][c.name]);
        } else {
            // Wrapped across and clamped down: like neither single mode.
            EXPECT_FALSE(got[0][c.name] == got[1][c.name]);
            EXPECT_FALSE(got[0][c.name] == got[2][c.name]);
        }
    }
    // A sky face's edge rows under auto keep to their own side: the top
    // row stays far from the bottom one, as with clamp.
    Pixels sky = parse_tga(got[0]["sky_face.tga"]).pixels, wrapped = parse_tga(got[1]["sky_face.tga"]).pixels;
    auto top_bottom = [](const Pixels& p) {
        double sum = 0.0;
        for (int32_t x = 0; x < p.width; x++)
            for (int c = 0; c < 3; c++)
                sum += std::abs(int(p.at(x, 0)[c]) - int(p.at(x, p.height - 1)[c]));
        return sum / (p.width * 3);
    };
    EXPECT_GT(top_bottom(sky), top_bottom(wrapped) + 10.0);
}

}  // namespace
