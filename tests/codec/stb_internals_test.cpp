// The stb internals the hooks of codec/stb_glue.h reach, held to those of
// the stb_image they were written against. The hooks drive stb's JPEG
// loader a step at a time and read its records by name; a new stb that
// moved, resized or reordered those records may also have changed the
// steps they copy, so the test names what to read again rather than let
// the build go on trusting them.
#include <gtest/gtest.h>

#include "codec/stb_glue.h"

namespace {

struct Field {
    const char* name;
    int64_t StbInternals::*field;
    int64_t written_against;   // stb_image 2.27, x86-64 (Linux and mingw-w64 alike)
};

TEST(StbInternals, AreThoseTheHooksWereWrittenAgainst)
{
    const char* read_again =
        "\nThe coefficient reader (rewrite/jpeg_coefficient_read.cpp) and the hooks in "
        "stb_impl.cpp follow stbi__decode_jpeg_image and the records of stb_image 2.27; "
        "read them against this stb, then update this table.";
    StbInternals in_use = stb_internals_in_use();
    EXPECT_STREQ(in_use.version, "2.27") << "stb_image is not 2.27." << read_again;
    if (sizeof(void*) != 8)
        GTEST_SKIP() << "the sizes below are recorded for 64-bit pointers";
    const Field fields[] = {
        {"sizeof(stbi__context)", &StbInternals::context_size, 224},
        {"stbi__context::img_x", &StbInternals::context_img_x, 0},
        {"stbi__context::img_y", &StbInternals::context_img_y, 4},
        {"stbi__context::img_n", &StbInternals::context_img_n, 8},
        {"sizeof(stbi__jpeg)", &StbInternals::jpeg_size, 18568},
        {"stbi__jpeg::s", &StbInternals::jpeg_s, 0},
        {"stbi__jpeg::dequant", &StbInternals::jpeg_dequant, 13448},
        {"stbi__jpeg::img_comp", &StbInternals::jpeg_img_comp, 18080},
        {"stbi__jpeg::marker", &StbInternals::jpeg_marker, 18472},
        {"stbi__jpeg::progressive", &StbInternals::jpeg_progressive, 18480},
        {"stbi__jpeg::jfif", &StbInternals::jpeg_jfif, 18504},
        {"stbi__jpeg::app14_color_transform", &StbInternals::jpeg_app14_color_transform, 18508},
        {"stbi__jpeg::restart_interval", &StbInternals::jpeg_restart_interval, 18536},
        {"sizeof(stbi__jpeg::img_comp[0])", &StbInternals::component_size, 96},
        {"img_comp[].id", &StbInternals::component_id, 0},
        {"img_comp[].h", &StbInternals::component_h, 4},
        {"img_comp[].v", &StbInternals::component_v, 8},
        {"img_comp[].tq", &StbInternals::component_tq, 12},
        {"img_comp[].raw_data", &StbInternals::component_raw_data, 56},
        {"img_comp[].raw_coeff", &StbInternals::component_raw_coeff, 64},
        {"img_comp[].coeff", &StbInternals::component_coeff, 80},
        {"img_comp[].coeff_w", &StbInternals::component_coeff_w, 88},
        {"img_comp[].coeff_h", &StbInternals::component_coeff_h, 92},
    };
    for (const Field& f : fields)
        EXPECT_EQ(in_use.*f.field, f.written_against)
            << f.name << " is " << in_use.*f.field << " bytes, not " << f.written_against << "."
            << read_again;
}

}  // namespace
