/*
 * Checks how a path's name decides what its pixels hold: each row's setting is parsed into a
 * suffix table, and the path is then looked up in that table and compared with the expected kind.
 * The table is the only thing passed between the two calls, so parsing has to come first.
 */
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
