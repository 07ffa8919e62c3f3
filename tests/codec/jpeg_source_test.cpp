// The writer that follows its source against the default writer: given a
// source the default writer made itself (stb's tables, identifiers 1, 2,
// 3, 4:2:0 up to quality 90 and 4:4:4 above), it must compute the very
// coefficients the default writer computes from the same pixels, so both
// files decode to the same pixels although their Huffman tables differ.
// That pins the colour conversion, the 2 x 2 average, the edge
// replication, the DCT and the rounding to the default writer's own.
#include "codec/write/jpeg_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/read/decode.h"
#include "codec/write/encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes rgba_picture(int32_t w, int32_t h, uint32_t seed)
{
    Bytes p(size_t(w) * size_t(h) * 4);
    uint32_t s = seed;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint8_t* px = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
            s = s * 1664525u + 1013904223u;
            px[0] = uint8_t(x * 7 + y * 3);
            px[1] = uint8_t((x / 4 + y / 3) % 2 ? 220 : 30);
            px[2] = uint8_t(s >> 24);
            px[3] = 255;
        }
    return p;
}

Bytes decoded(const uint8_t* data, int64_t size, int32_t* components)
{
    Image image;
    bool progressive = false;
    if (!load_image_from_memory(data, size, &image, &progressive))
        return {};
    Bytes pixels(image.pixels, image.pixels + int64_t(image.width) * image.height * 4);
    *components = image.components;
    release_image(image.pixels);
    return pixels;
}

struct Shape {
    int32_t w, h;
};

TEST(JpegSource, StbsOwnTablesGiveTheDefaultWritersCoefficients)
{
    encode_init();
    const Shape shapes[] = {{1, 1}, {17, 9}, {37, 23}, {64, 32}, {130, 70}};
    for (const Shape& s : shapes)
        for (int32_t quality : {100, 91, 90, 50, 10}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " q" << quality);
            Bytes rgba = rgba_picture(s.w, s.h, uint32_t(s.w + quality));
            Image image{rgba.data(), s.w, s.h, 3};
            EncodeBuffer source = {}, followed = {};
            ASSERT_TRUE(encode_image(&source, image, ImageKind::Jpeg, quality));
            JpegFollow why = JpegFollow::NotRead;
            ASSERT_TRUE(jpeg_encode_following(&followed, image, source.bytes, source.size, &why))
                << jpeg_follow_text(why);
            EXPECT_EQ(why, JpegFollow::Follows);
            int32_t a = 0, b = 0;
            Bytes want = decoded(source.bytes, source.size, &a);
            Bytes got = decoded(followed.bytes, followed.size, &b);
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(b, 3);
            EXPECT_TRUE(got == want);
            encode_buffer_release(&source);
            encode_buffer_release(&followed);
        }
}

TEST(JpegSource, BytesThatAreNoJpegAreNotFollowed)
{
    Bytes rgba = rgba_picture(8, 8, 1);
    Image image{rgba.data(), 8, 8, 3};
    const Bytes sources[] = {{}, {0xFF, 0xD8}, {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0}, Bytes(64, 0)};
    for (const Bytes& source : sources) {
        EncodeBuffer b = {};
        JpegFollow why = JpegFollow::Follows;
        EXPECT_FALSE(jpeg_encode_following(&b, image, source.data(), int64_t(source.size()), &why));
        EXPECT_EQ(why, JpegFollow::NotRead);
        encode_buffer_release(&b);
    }
}

}  // namespace
