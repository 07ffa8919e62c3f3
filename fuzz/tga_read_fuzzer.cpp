// Fuzz target for the TGA reader: the fuzzer's bytes are a file. Every
// reader path this processor runs must accept exactly the files the TGA
// check accepts, and give stb's own pixels for them byte for byte; any
// difference traps. The reader also runs on files the check refuses, so a
// read past the end shows under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "codec/read/decode.h"
#include "codec/read/tga_check.h"
#include "codec/read/tga_read.h"

// Big headers only make each run slow; they say nothing new about the
// parsers.
static constexpr int64_t MAX_FUZZ_PIXELS = 1 << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TgaHeader header;
    if (tga_read_header(data, (int64_t)size, &header) &&
        (int64_t)header.width * header.height > MAX_FUZZ_PIXELS)
        return 0;
    // An exact-size copy: the fuzzer's own buffer may have slack after it.
    uint8_t* copy = (uint8_t*)std::malloc(size ? size : 1);
    if (size)
        std::memcpy(copy, data, size);
    bool complete = tga_data_complete(copy, (int64_t)size);
    int32_t sw = 0, sh = 0, sc = 0;
    uint8_t* reference =
        complete ? tga_load_on(copy, (int64_t)size, &sw, &sh, &sc, TgaReadPath::Stb) : nullptr;
    if (complete && !reference)
        __builtin_trap();  // the check passed a file stb refuses
    for (TgaReadPath path : {TgaReadPath::Plain, TgaReadPath::Ssse3, TgaReadPath::Avx2}) {
        if ((int32_t)path > (int32_t)tga_read_best_path())
            continue;
        int32_t w = 0, h = 0, c = 0;
        uint8_t* pixels = tga_load_on(copy, (int64_t)size, &w, &h, &c, path);
        if ((pixels != nullptr) != complete)
            __builtin_trap();
        if (pixels) {
            if (w != sw || h != sh || c != sc ||
                std::memcmp(pixels, reference, (size_t)w * h * 4) != 0)
                __builtin_trap();
            release_image(pixels);
        }
    }
    if (reference)
        release_image(reference);
    std::free(copy);
    return 0;
}
