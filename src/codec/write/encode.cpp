#include "codec/write/encode.h"

#include <cstring>

#include "codec/write/jpeg_fast.h"
#include "codec/write/tga_fast.h"
#include "base/simd_paths.h"

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

// The largest side a TGA header can hold (16 bits).
static constexpr int32_t TGA_MAX_SIDE = 65535;

// Called by stb's encoders: the TGA encoder every few dozen bytes, the JPEG
// encoder for every single byte of its entropy-coded data.
static void encode_append(void* context, void* data, int size)
{
    encode_buffer_append(static_cast<EncodeBuffer*>(context), data, size);
}

// The widest path this build has kernels for; the processor's answer is
// the record's.
static EncodePath built_path()
{
    if (jpeg_kernels_avx2().lanes)
        return EncodePath::Avx2;
    if (jpeg_kernels_sse2().lanes && tga_kernels_ssse3().bgr)
        return EncodePath::Ssse3;
    if (jpeg_kernels_sse2().lanes)
        return EncodePath::Sse2;
    return EncodePath::Stb;
}

static EncodePath narrower(EncodePath a, EncodePath b)
{
    return int32_t(a) <= int32_t(b) ? a : b;
}

EncodePath encode_best_path()
{
    return narrower(simd_paths_processor().writers, built_path());
}

// A forced path the processor cannot run falls back to the best one.
static EncodePath usable(EncodePath path)
{
    return narrower(path, encode_best_path());
}

void encode_init()
{
    stbi_write_tga_with_rle = 0;
}

EncodePath encode_path() { return narrower(simd_paths().writers, built_path()); }

// Packs the bytes stb reads for `comp` components out of RGBA (grey is R,
// grey and alpha R and A) into the buffer's scratch; null when it cannot
// be obtained.
static const uint8_t* pack_components(EncodeBuffer* buffer, const Image& image, int32_t comp)
{
    int64_t pixels = int64_t(image.width) * image.height;
    if (!encode_scratch_reserve(buffer, pixels * comp))
        return nullptr;
    const uint8_t* src = image.pixels;
    uint8_t* dst = buffer->rgb;
    for (int64_t i = 0; i < pixels; i++) {
        if (comp == 2) {
            dst[0] = src[0];
            dst[1] = src[3];
        } else {
            for (int32_t c = 0; c < comp; c++)
                dst[c] = src[c];
        }
        src += 4;
        dst += comp;
    }
    return buffer->rgb;
}

// stb's run-length switch is one global, set off once before any worker
// starts and never again, so stb writes raw TGAs only; the run-length form
// is the fast writer's on every path (its plain rows on stb's), proven
// equal to stb's own by the tests and the fuzz target, which switch stb's
// coder on themselves.
static bool stb_tga(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                    int32_t comp)
{
    return stbi_write_tga_to_func(encode_append, buffer, width, height, comp, data) != 0;
}

// stb's path has no kernels: the fast writer's plain rows.
static TgaKernels tga_kernels(EncodePath path)
{
    return path == EncodePath::Avx2    ? tga_kernels_avx2()
           : path == EncodePath::Ssse3 ? tga_kernels_ssse3()
           : path == EncodePath::Sse2  ? tga_kernels_sse2()
                                       : TgaKernels{nullptr, nullptr};
}

bool encode_jpeg(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                 int32_t comp, int32_t quality, EncodePath path)
{
    path = usable(path);
    if (path == EncodePath::Stb)
        return stbi_write_jpg_to_func(encode_append, buffer, width, height, comp, data,
                                      quality) != 0 &&
               !buffer->failed;
    return jpeg_encode_fast(buffer, data, width, height, comp, quality,
                            path == EncodePath::Avx2 ? jpeg_kernels_avx2() : jpeg_kernels_sse2());
}

bool encode_tga(EncodeBuffer* buffer, const uint8_t* data, int32_t width, int32_t height,
                int32_t comp, EncodePath path, bool run_length)
{
    path = usable(path);
    if (path == EncodePath::Stb && !run_length)
        return stb_tga(buffer, data, width, height, comp) && !buffer->failed;
    return tga_encode_fast(buffer, data, width, height, comp, comp, tga_kernels(path),
                           run_length);
}

static bool encode_tga_image(EncodeBuffer* buffer, const Image& image, EncodePath path,
                             TgaWriteLayout layout)
{
    // By default grey and grey-with-alpha sources become 32-bit colour.
    int32_t comp = layout.components >= 1 && layout.components <= 4 ? layout.components
                   : image.components == 3                          ? 3
                                                                    : 4;
    bool run_length = layout.components != 0 && layout.run_length;
    if (path != EncodePath::Stb || run_length)
        return tga_encode_fast(buffer, image.pixels, image.width, image.height, comp, 4,
                               tga_kernels(path), run_length);
    const uint8_t* data = comp == 4 ? image.pixels : pack_components(buffer, image, comp);
    return data && stb_tga(buffer, data, image.width, image.height, comp);
}

// Called by the writer for every image it puts on disk.
bool encode_image(EncodeBuffer* buffer, const Image& image, ImageKind kind, int32_t quality,
                  TgaWriteLayout tga)
{
    return encode_image_on(buffer, image, kind, quality, encode_path(), tga);
}

bool encode_image_on(EncodeBuffer* buffer, const Image& image, ImageKind kind, int32_t quality,
                     EncodePath path, TgaWriteLayout tga)
{
    path = usable(path);
    buffer->size = 0;
    buffer->failed = false;
    if (!image.pixels || image.width <= 0 || image.height <= 0)
        return false;
    bool ok = false;
    if (kind == ImageKind::Tga) {
        if (image.width > TGA_MAX_SIDE || image.height > TGA_MAX_SIDE)
            return false;
        ok = encode_tga_image(buffer, image, path, tga);
    } else if (kind == ImageKind::Jpeg) {
        ok = encode_jpeg(buffer, image.pixels, image.width, image.height, 4, quality, path);
    }
    return ok && !buffer->failed;
}
