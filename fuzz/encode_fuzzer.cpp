// Fuzz target for the fast writers: the fuzzer chooses an image (its size,
// channel count, JPEG quality including the values stb clamps, and the
// pixels) and every writer encodes it (TGAs raw and run-length, in the
// default layout and in the source's; a JPEG that follows a source the
// default writer made, which must decode to that source's pixels); any byte that differs from stb's own
// encoding traps. The kernel sets this processor lacks are left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/read/decode.h"
#include "codec/write/encode.h"
#include "codec/write/jpeg_source.h"

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

// Seven header bytes: width and height (1..200 each), channels, quality,
// and how much pseudo-random noise goes over the pixels.
constexpr size_t HEADER = 7;

void stb_append(void* context, void* data, int size)
{
    auto* b = static_cast<std::vector<uint8_t>*>(context);
    b->insert(b->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// stb's own run-length coder, its switch on for this call only (the tool
// keeps it off for the run and writes run-length TGAs itself on every path).
std::vector<uint8_t> stb_rle(const uint8_t* packed, int32_t w, int32_t h, int32_t comp)
{
    std::vector<uint8_t> bytes;
    stbi_write_tga_with_rle = 1;
    stbi_write_tga_to_func(stb_append, &bytes, w, h, comp, packed);
    stbi_write_tga_with_rle = 0;
    return bytes;
}

// The RGBA the writer hands over, packed as stb reads `comp` channels.
std::vector<uint8_t> packed_of_rgba(const uint8_t* rgba, int32_t w, int32_t h, int32_t comp)
{
    std::vector<uint8_t> p;
    for (size_t i = 0; i < size_t(w) * size_t(h) * 4; i += 4) {
        if (comp == 2) {
            p.push_back(rgba[i]);
            p.push_back(rgba[i + 3]);
        } else {
            for (int32_t c = 0; c < comp; c++)
                p.push_back(rgba[i + size_t(c)]);
        }
    }
    return p;
}

std::vector<uint8_t> encoded(const uint8_t* px, int32_t w, int32_t h, int32_t comp,
                             int32_t quality, bool jpeg, bool run_length, EncodePath path)
{
    EncodeBuffer b = {};
    bool ok = jpeg ? encode_jpeg(&b, px, w, h, comp, quality, path)
                   : encode_tga(&b, px, w, h, comp, path, run_length);
    std::vector<uint8_t> bytes;
    if (ok)
        bytes.assign(b.bytes, b.bytes + b.size);
    else
        bytes.push_back(0xEE);   // failure is an outcome of its own
    encode_buffer_release(&b);
    return bytes;
}

std::vector<uint8_t> encoded_image(const uint8_t* px, int32_t w, int32_t h, int32_t comp,
                                   int32_t quality, ImageKind kind, TgaWriteLayout layout,
                                   EncodePath path)
{
    EncodeBuffer b = {};
    Image image{const_cast<uint8_t*>(px), w, h, comp};
    std::vector<uint8_t> bytes;
    if (encode_image_on(&b, image, kind, quality, path, layout))
        bytes.assign(b.bytes, b.bytes + b.size);
    encode_buffer_release(&b);
    return bytes;
}

// The decoded RGBA of JPEG bytes; empty when they do not decode.
std::vector<uint8_t> decoded(const uint8_t* bytes, int64_t size)
{
    Image image;
    bool progressive = false;
    std::vector<uint8_t> pixels;
    if (load_image_from_memory(bytes, size, &image, &progressive)) {
        pixels.assign(image.pixels, image.pixels + int64_t(image.width) * image.height * 4);
        release_image(image.pixels);
    }
    return pixels;
}

// Following a source the default writer made from the same pixels gives
// the default writer's coefficients, so the same decoded pixels.
void follow_default(const uint8_t* px, int32_t w, int32_t h, int32_t comp, int32_t quality)
{
    Image image{const_cast<uint8_t*>(px), w, h, comp};
    EncodeBuffer source = {}, followed = {};
    if (encode_image(&source, image, ImageKind::Jpeg, quality)) {
        JpegFollow why = JpegFollow::NotRead;
        bool ok = jpeg_encode_following(&followed, image, source.bytes, source.size, &why);
        // Only a coefficient a baseline scan cannot code may refuse it.
        if (!ok && why != JpegFollow::Coefficients)
            __builtin_trap();
        if (ok && decoded(followed.bytes, followed.size) != decoded(source.bytes, source.size))
            __builtin_trap();
    }
    encode_buffer_release(&source);
    encode_buffer_release(&followed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialised = false;
    if (!initialised) {
        encode_init();
        initialised = true;
    }
    if (size < HEADER)
        return 0;
    int32_t w = 1 + (data[0] | data[1] << 8) % 200;
    int32_t h = 1 + (data[2] | data[3] << 8) % 200;
    int32_t comp = 1 + data[4] % 4;
    int32_t quality = int8_t(data[5]);
    uint32_t noise_bits = data[6] % 9;   // 0: the fuzzer's bytes alone
    // The pixels repeat the rest of the input (zeros when there is none),
    // noise added, in an exact-size block so a read past the end shows.
    size_t pixels = size_t(w) * size_t(h) * 4;
    uint8_t* px = static_cast<uint8_t*>(std::malloc(pixels));
    uint32_t state = 0x9E3779B9u ^ uint32_t(size);
    for (size_t i = 0; i < pixels; i++) {
        state = state * 1664525u + 1013904223u;
        uint8_t noise = uint8_t((state >> 24) & ((1u << noise_bits) - 1));
        px[i] = uint8_t((size > HEADER ? data[HEADER + i % (size - HEADER)] : 0) + noise);
    }

    EncodePath best = encode_best_path();
    for (int32_t form = 0; form < 3; form++) {   // JPEG, raw TGA, run-length TGA
        bool jpeg = form == 0, run_length = form == 2;
        std::vector<uint8_t> ref =
            run_length ? stb_rle(px, w, h, comp)
                       : encoded(px, w, h, comp, quality, jpeg, false, EncodePath::Stb);
        for (EncodePath path :
             {EncodePath::Stb, EncodePath::Sse2, EncodePath::Ssse3, EncodePath::Avx2})
            if (int32_t(path) <= int32_t(best) &&
                encoded(px, w, h, comp, quality, jpeg, run_length, path) != ref)
                __builtin_trap();
    }
    // As the writer hands images over: RGBA with the source's channel count,
    // a TGA in the default layout and in the source's, raw and run-length.
    const TgaWriteLayout layouts[] = {{}, {comp, false}, {comp, true}};
    for (int32_t form = 0; form < 4; form++) {
        ImageKind kind = form == 0 ? ImageKind::Jpeg : ImageKind::Tga;
        TgaWriteLayout layout = form == 0 ? TgaWriteLayout{} : layouts[form - 1];
        std::vector<uint8_t> ref;
        if (layout.run_length) {
            std::vector<uint8_t> packed = packed_of_rgba(px, w, h, comp);
            ref = stb_rle(packed.data(), w, h, comp);
        } else {
            ref = encoded_image(px, w, h, comp, quality, kind, layout, EncodePath::Stb);
        }
        for (EncodePath path :
             {EncodePath::Stb, EncodePath::Sse2, EncodePath::Ssse3, EncodePath::Avx2})
            if (int32_t(path) <= int32_t(best) &&
                encoded_image(px, w, h, comp, quality, kind, layout, path) != ref)
                __builtin_trap();
    }
    follow_default(px, w, h, comp, quality);
    std::free(px);
    return 0;
}
