#include <gtest/gtest.h>

#include <string>

#include "jobs/data_textures.h"

namespace {

TEST(DataTextures, SuffixTable)
{
    struct Case {
        const char* setting;   // null: the built-in lists
        const char* path;
        PixelData data;
    };
    // Matching ignores case and looks only at the end of the stem: "rock_n.old.tga" has the stem
    // "rock_n.old", so "_n" does not count. A given setting replaces the built-in lists instead of
    // adding to them, which is why "normal=_x" leaves "rock_n.tga" as colour.
    const Case cases[] = {
        {nullptr, "a/b/rock_n.tga", PixelData::Normals},
        {nullptr, "rock_NORMALS.TGA", PixelData::Normals},
        {nullptr, "rock_Local.jpg", PixelData::Normals},
        {nullptr, "rock_bump.tga", PixelData::Plain},
        {nullptr, "rock_disp", PixelData::Plain},                // no extension: the whole name
        {nullptr, "rock.tga", PixelData::Colour},
        {nullptr, "rock_nrm2.tga", PixelData::Colour},
        {nullptr, "rock_n.old.tga", PixelData::Colour},           // the stem ends before the last dot only
        {nullptr, "maps_n/rock.tga", PixelData::Colour},          // a directory is not the stem
        {nullptr, "maps_n\\rock.tga", PixelData::Colour},
        {nullptr, "C:\\maps\\rock_height.tga", PixelData::Plain},
        {nullptr, "_n.tga", PixelData::Normals},
        {"", "rock_n.tga", PixelData::Colour},
        {"normal=_x", "rock_X.tga", PixelData::Normals},
        {"normal=_x", "rock_n.tga", PixelData::Colour},
        {"HEIGHT=_h,_hh;NORMAL=_n", "rock_hh.tga", PixelData::Plain},
        {"height=_n;normal=_nn", "rock_nn.tga", PixelData::Normals},   // the longest match wins
        {"height=_n;normal=_nn", "rock_n.tga", PixelData::Plain},
        {"bogus=_n;normal=_q", "rock_n.tga", PixelData::Colour},
        {"normal=,,_q,", "rock_q.tga", PixelData::Normals},
        {"normal=_this_suffix_is_far_too_long_to_keep", "a_this_suffix_is_far_too_long_to_keep.tga",
         PixelData::Colour},
    };
    for (const Case& c : cases) {
        // A new table per row, so no suffix from an earlier setting can match.
        DataSuffixes s;
        data_suffixes_parse(c.setting, &s);
        EXPECT_EQ(int(pixel_data_of_path(c.path, &s)), int(c.data))
            << (c.setting ? c.setting : "(built-in)") << " " << c.path;
    }
}

} // namespace

// The pixel test and the decision it makes with the names, on generated
// images: normal maps of every kind, as TGA pixels and through JPEG, and
// colour art a normal-map name may be given.
#include <cmath>
#include <vector>

#include "support/generated_textures.h"

namespace {

Image image_of(Pixels& p) { return Image{p.rgba.data(), p.width, p.height, 4}; }

const char* const NORMAL_SUFFIXES[] = {"_n", "_nm", "_nrm", "_norm", "_normal", "_normals", "_normalmap", "_local", "_ddn"};

struct Generated {
    std::string name;
    Pixels pixels;
};

// Every normal-map kind at sizes from 2 x 2 to 640 x 480 (the same
// through JPEG is the end-to-end suite's: cjpeg is not there under Wine).
std::vector<Generated> generated_normal_maps()
{
    const int32_t sizes[][2] = {{2, 2}, {7, 5}, {96, 32}, {100, 90}, {300, 200}, {640, 480}};
    const char* kinds[] = {"flat", "bumpy", "height in alpha", "noisy", "creases", "bricks", "short", "rough"};
    std::vector<Generated> out;
    for (auto& sz : sizes)
        for (int32_t k = 0; k < 8; k++) {
            if (sz[0] == 2 && NormalKind(k) == NormalKind::Bricks)
                continue;   // four texels of one bevel corner: a tilted flat map, not a surface
            std::string name = std::string(kinds[k]) + " " + std::to_string(sz[0]) + "x" + std::to_string(sz[1]);
            out.push_back({name, generated_normal_map(NormalKind(k), sz[0], sz[1], 5)});
        }
    return out;
}

std::vector<Generated> generated_colour_art()
{
    const int32_t sizes[][2] = {{2, 2}, {7, 5}, {96, 32}, {100, 90}, {300, 200}, {640, 480}};
    const char* kinds[] = {"grey gradient", "light gradient", "grey widget", "blue widget", "photo", "sky", "pale sky", "sprite",
                           "bluish sky", "shaded panel"};
    std::vector<Generated> out;
    for (auto& sz : sizes)
        for (int32_t k = 0; k < 10; k++) {
            // A gentle periwinkle gradient of a few texels reads as a map
            // of a curved patch: the bands need 16 lines to tell them apart.
            bool gentle = ColourKind(k) == ColourKind::BluishSky || ColourKind(k) == ColourKind::ShadedPanel;
            if (gentle && sz[0] < 16 && sz[1] < 16)
                continue;
            std::string name = std::string(kinds[k]) + " " + std::to_string(sz[0]) + "x" + std::to_string(sz[1]);
            Pixels p = generated_colour(ColourKind(k), sz[0], sz[1], 5);
            out.push_back({name, std::move(p)});
        }
    return out;
}

TEST(DataTextures, NamesAndPixelsDecideTogether)
{
    // Every generated image under every normal-map suffix, a height
    // suffix and no suffix, in both rules: what it is resampled as, and why.
    struct Want {
        PixelData data;
        DataReason reason;
    };
    struct Row {
        bool normal_pixels;
        const char* suffix;   // "n" any normal-map suffix, "h" _height, "" none
        DataRule rule;
        Want want;
    };
    const Row rows[] = {
        {true, "n", DataRule::Names, {PixelData::Normals, DataReason::Both}},
        {true, "n", DataRule::Auto, {PixelData::Normals, DataReason::Both}},
        {false, "n", DataRule::Names, {PixelData::Colour, DataReason::Pixels}},
        {false, "n", DataRule::Auto, {PixelData::Colour, DataReason::Pixels}},
        {true, "h", DataRule::Auto, {PixelData::Plain, DataReason::Name}},
        {false, "h", DataRule::Names, {PixelData::Plain, DataReason::Name}},
        {true, "", DataRule::Names, {PixelData::Colour, DataReason::Name}},
        {true, "", DataRule::Auto, {PixelData::Normals, DataReason::Pixels}},
        {false, "", DataRule::Names, {PixelData::Colour, DataReason::Name}},
        {false, "", DataRule::Auto, {PixelData::Colour, DataReason::Both}},
    };
    std::vector<Generated> sets[2] = {generated_colour_art(), generated_normal_maps()};
    EXPECT_EQ(sets[0].size(), 56u);
    EXPECT_EQ(sets[1].size(), 47u);
    for (const Row& row : rows)
        for (Generated& g : sets[row.normal_pixels]) {
            std::vector<std::string> names;
            if (std::string(row.suffix) == "n")
                for (const char* s : NORMAL_SUFFIXES)
                    names.push_back(std::string("tex/wall") + s + ".tga");
            else
                names.push_back(std::string("tex/wall") + (row.suffix[0] ? "_height" : "") + ".jpg");
            for (const std::string& name : names) {
                DataDecision d = data_of_texture(name.c_str(), image_of(g.pixels), nullptr, row.rule);
                EXPECT_EQ(int(d.data), int(row.want.data)) << g.name << " as " << name;
                EXPECT_EQ(int(d.reason), int(row.want.reason)) << g.name << " as " << name;
            }
        }
}

// A surface whose every texel is tilted by `degrees` from straight up,
// turning round the whole circle (`arc` 360) or part of it centred on +x,
// scaled to `length`: 64 x 64, so every texel is read.
Pixels tilted_ring(double degrees, double arc, double length)
{
    const double PI = 3.14159265358979323846;
    Pixels p = solid_pixels(64, 64, 0, 0, 0, 255);
    double t = degrees * PI / 180.0;
    for (int32_t i = 0; i < 64 * 64; i++) {
        double a = ((i % 97) / 96.0 - 0.5) * arc * PI / 180.0;
        put_normal(p.at(i % 64, i / 64), length * std::sin(t) * std::cos(a), length * std::sin(t) * std::sin(a),
                   length * std::cos(t));
    }
    return p;
}

TEST(DataTextures, PixelTestMargins)
{
    struct Case {
        const char* what;
        Pixels pixels;
        bool normal_map;
    };
    Pixels bumpy = generated_normal_map(NormalKind::Bumpy, 64, 64, 1);
    auto inward = [&](int32_t count) {
        Pixels p = bumpy;
        for (int32_t i = 0; i < count; i++)
            p.at((i * 37) % 64, (i * 11) % 64)[2] = 120;   // z < 0
        return p;
    };
    auto scaled = [&](double length) {
        Pixels p = generated_normal_map(NormalKind::Bumpy, 64, 64, 1);
        for (int32_t y = 0; y < 64; y++)
            for (int32_t x = 0; x < 64; x++) {
                uint8_t* q = p.at(x, y);
                put_normal(q, (q[0] / 127.5 - 1.0) * length, (q[1] / 127.5 - 1.0) * length, (q[2] / 127.5 - 1.0) * length);
            }
        return p;
    };
    // x drifting down the image by `drift` in all, as colour that changes
    // across the image does; a height field's slopes cannot.
    auto drifting = [&](double drift) {
        Pixels p = bumpy;
        for (int32_t y = 0; y < 64; y++)
            for (int32_t x = 0; x < 64; x++) {
                uint8_t* q = p.at(x, y);
                put_normal(q, q[0] / 127.5 - 1.0 + drift * (y / 63.0 - 0.5), q[1] / 127.5 - 1.0, q[2] / 127.5 - 1.0);
            }
        return p;
    };
    Pixels alpha_noise = bumpy;
    for (int32_t i = 0; i < 64 * 64; i++)
        alpha_noise.rgba[size_t(i) * 4 + 3] = uint8_t((i * 97) % 256);
    Pixels blue_ramp = solid_pixels(64, 64, 128, 128, 128, 255);
    for (int32_t y = 0; y < 64; y++)
        for (int32_t x = 0; x < 64; x++)
            blue_ramp.at(x, y)[2] = uint8_t(190 + x);
    const Case cases[] = {
        // Lengths at the margins (the median of 0.70 .. 1.10).
        {"length 0.72", scaled(0.72), true},
        {"length 0.67", scaled(0.67), false},
        {"length 1.08", scaled(1.08), true},
        {"length 1.13", scaled(1.13), false},
        // Texels pointing inward: 40 of 4096 (0.98 %) and 42 (1.03 %).
        {"40 texels z < 0", inward(40), true},
        {"42 texels z < 0", inward(42), false},
        // The median tilt: 55 and 65 degrees from straight up.
        {"tilted 55 degrees", tilted_ring(55.0, 360.0, 1.0), true},
        {"tilted 65 degrees", tilted_ring(65.0, 360.0, 1.0), false},
        // The mean vector's tilt: 30 degrees round 240 of the circle
        // averages x 0.21, round 180 of it x 0.32.
        {"mean x 0.21", tilted_ring(30.0, 240.0, 1.0), true},
        {"mean x 0.32", tilted_ring(30.0, 180.0, 1.0), false},
        // The bands' mean x drifting by a share of the turn: 0.21 and 0.30
        // of it (at most 0.25).
        {"bands drift 0.21 of the turn", drifting(0.21), true},
        {"bands drift 0.30 of the turn", drifting(0.30), false},
        // Whatever alpha holds (a height map, noise) is not read.
        {"alpha noise", alpha_noise, true},
        // Flat: straight up is a normal map; short or any other colour not.
        {"flat up", solid_pixels(64, 64, 128, 128, 255), true},
        {"flat up, length 0.98", solid_pixels(64, 64, 128, 128, 252), true},
        {"flat up, length 0.76", solid_pixels(64, 64, 128, 128, 224), false},
        {"flat grey 201", solid_pixels(64, 64, 201, 201, 201), false},
        // Blue that brightens: lengths change as much as the vectors do.
        {"blue ramp", blue_ramp, false},
        // Tiny images: every texel read.
        {"1x1 up", solid_pixels(1, 1, 128, 128, 255), true},
        {"1x1 grey", solid_pixels(1, 1, 201, 201, 201), false},
        {"3x1 bumpy", generated_normal_map(NormalKind::Bumpy, 3, 1, 1), true},
        {"0x0", Pixels{}, false},
    };
    for (const Case& c : cases) {
        Pixels p = c.pixels;
        Image image{p.rgba.empty() ? nullptr : p.rgba.data(), p.width, p.height, 4};
        NormalMapMeasure m = measure_normal_map(image);
        EXPECT_EQ(normal_map_pixels(image), c.normal_map)
            << c.what << ": inward " << m.inward << " median z " << m.median_z << " mean " << m.mean_x << ","
            << m.mean_y << " length " << m.median_length << " deviation " << m.length_deviation << " turn "
            << m.turn_spread << " band drift " << m.band_drift << " (" << m.band_drift / m.turn_spread << ")";
    }
}

}  // namespace
