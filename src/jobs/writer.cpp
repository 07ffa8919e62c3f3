#include "jobs/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "jobs/worker.h"
#include "memory/console.h"
#include "platform/platform.h"

// The RGB scratch buffer for 24-bit TGAs: obtained at 16 MiB with the first
// one, grown only for a bigger image, reused by its worker.
static constexpr int64_t RGB_SCRATCH_MIN_BYTES = 16 * 1024 * 1024;

// The encoded bytes grow by doubling and live with their worker, so a file
// pays for fresh pages only when it is bigger than every file before it.
static constexpr int64_t ENCODE_MIN_BYTES = 16 * 1024 * 1024;

// The largest side a TGA header can hold (16 bits).
static constexpr int32_t TGA_MAX_SIDE = 65535;

// Called by the encoders: the TGA encoder every few dozen bytes, the JPEG
// encoder for every single byte of its entropy-coded data, so the common
// case is kept short.
static void encode_append(void* context, void* data, int size)
{
    WriteBuffers* b = static_cast<WriteBuffers*>(context);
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

static void encode_begin(WriteBuffers* b)
{
    b->size = 0;
    b->failed = false;
}

void write_buffers_release(WriteBuffers* buffers)
{
    std::free(buffers->bytes);
    std::free(buffers->rgb);
    *buffers = WriteBuffers{};
}

// Called once by the run driver at start-up.
void writer_init()
{
    stbi_write_tga_with_rle = 0;
}

// Returns false when the output directory is still missing afterwards.
static bool ensure_output_directory(const char* path)
{
    // A path that does not fit the buffer is refused, never cut.
    size_t len = std::strlen(path);
    if (len >= size_t(PLATFORM_PATH_MAX))
        return false;
    char dir[PLATFORM_PATH_MAX];
    std::memcpy(dir, path, len + 1);
    if (!platform_remove_file_spec(dir))
        return true;   // a bare file name: the current directory
    platform_create_directories(dir);
    return platform_is_directory(dir);
}

// Packs the R, G and B bytes of every pixel into the scratch buffer;
// null when it cannot be obtained.
static const uint8_t* pack_rgb(WriteBuffers* b, const Image& image)
{
    int64_t pixels = int64_t(image.width) * image.height;
    int64_t needed = pixels * 3;
    if (b->rgb_capacity < needed) {
        std::free(b->rgb);
        b->rgb_capacity = needed > RGB_SCRATCH_MIN_BYTES ? needed : RGB_SCRATCH_MIN_BYTES;
        b->rgb = static_cast<uint8_t*>(std::malloc(size_t(b->rgb_capacity)));
        if (!b->rgb) {
            b->rgb_capacity = 0;
            return nullptr;
        }
    }
    const uint8_t* src = image.pixels;
    uint8_t* dst = b->rgb;
    for (int64_t i = 0; i < pixels; i++) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        src += 4;
        dst += 3;
    }
    return b->rgb;
}

static bool encode_tga(WriteBuffers* b, const Image& image)
{
    if (image.width > TGA_MAX_SIDE || image.height > TGA_MAX_SIDE)
        return false;
    if (image.components == 3) {
        const uint8_t* rgb = pack_rgb(b, image);
        if (!rgb)
            return false;
        return stbi_write_tga_to_func(encode_append, b, image.width, image.height,
                                      3, rgb) != 0;
    }
    // Grey and grey-with-alpha sources become 32-bit colour.
    return stbi_write_tga_to_func(encode_append, b, image.width, image.height, 4,
                                  image.pixels) != 0;
}

static bool encode_jpg(WriteBuffers* b, const Image& image)
{
    return stbi_write_jpg_to_func(encode_append, b, image.width, image.height, 4,
                                  image.pixels, g_settings.jpeg_quality) != 0;
}

// Called by work item processing for every resized image and every
// re-encoded progressive JPEG.
void write_output_image(WorkerState* worker, Image image, const char* path, ImageKind kind)
{
    if (g_settings.read_only)
        return;
    if (kind != ImageKind::Tga && kind != ImageKind::Jpeg)
        return;

    if (g_settings.output_differs && !ensure_output_directory(path)) {
        item_print(&worker->text, ConsoleStream::Err, "Directory creation failed\n");
        worker->counters.processing_errors++;
        return;
    }

    // An image without pixels never replaces a file.
    bool ok = image.pixels && image.width > 0 && image.height > 0;
    WriteBuffers* b = &worker->write;
    encode_begin(b);
    if (ok)
        ok = kind == ImageKind::Tga ? encode_tga(b, image) : encode_jpg(b, image);
    ok = ok && !b->failed;
    if (ok)
        ok = platform_replace_file(path, b->bytes, b->size);

    if (!ok) {
        item_print(&worker->text, ConsoleStream::Err, "%s",
                   kind == ImageKind::Tga ? "stbi_write_tga failed\n" : "stbi_write_jpg failed\n");
        worker->counters.processing_errors++;
        return;
    }
    item_print(&worker->text, ConsoleStream::Out, "    Saved to %s\n", path);
}
