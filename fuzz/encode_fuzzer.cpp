// Fuzz target for the fast writers: the fuzzer chooses an image (its size,
// channel count, JPEG quality including the values stb clamps, and the
// pixels) and every writer encodes it; any byte that differs from stb's own
// encoding traps. The kernel sets this processor lacks are left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/encode.h"

namespace {

// Seven header bytes: width and height (1..200 each), channels, quality,
// and how much pseudo-random noise goes over the pixels.
constexpr size_t HEADER = 7;

std::vector<uint8_t> encoded(const uint8_t* px, int32_t w, int32_t h, int32_t comp,
                             int32_t quality, bool jpeg, EncodePath path)
{
    EncodeBuffer b = {};
    bool ok = jpeg ? encode_jpeg(&b, px, w, h, comp, quality, path)
                   : encode_tga(&b, px, w, h, comp, path);
    std::vector<uint8_t> bytes;
    if (ok)
        bytes.assign(b.bytes, b.bytes + b.size);
    else
        bytes.push_back(0xEE);   // failure is an outcome of its own
    encode_buffer_release(&b);
    return bytes;
}

std::vector<uint8_t> encoded_image(const uint8_t* px, int32_t w, int32_t h, int32_t comp,
                                   int32_t quality, ImageKind kind, EncodePath path)
{
    EncodeBuffer b = {};
    Image image{const_cast<uint8_t*>(px), w, h, comp};
    std::vector<uint8_t> bytes;
    if (encode_image_on(&b, image, kind, quality, path))
        bytes.assign(b.bytes, b.bytes + b.size);
    encode_buffer_release(&b);
    return bytes;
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
    for (bool jpeg : {true, false}) {
        std::vector<uint8_t> ref = encoded(px, w, h, comp, quality, jpeg, EncodePath::Stb);
        for (EncodePath path : {EncodePath::Sse2, EncodePath::Ssse3, EncodePath::Avx2})
            if (int32_t(path) <= int32_t(best) &&
                encoded(px, w, h, comp, quality, jpeg, path) != ref)
                __builtin_trap();
    }
    // As the writer hands images over: RGBA with the source's channel count.
    for (ImageKind kind : {ImageKind::Tga, ImageKind::Jpeg}) {
        std::vector<uint8_t> ref = encoded_image(px, w, h, comp, quality, kind, EncodePath::Stb);
        for (EncodePath path : {EncodePath::Sse2, EncodePath::Ssse3, EncodePath::Avx2})
            if (int32_t(path) <= int32_t(best) &&
                encoded_image(px, w, h, comp, quality, kind, path) != ref)
                __builtin_trap();
    }
    std::free(px);
    return 0;
}
