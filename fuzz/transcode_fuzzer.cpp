// Fuzz target for the baseline rewrite: any bytes through the coefficient
// read and the baseline writer. Besides the sanitizers' own checks it traps
// when the rewrite accepts a file the decoder refuses, or when the decoder
// reads the rewrite other than it reads the source: refused, another size
// or channel count, other pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/read/decode.h"
#include "codec/write/encode.h"
#include "codec/rewrite/jpeg_baseline.h"
#include "codec/read/jpeg_walk.h"

// As for the decoder's target: big claimed images only cost time.
static constexpr int64_t MAX_FUZZ_PIXELS = 1 << 20;

// One buffer for the whole run, as a worker keeps its own.
static EncodeBuffer g_buffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!jpeg_has_soi(data, (int64_t)size))
        return 0;
    JpegWalk walk = walk_jpeg(data, (int64_t)size);
    if ((int64_t)walk.width * walk.height > MAX_FUZZ_PIXELS)
        return 0;
    // An exact-size copy: the fuzzer's own buffer may have slack after it.
    uint8_t* copy = (uint8_t*)std::malloc(size);
    std::memcpy(copy, data, size);
    bool rewritten = jpeg_transcode_baseline(&g_buffer, copy, (int64_t)size);
    if (rewritten) {
        Image source, result;
        bool progressive = false;
        if (!load_image_from_memory(copy, (int64_t)size, &source, &progressive) || !progressive)
            __builtin_trap();
        if (!load_image_from_memory(g_buffer.bytes, g_buffer.size, &result, &progressive) ||
            progressive)
            __builtin_trap();
        if (source.width != result.width || source.height != result.height ||
            source.components != result.components)
            __builtin_trap();
        if (std::memcmp(source.pixels, result.pixels, (size_t)source.width * source.height * 4))
            __builtin_trap();
        release_image(source.pixels);
        release_image(result.pixels);
    }
    std::free(copy);
    return 0;
}
