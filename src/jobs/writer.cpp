#include "jobs/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "platform/platform.h"

// The RGB scratch buffer for 24-bit TGAs: obtained at 16 MiB with the first
// one, grown only for a bigger image, reused for the whole run.
static constexpr int64_t RGB_SCRATCH_MIN_BYTES = 16 * 1024 * 1024;
static uint8_t* g_rgb_scratch = nullptr;
static int64_t g_rgb_capacity = 0;

// The encoders write here, so the file on disk is only ever touched by one
// checked replace. Grows by doubling and lives for the run, so a file pays
// for fresh pages only when it is bigger than every file before it.
static constexpr int64_t ENCODE_MIN_BYTES = 16 * 1024 * 1024;

struct EncodeBuffer {
    uint8_t* bytes;
    int64_t size;
    int64_t capacity;
    bool failed;      // a growth failed; the encoding is incomplete
};

static EncodeBuffer g_encode;

// The largest side a TGA header can hold (16 bits).
static constexpr int32_t TGA_MAX_SIDE = 65535;

// Called by the encoders: the TGA encoder every few dozen bytes, the JPEG
// encoder for every single byte of its entropy-coded data, so the common
// case is kept short.
static void encode_append(void* context, void* data, int size)
{
    EncodeBuffer* b = static_cast<EncodeBuffer*>(context);
    if (size <= 0)
        return;
    int64_t need = b->size + size;
    if (need <= b->capacity) {
        if (size == 1)
            b->bytes[b->size] = *static_cast<const uint8_t*>(data);
        else
            std::memcpy(b->bytes + b->size, data, size_t(size));
        b->size = need;
        return;
    }
    if (b->failed)
        return;
    int64_t cap = b->capacity * 2;
    if (cap < ENCODE_MIN_BYTES)
        cap = ENCODE_MIN_BYTES;
    if (cap < need)
        cap = need;
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(b->bytes, size_t(cap)));
    if (!grown) {
        b->failed = true;
        return;
    }
    b->bytes = grown;
    b->capacity = cap;
    std::memcpy(b->bytes + b->size, data, size_t(size));
    b->size = need;
}

static void encode_begin()
{
    g_encode.size = 0;
    g_encode.failed = false;
}

// Called once by the run driver at start-up.
void writer_init()
{
    stbi_write_tga_with_rle = 0;
}

// Packs the R, G and B bytes of every pixel into the scratch buffer;
// null when it cannot be obtained.
static const uint8_t* pack_rgb(const Image& image)
{
    int64_t pixels = int64_t(image.width) * image.height;
    int64_t needed = pixels * 3;
    if (g_rgb_capacity < needed) {
        std::free(g_rgb_scratch);
        g_rgb_capacity = needed > RGB_SCRATCH_MIN_BYTES ? needed : RGB_SCRATCH_MIN_BYTES;
        g_rgb_scratch = static_cast<uint8_t*>(std::malloc(size_t(g_rgb_capacity)));
        if (!g_rgb_scratch) {
            g_rgb_capacity = 0;
            return nullptr;
        }
    }
    const uint8_t* src = image.pixels;
    uint8_t* dst = g_rgb_scratch;
    for (int64_t i = 0; i < pixels; i++) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        src += 4;
        dst += 3;
    }
    return g_rgb_scratch;
}

static bool encode_tga(const Image& image)
{
    if (image.width > TGA_MAX_SIDE || image.height > TGA_MAX_SIDE)
        return false;
    if (image.components == 3) {
        const uint8_t* rgb = pack_rgb(image);
        if (!rgb)
            return false;
        return stbi_write_tga_to_func(encode_append, &g_encode, image.width, image.height,
                                      3, rgb) != 0;
    }
    // Grey and grey-with-alpha sources become 32-bit colour.
    return stbi_write_tga_to_func(encode_append, &g_encode, image.width, image.height, 4,
                                  image.pixels) != 0;
}

static bool encode_jpg(const Image& image)
{
    return stbi_write_jpg_to_func(encode_append, &g_encode, image.width, image.height, 4,
                                  image.pixels, g_settings.jpeg_quality) != 0;
}

// Called by work item processing for every resized image and every
// re-encoded progressive JPEG.
void write_output_image(Image image, const char* path, ImageKind kind, const FileStamp* source)
{
    if (g_settings.read_only)
        return;
    if (kind != ImageKind::Tga && kind != ImageKind::Jpeg)
        return;
    const char* failed_line =
        kind == ImageKind::Tga ? "stbi_write_tga failed\n" : "stbi_write_jpg failed\n";

    // An image without pixels never replaces a file.
    bool ok = image.pixels && image.width > 0 && image.height > 0;
    encode_begin();
    if (ok)
        ok = kind == ImageKind::Tga ? encode_tga(image) : encode_jpg(image);
    ok = ok && !g_encode.failed;
    if (!ok) {
        std::fputs(failed_line, stderr);
        g_counters.processing_errors++;
        return;
    }

    ReplaceRequest request;
    request.dest = path;
    request.data = g_encode.bytes;
    request.size = g_encode.size;
    request.create_directories = g_settings.output_differs;
    request.source = g_settings.output_differs ? nullptr : source;
    ReplaceReport report;
    switch (platform_replace_file(request, &report)) {
    case ReplaceOutcome::Written:
        std::printf("    Saved to %s\n", path);
        return;
    case ReplaceOutcome::Interrupted:
        return;   // the run is ending; the file is as it was
    case ReplaceOutcome::NoDirectory:
        std::fputs("Directory creation failed\n", stderr);
        break;
    case ReplaceOutcome::LinkOutside:
        std::fprintf(stderr, "Not written, the link points out of the tree: %s -> %s\n",
                     report.link, report.target);
        break;
    case ReplaceOutcome::DirectoryLink:
        std::fprintf(stderr, "Not written, a directory on the way is a link: %s -> %s\n",
                     report.link, report.target);
        break;
    case ReplaceOutcome::SourceChanged:
        std::fprintf(stderr, "Not written, the file changed while it was processed: %s\n", path);
        break;
    case ReplaceOutcome::Failed:
        std::fputs(failed_line, stderr);
        break;
    }
    g_counters.processing_errors++;
}
