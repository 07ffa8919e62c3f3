// Fuzz target for the decoder's entry points: any bytes go through the
// pool's weighing (peek_image_size_from_memory) and then
// load_image_from_memory exactly as a file's contents would. Besides the
// sanitizers' own checks it traps when a result breaks the decoder's
// contract (sides, channel count, the progressive flag) or the weighing
// disagrees with the load (a loaded file weighed other than Sized at its
// size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/read/decode.h"
#include "codec/jpeg_markers.h"
#include "codec/read/jpeg_walk.h"
#include "codec/read/tga_check.h"

// Headers that claim big images decode for seconds (the JPEG decoder fills
// a missing stream with zeros); they say nothing new about the parsers, so
// they are passed over to keep every run short.
static constexpr int64_t MAX_FUZZ_PIXELS = 1 << 20;

static bool claims_big_image(const uint8_t* data, size_t size)
{
    if (jpeg_has_soi(data, (int64_t)size)) {
        JpegWalk walk = walk_jpeg(data, (int64_t)size);
        return (int64_t)walk.width * walk.height > MAX_FUZZ_PIXELS;
    }
    TgaHeader header;
    return tga_read_header(data, (int64_t)size, &header) &&
           (int64_t)header.width * header.height > MAX_FUZZ_PIXELS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (claims_big_image(data, size))
        return 0;
    // An exact-size copy: the fuzzer's own buffer may have slack after it.
    uint8_t* copy = (uint8_t*)std::malloc(size ? size : 1);
    if (size)
        std::memcpy(copy, data, size);
    int32_t peek_width = -1, peek_height = -1;
    PeekOutcome peek = peek_image_size_from_memory(copy, (int64_t)size, &peek_width, &peek_height);
    Image image;
    bool progressive = true;
    bool ok = load_image_from_memory(copy, (int64_t)size, &image, &progressive);
    if (ok && (peek != PeekOutcome::Sized || peek_width != image.width ||
               peek_height != image.height))
        __builtin_trap();
    if (!ok) {
        if (image.pixels || progressive)
            __builtin_trap();
    } else {
        if (image.width < 1 || image.height < 1 || image.components < 1 || image.components > 4)
            __builtin_trap();
        if (progressive != (jpeg_frame_marker(copy, (int64_t)size) == JPEG_SOF2))
            __builtin_trap();
        // Read every pixel, so a short buffer shows as an overflow.
        uint32_t sum = 0;
        size_t bytes = (size_t)image.width * image.height * 4;
        for (size_t i = 0; i < bytes; ++i)
            sum += image.pixels[i];
        if (sum == 0xFFFFFFFFu)
            std::abort();
        release_image(image.pixels);
    }
    std::free(copy);
    return 0;
}
