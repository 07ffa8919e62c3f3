#include "codec/decode.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "codec/jpeg_markers.h"
#include "codec/probe.h"
#include "codec/tga_check.h"
#include "platform/platform.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

// The decoder takes its input length as an int.
static constexpr int64_t READ_BUFFER_START = 1 << 20;
static constexpr int64_t READ_LIMIT = INT_MAX;
// A buffer grown past this for one huge file is given back after it, not
// held for the rest of the run beside that file's decoded pixels and stages.
static constexpr int64_t READ_BUFFER_KEEP = int64_t(64) << 20;

static bool grow_read_buffer(ReadBuffer* b)
{
    if (b->capacity >= READ_LIMIT)
        return false;
    int64_t capacity = b->capacity ? b->capacity * 2 : READ_BUFFER_START;
    if (capacity > READ_LIMIT)
        capacity = READ_LIMIT;
    uint8_t* grown = (uint8_t*)std::realloc(b->bytes, (size_t)capacity);
    if (!grown)
        return false;
    b->bytes = grown;
    b->capacity = capacity;
    return true;
}

// Reads the whole file into the read buffer; -1 when it cannot be read or
// is too large for the decoder (`why` says which). Reading to the end,
// rather than asking for the size first, keeps byte counts 64-bit on
// every platform.
static int64_t read_whole_file(ReadBuffer* b, const char* path, FileStamp* stamp, LoadResult* why)
{
    InputFile f;
    if (!platform_read_open(&f, path, stamp)) {
        *why = LoadResult{LoadFailure::Unreadable, f.error};
        return -1;
    }
    int64_t used = 0;
    bool ok = true;
    for (;;) {
        if (used == b->capacity && !grow_read_buffer(b)) {
            // A full buffer at the limit is fine only when the file ends there.
            uint8_t extra;
            ok = used == READ_LIMIT && platform_read(&f, &extra, 1) == 0;
            *why = f.error ? LoadResult{LoadFailure::Unreadable, f.error}
                           : LoadResult{LoadFailure::TooLarge, 0};
            break;
        }
        int64_t got = platform_read(&f, b->bytes + used, b->capacity - used);
        if (got <= 0) {
            ok = got == 0;
            *why = LoadResult{LoadFailure::Unreadable, f.error};
            break;
        }
        used += got;
    }
    platform_read_close(&f);
    return ok ? used : -1;
}

// Called by work item processing once per file.
bool load_image(ReadBuffer* buffer, const char* path, Image* image, bool* is_progressive_jpeg,
                FileStamp* stamp, LoadResult* why)
{
    *image = Image{};
    *is_progressive_jpeg = false;
    LoadResult result = {};
    int64_t size = read_whole_file(buffer, path, stamp, &result);
    bool loaded = size >= 0 && load_image_from_memory(buffer->bytes, size, image,
                                                      is_progressive_jpeg, &result.failure);
    if (why)
        *why = loaded ? LoadResult{} : result;
    if (buffer->capacity > READ_BUFFER_KEEP) {
        std::free(buffer->bytes);
        *buffer = ReadBuffer{};
    }
    return loaded;
}

// Called by the pool before a work item is let in, to weigh it.
bool peek_image_size(ReadBuffer* buffer, const char* path, int32_t* width, int32_t* height)
{
    *width = 0;
    *height = 0;
    if (buffer->capacity < IMAGE_PEEK_BYTES && !grow_read_buffer(buffer))
        return false;
    InputFile f;
    if (!platform_read_open(&f, path, nullptr))
        return false;
    int64_t got = platform_read(&f, buffer->bytes, IMAGE_PEEK_BYTES);
    platform_read_close(&f);
    int w = 0, h = 0, components = 0;
    if (got <= 0 || !stbi_info_from_memory(buffer->bytes, (int)got, &w, &h, &components))
        return false;
    *width = w;
    *height = h;
    return true;
}

// The bytes a JPEG ends with when it is whole: EOI.
static bool ends_with_eoi(const uint8_t* data, int64_t size)
{
    return size >= 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

bool load_image_from_memory(const uint8_t* data, int64_t size, Image* image,
                            bool* is_progressive_jpeg, LoadFailure* why)
{
    *image = Image{};
    *is_progressive_jpeg = false;
    LoadFailure unused;
    if (!why)
        why = &unused;
    *why = LoadFailure::None;
    if (!data || size <= 0 || size > READ_LIMIT) {
        *why = size > READ_LIMIT ? LoadFailure::TooLarge : LoadFailure::NotAnImage;
        return false;
    }

    // A file that opens with SOI is a JPEG or nothing; the decoder never
    // retries it as a TGA.
    bool progressive = false;
    if (jpeg_has_soi(data, size)) {
        JpegWalk walk = walk_jpeg(data, size);
        if (!walk.sound) {
            *why = ends_with_eoi(data, size) ? LoadFailure::Corrupt : LoadFailure::CutShort;
            return false;
        }
        // The decoder refuses an RGBA result above INT_MAX bytes only after
        // decoding the whole stream; refuse it before.
        if ((int64_t)walk.width * walk.height * 4 >= INT_MAX) {
            *why = LoadFailure::TooLarge;
            return false;
        }
        // A header that declares far more image than the data can hold would
        // decode zeros for seconds into gigabytes; no whole image is that short.
        if (walk.entropy_bytes * 8 < walk.least_blocks) {
            *why = LoadFailure::CutShort;
            return false;
        }
        progressive = walk.frame_marker == JPEG_SOF2;
    } else if (!tga_data_complete(data, size)) {
        TgaHeader header;
        *why = tga_read_header(data, size, &header) ? LoadFailure::CutShort
                                                    : LoadFailure::NotAnImage;
        return false;
    }

    int width = 0, height = 0, components = 0;
    uint8_t* pixels = stbi_load_from_memory(data, (int)size, &width, &height, &components, 4);
    if (!pixels) {
        *why = LoadFailure::Corrupt;
        return false;
    }
    image->pixels = pixels;
    image->width = width;
    image->height = height;
    image->components = components;
    *is_progressive_jpeg = progressive;
    return true;
}

void release_image(uint8_t* pixels) { stbi_image_free(pixels); }

void load_failure_text(LoadResult result, char* out, int32_t size)
{
    const char* text = "";
    switch (result.failure) {
    case LoadFailure::None: break;
    case LoadFailure::Unreadable:
        platform_error_text(result.system_error, out, size);
        return;
    case LoadFailure::NotAnImage: text = "not a TGA or JPEG"; break;
    case LoadFailure::CutShort: text = "cut short"; break;
    case LoadFailure::Corrupt: text = "corrupt image data"; break;
    case LoadFailure::TooLarge: text = "too large for the decoder"; break;
    }
    std::snprintf(out, size_t(size), "%s", text);
}
