// Whether an image tiles along each axis, judged from its pixels: the
// generated art of a pack (tiling textures, trim strips, sky faces,
// sprites, interface panels, flat colour) at sizes that enlarge and
// reduce, and the same images rolled by half an axis, which moves any seam
// to the middle and brings the inside to the edges.
#include <gtest/gtest.h>

#include <string>

#include "resample/kernels.h"
#include "resample/seams.h"
#include "support/generated_textures.h"

namespace {

const ResizeFilter LANCZOS4{lanczos4, 4.0f};

Pixels rolled(const Pixels& p, int32_t dx, int32_t dy)
{
    Pixels out = p;
    for (int32_t y = 0; y < p.height; y++)
        for (int32_t x = 0; x < p.width; x++)
            std::copy_n(p.at((x + dx) % p.width, (y + dy) % p.height), 4, out.at(x, y));
    return out;
}

EdgeMode mode_of(Pixels& p, SeamAxis axis, int32_t target)
{
    Image image{p.rgba.data(), p.width, p.height, 4};
    int32_t len = axis == SeamAxis::Horizontal ? p.width : p.height;
    return seam_edge_mode(image, axis, seam_reach(len, target, LANCZOS4));
}

TEST(Seams, GeneratedArtWrapsOnlyWhereItTiles)
{
    const EdgeMode W = EdgeMode::Wrap, C = EdgeMode::Clamp;
    struct Case {
        const char* name;
        EdgeArt art;
        EdgeMode horizontal, vertical;
    };
    const Case cases[] = {
        {"tiling", EdgeArt::Tiling, W, W},
        {"tiling across only", EdgeArt::TilingX, W, C},
        {"sky face", EdgeArt::SkyFace, C, C},
        {"sprite, one texel of transparent border", EdgeArt::Sprite, C, C},
        {"panel in a bevelled frame", EdgeArt::Hud, C, C},
        {"flat colour", EdgeArt::Flat, W, W},
    };
    // Sources and targets: enlarged, reduced by up to 2 (the reach then
    // doubles), odd sizes. Smaller images: SmallImagesHaveLittleToJudge.
    const int32_t sizes[][4] = {{96, 96, 128, 128}, {100, 60, 128, 64}, {300, 200, 256, 256},
                                {640, 480, 1024, 512}, {2000, 1500, 1024, 1024}, {65, 40, 64, 32}};
    for (const Case& c : cases)
        for (auto& s : sizes)
            for (uint32_t seed = 1; seed <= 3; seed++) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]) +
                             " seed " + std::to_string(seed));
                Pixels p = generated_edge_art(c.art, s[0], s[1], seed);
                EXPECT_EQ(int(mode_of(p, SeamAxis::Horizontal, s[2])), int(c.horizontal));
                EXPECT_EQ(int(mode_of(p, SeamAxis::Vertical, s[3])), int(c.vertical));
            }
}

TEST(Seams, SmallImagesHaveLittleToJudge)
{
    // At 33 x 17 the reach (5) is a third of the height: a sky face's
    // clouds change as much inside five columns as across the seam, so
    // across it is judged tiling (the vertical gradient still clamps), and
    // a panel's 2-texel frame at top and bottom meets itself across the
    // seam (51.7 against 36.9 inside, under 1.5 times): wrap vertically.
    // The tiling texture and the sprite are judged as at every size.
    struct Case {
        EdgeArt art;
        EdgeMode horizontal, vertical;
    };
    const EdgeMode W = EdgeMode::Wrap, C = EdgeMode::Clamp;
    const Case cases[] = {{EdgeArt::Tiling, W, W}, {EdgeArt::SkyFace, W, C}, {EdgeArt::Hud, C, W}, {EdgeArt::Sprite, C, C}};
    for (const Case& c : cases)
        for (uint32_t seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE(testing::Message() << "art " << int(c.art) << " seed " << seed);
            Pixels p = generated_edge_art(c.art, 33, 17, seed);
            EXPECT_EQ(int(mode_of(p, SeamAxis::Horizontal, 32)), int(c.horizontal));
            EXPECT_EQ(int(mode_of(p, SeamAxis::Vertical, 16)), int(c.vertical));
        }
}

TEST(Seams, RollingMovesTheSeam)
{
    // A tiling texture rolled by half still tiles; a sky face rolled by
    // half its width brings its seam inside and its middle to the edges,
    // which then continue each other.
    Pixels tiling = generated_edge_art(EdgeArt::Tiling, 300, 200, 2);
    Pixels tiling_rolled = rolled(tiling, 150, 100);
    EXPECT_EQ(int(mode_of(tiling_rolled, SeamAxis::Horizontal, 256)), int(EdgeMode::Wrap));
    EXPECT_EQ(int(mode_of(tiling_rolled, SeamAxis::Vertical, 256)), int(EdgeMode::Wrap));
    Pixels sky = generated_edge_art(EdgeArt::SkyFace, 300, 200, 2);
    EXPECT_EQ(int(mode_of(sky, SeamAxis::Horizontal, 256)), int(EdgeMode::Clamp));
    Pixels sky_rolled = rolled(sky, 150, 0);
    EXPECT_EQ(int(mode_of(sky_rolled, SeamAxis::Horizontal, 256)), int(EdgeMode::Wrap));
    EXPECT_EQ(int(mode_of(sky_rolled, SeamAxis::Vertical, 256)), int(EdgeMode::Clamp));
}

TEST(Seams, ReachAndMeasureAtTheEnds)
{
    // The reach is what the first and last destinations read past the
    // edge: Lanczos 4 enlarging reads 4 and a bit, reducing by 2 or 4 that
    // many times more from a centre half a sample in; never more than half
    // the axis, and nothing on one line.
    EXPECT_EQ(seam_reach(96, 128, LANCZOS4), 5);
    EXPECT_EQ(seam_reach(2000, 1024, LANCZOS4), 8);
    EXPECT_EQ(seam_reach(4096, 1024, LANCZOS4), 15);
    EXPECT_EQ(seam_reach(5, 8, LANCZOS4), 2);
    EXPECT_EQ(seam_reach(1, 4, LANCZOS4), 0);
    // One line wraps (nothing to judge); a 2-line axis is two blocks of 1.
    Pixels line = generated_edge_art(EdgeArt::SkyFace, 40, 1, 1);
    EXPECT_EQ(int(mode_of(line, SeamAxis::Vertical, 4)), int(EdgeMode::Wrap));
    Pixels two = solid_pixels(3, 2, 0, 0, 0);
    std::fill_n(two.at(0, 1), 12, uint8_t(255));
    Image image{two.rgba.data(), 3, 2, 4};
    SeamMeasure m = measure_seam(image, SeamAxis::Vertical, 1);
    // Across: black against white; inside: each block against the other,
    // which is the same pair.
    EXPECT_DOUBLE_EQ(m.across, 191.25);   // (255 * 3 + 0 alpha) / 4
    EXPECT_DOUBLE_EQ(m.inside, 191.25);
    // A wholly transparent image has no clear edge of its own: flat.
    Pixels clear = solid_pixels(16, 16, 9, 9, 9, 0);
    Image c{clear.rgba.data(), 16, 16, 4};
    EXPECT_FALSE(measure_seam(c, SeamAxis::Horizontal, 4).clear_edge);
    EXPECT_EQ(int(seam_edge_mode(c, SeamAxis::Horizontal, 4)), int(EdgeMode::Wrap));
}

}  // namespace
