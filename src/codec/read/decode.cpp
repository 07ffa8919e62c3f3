#include "codec/read/decode.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/jpeg_markers.h"
#include "codec/stb_glue.h"
#include "codec/read/jpeg_walk.h"
#include "codec/read/tga_check.h"
#include "codec/read/tga_read.h"
#include "platform/platform.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

// The decoder takes its input length as an int.
static constexpr int64_t READ_BUFFER_START = 1 << 20;
static constexpr int64_t READ_LIMIT = INT_MAX;
// A buffer grown past this for one huge file is given back after it, not
// held for the rest of the run beside that file's decoded pixels and stages.
static constexpr int64_t READ_BUFFER_KEEP = int64_t(64) << 20;
// The most one read asks for: a stop is asked between reads of a file
// bigger than that (smaller ones take milliseconds).
static constexpr int64_t READ_CHUNK = int64_t(64) << 20;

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
    if (capacity >= PLATFORM_LARGE_PAGE_BLOCK_BYTES)
        platform_prefer_large_pages(grown, capacity);
    b->bytes = grown;
    b->capacity = capacity;
    return true;
}

static bool side_allowed(int32_t width, int32_t height, int32_t max_side)
{
    return width <= max_side && height <= max_side;
}

// Reads the whole file into the read buffer, its size into `used`; false
// when it cannot be read, is too large for the decoder, or the buffer
// cannot grow to hold it (`why` says which; after NoMemory the buffer
// holds the file's beginning, `used` bytes). Reading to the end, rather
// than asking for the size first, keeps byte counts 64-bit on every
// platform.
static bool read_whole_file(ReadBuffer* b, const char* path, FileStamp* stamp, int64_t* used_out,
                            LoadResult* why, StopAsked stop)
{
    *used_out = 0;
    InputFile f;
    if (!platform_read_open(&f, path, stamp)) {
        *why = LoadResult{LoadFailure::Unreadable, f.error};
        return false;
    }
    int64_t used = 0;
    bool ok = true;
    for (;;) {
        if (used == b->capacity && !grow_read_buffer(b)) {
            // A full buffer is fine only when the file ends there.
            uint8_t extra;
            int64_t more = platform_read(&f, &extra, 1);
            if (more != 0) {
                ok = false;
                *why = more < 0                   ? LoadResult{LoadFailure::Unreadable, f.error}
                       : b->capacity >= READ_LIMIT ? LoadResult{LoadFailure::TooLarge, 0}
                                                   : LoadResult{LoadFailure::NoMemory, 0};
            }
            break;
        }
        if (used >= READ_CHUNK && stop && stop()) {
            ok = false;
            *why = LoadResult{LoadFailure::Stopped, 0};
            break;
        }
        int64_t want = b->capacity - used < READ_CHUNK ? b->capacity - used : READ_CHUNK;
        int64_t got = platform_read(&f, b->bytes + used, want);
        if (got <= 0) {
            ok = got == 0;
            if (!ok)
                *why = LoadResult{LoadFailure::Unreadable, f.error};
            break;
        }
        used += got;
    }
    platform_read_close(&f);
    *used_out = used;
    return ok;
}

// The bytes a JPEG ends with when it is whole: EOI.
static bool ends_with_eoi(const uint8_t* data, int64_t size)
{
    return size >= 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

// The size a deferred load gives: the frame's, with the channel count the
// decoder reports for it. The segments the rewrite keeps are found here,
// from the same bytes, and kept beside them.
static bool held_progressive(ReadBuffer* buffer, int64_t size, Image* image, int32_t max_side)
{
    const uint8_t* data = buffer->bytes;
    bool progressive = false;
    JpegWalk walk;
    if (!jpeg_has_soi(data, size) ||
        !jpeg_prechecks_pass(data, size, &progressive, nullptr, &walk, max_side) || !progressive)
        return false;
    image->width = walk.width;
    image->height = walk.height;
    image->components = walk.components >= 3 ? 3 : 1;
    JpegHeldMarkers* held = &buffer->held_markers;
    held->segments_found = jpeg_find_segments(data, size, &held->segments);
    held->passed = true;
    return true;
}

// Called by work item processing once per file.
bool load_image(ReadBuffer* buffer, const char* path, Image* image, bool* is_progressive_jpeg,
                FileStamp* stamp, LoadResult* why, bool defer_progressive, int32_t max_side,
                StopAsked stop)
{
    *image = Image{};
    *is_progressive_jpeg = false;
    // A big buffer a deferred load held goes now, before this file's read.
    if (buffer->capacity > READ_BUFFER_KEEP) {
        std::free(buffer->bytes);
        *buffer = ReadBuffer{};
    }
    buffer->held_markers.passed = false;
    LoadResult result = {};
    int64_t size = 0;
    bool read = read_whole_file(buffer, path, stamp, &size, &result, stop);
    bool loaded = false;
    if (read && defer_progressive && held_progressive(buffer, size, image, max_side))
        loaded = *is_progressive_jpeg = true;
    else
        loaded = read && load_image_from_memory(buffer->bytes, size, image, is_progressive_jpeg,
                                                &result.failure, max_side, stop);
    if (!read && result.failure == LoadFailure::NoMemory) {
        // The file's beginning is there: the size its header declares says
        // what the item would have needed.
        int32_t width = 0, height = 0;
        if (buffer->bytes &&
            peek_image_size_from_memory(buffer->bytes, size, &width, &height, max_side) ==
                PeekOutcome::Sized) {
            image->width = width;
            image->height = height;
        }
    }
    if (why)
        *why = loaded ? LoadResult{} : result;
    buffer->size = loaded ? size : 0;
    TgaHeader header;
    buffer->tga_type = loaded && !jpeg_has_soi(buffer->bytes, size) &&
                               tga_read_header(buffer->bytes, size, &header)
                           ? header.image_type
                           : 0;
    // Held only while a deferred load's bytes wait for the rewrite, or a
    // JPEG's for a writer that follows it.
    bool held =
        loaded && (!image->pixels || (buffer->hold_jpeg && jpeg_has_soi(buffer->bytes, size)));
    if (buffer->capacity > READ_BUFFER_KEEP && !held) {
        std::free(buffer->bytes);
        *buffer = ReadBuffer{};
    }
    return loaded;
}

// The first bytes a header check reads: a JPEG's tables and frame and a
// TGA's header fit many times over, unless large metadata segments come first.
static constexpr int64_t HEADER_READ_START = 16 * 1024;

// The file's next bytes up to `want` in all, appended to the buffer's
// `*used`; false on a read error or when the buffer cannot grow.
static bool read_more(ReadBuffer* b, InputFile* f, int64_t want, int64_t* used, LoadResult* why)
{
    while (b->capacity < want)
        if (!grow_read_buffer(b)) {
            *why = LoadResult{b->capacity >= READ_LIMIT ? LoadFailure::TooLarge : LoadFailure::NoMemory, 0};
            return false;
        }
    while (*used < want) {
        int64_t got = platform_read(f, b->bytes + *used, want - *used);
        if (got < 0) {
            *why = LoadResult{LoadFailure::Unreadable, f->error};
            return false;
        }
        if (got == 0)
            break;
        *used += got;
    }
    return true;
}

// The JPEG half of the header check, on the bytes read so far, reading
// more while the walk asks for them.
static bool jpeg_headers_pass(ReadBuffer* b, InputFile* f, int64_t file_size, int64_t* used,
                              Image* image, bool* progressive, LoadResult* why, int32_t max_side)
{
    JpegHeaders h = walk_jpeg_headers(b->bytes, *used, file_size);
    while (h.end == JpegHeaderEnd::NeedMore) {
        int64_t want = *used * 4 < file_size ? *used * 4 : file_size;
        int64_t before = *used;
        if (!read_more(b, f, want, used, why))
            return false;
        // A file that shrank under the read is judged on what it has.
        h = walk_jpeg_headers(b->bytes, *used, *used > before ? file_size : *used);
    }
    const JpegWalk& walk = h.walk;
    if (h.end == JpegHeaderEnd::Refused) {
        *why = LoadResult{*used >= file_size && ends_with_eoi(b->bytes, *used) ? LoadFailure::Corrupt
                                                                               : LoadFailure::CutShort, 0};
        return false;
    }
    if ((int64_t)walk.width * walk.height * 4 >= INT_MAX || !side_allowed(walk.width, walk.height, max_side)) {
        *why = LoadResult{LoadFailure::TooLarge, 0};
        return false;
    }
    if (walk.entropy_bytes * 8 < walk.least_blocks) {
        *why = LoadResult{LoadFailure::CutShort, 0};
        return false;
    }
    image->width = walk.width;
    image->height = walk.height;
    image->components = walk.components >= 3 ? 3 : 1;
    *progressive = walk.frame_marker == JPEG_SOF2;
    return true;
}

static bool tga_header_passes(const uint8_t* data, int64_t used, int64_t file_size, Image* image,
                              LoadResult* why, int32_t max_side)
{
    TgaHeader header;
    if (!tga_read_header(data, used, &header)) {
        *why = LoadResult{LoadFailure::NotAnImage, 0};
        return false;
    }
    int64_t least = tga_least_size(header);
    if (least < 0 || least > file_size) {
        *why = LoadResult{LoadFailure::CutShort, 0};
        return false;
    }
    if (!side_allowed(header.width, header.height, max_side)) {
        *why = LoadResult{LoadFailure::TooLarge, 0};
        return false;
    }
    image->width = header.width;
    image->height = header.height;
    image->components = tga_components(header);
    return true;
}

// Called by work item processing for every file of a check.
bool check_image_headers(ReadBuffer* buffer, const char* path, Image* image, bool* is_progressive_jpeg,
                         FileStamp* stamp, LoadResult* why, int32_t max_side)
{
    *image = Image{};
    *is_progressive_jpeg = false;
    // A big buffer a whole progressive file grew goes before the next file,
    // as after a load.
    if (buffer->capacity > READ_BUFFER_KEEP) {
        std::free(buffer->bytes);
        *buffer = ReadBuffer{};
    }
    buffer->size = 0;
    buffer->held_markers.passed = false;
    LoadResult result = {};
    FileStamp own = {};
    if (!stamp)
        stamp = &own;
    InputFile f;
    if (!platform_read_open(&f, path, stamp)) {
        if (why)
            *why = LoadResult{LoadFailure::Unreadable, f.error};
        return false;
    }
    int64_t file_size = stamp->size;
    int64_t used = 0;
    bool passed = false;
    if (file_size > READ_LIMIT) {
        result = LoadResult{LoadFailure::TooLarge, 0};
    } else if (read_more(buffer, &f, file_size < HEADER_READ_START ? file_size : HEADER_READ_START, &used,
                         &result)) {
        if (used <= 0)
            result = LoadResult{LoadFailure::NotAnImage, 0};
        else if (jpeg_has_soi(buffer->bytes, used))
            passed = jpeg_headers_pass(buffer, &f, file_size, &used, image, is_progressive_jpeg, &result,
                                       max_side);
        else
            passed = tga_header_passes(buffer->bytes, used, file_size, image, &result, max_side);
    }
    platform_read_close(&f);
    if (!passed)
        *image = Image{};
    if (why)
        *why = passed ? LoadResult{} : result;
    return passed;
}

// Called by work item processing for a deferred load it has to decode.
bool decode_held_image(const ReadBuffer* buffer, Image* image, LoadResult* why, int32_t max_side)
{
    bool progressive = false;
    LoadResult result = {};
    bool loaded = buffer->size > 0 && load_image_from_memory(buffer->bytes, buffer->size, image,
                                                             &progressive, &result.failure,
                                                             max_side);
    if (why)
        *why = loaded ? LoadResult{} : result;
    return loaded;
}

PeekOutcome peek_image_size_from_memory(const uint8_t* data, int64_t size, int32_t* width,
                                        int32_t* height, int32_t max_side)
{
    *width = 0;
    *height = 0;
    if (!data || size <= 0)
        return PeekOutcome::Refused;
    int32_t w = 0, h = 0;
    if (jpeg_has_soi(data, size)) {
        if (!jpeg_frame_size(data, size, &w, &h))
            return PeekOutcome::Unknown;   // perhaps only cut short by the peek
    } else {
        TgaHeader header;
        if (!tga_read_header(data, size, &header))
            return PeekOutcome::Refused;
        w = header.width;
        h = header.height;
    }
    if (!side_allowed(w, h, max_side))
        return PeekOutcome::Refused;
    *width = w;
    *height = h;
    return PeekOutcome::Sized;
}

// Called by the pool before a work item is let in, to weigh it.
PeekOutcome peek_image_size(ReadBuffer* buffer, const char* path, int32_t* width,
                            int32_t* height, int32_t max_side)
{
    *width = 0;
    *height = 0;
    buffer->size = 0;
    buffer->held_markers.passed = false;
    if (buffer->capacity < IMAGE_PEEK_BYTES && !grow_read_buffer(buffer))
        return PeekOutcome::Unknown;
    InputFile f;
    if (!platform_read_open(&f, path, nullptr))
        return PeekOutcome::Unknown;
    int64_t got = platform_read(&f, buffer->bytes, IMAGE_PEEK_BYTES);
    platform_read_close(&f);
    if (got <= 0)
        return PeekOutcome::Unknown;
    PeekOutcome outcome = peek_image_size_from_memory(buffer->bytes, got, width, height, max_side);
    // A whole file shorter than the peek that the walk stops in is refused
    // by the load as well.
    if (outcome == PeekOutcome::Unknown && got < IMAGE_PEEK_BYTES)
        return PeekOutcome::Refused;
    return outcome;
}

bool load_image_from_memory(const uint8_t* data, int64_t size, Image* image,
                            bool* is_progressive_jpeg, LoadFailure* why, int32_t max_side,
                            StopAsked stop)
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
    int32_t declared_width = 0, declared_height = 0;
    if (jpeg_has_soi(data, size)) {
        JpegWalk walk;
        if (!jpeg_prechecks_pass(data, size, &progressive, why, &walk, max_side))
            return false;
        declared_width = walk.width;
        declared_height = walk.height;
    } else {
        TgaHeader header;
        bool has_header = tga_read_header(data, size, &header);
        if (!tga_data_complete(data, size)) {
            *why = has_header ? LoadFailure::CutShort : LoadFailure::NotAnImage;
            return false;
        }
        declared_width = header.width;
        declared_height = header.height;
    }
    // A side no texture has is far likelier an attack on time and memory.
    if (!side_allowed(declared_width, declared_height, max_side)) {
        *why = LoadFailure::TooLarge;
        return false;
    }

    int width = 0, height = 0, components = 0;
    bool stopped = false;
    stb_clear_failure_reason();
    uint8_t* pixels = jpeg_has_soi(data, size)
                          ? stbi_load_from_memory(data, (int)size, &width, &height, &components, 4)
                          : tga_load(data, size, &width, &height, &components, stop, &stopped);
    if (!pixels && stopped) {
        *why = LoadFailure::Stopped;
        return false;
    }
    if (!pixels) {
        // stb keeps its failure reason per thread; "outofmem" is every
        // allocation it could not have.
        const char* reason = stbi_failure_reason();
        if (reason && std::strcmp(reason, "outofmem") == 0) {
            image->width = declared_width;
            image->height = declared_height;
            *why = LoadFailure::NoMemory;
        } else {
            *why = LoadFailure::Corrupt;
        }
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

bool jpeg_prechecks_pass(const uint8_t* data, int64_t size, bool* progressive, LoadFailure* why,
                         JpegWalk* walk_out, int32_t max_side)
{
    LoadFailure unused;
    if (!why)
        why = &unused;
    *why = LoadFailure::None;
    *progressive = false;
    if (!data || size <= 0 || size > READ_LIMIT) {
        *why = size > READ_LIMIT ? LoadFailure::TooLarge : LoadFailure::NotAnImage;
        return false;
    }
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
    if (walk_out)
        *walk_out = walk;
    // A side no texture has is far likelier an attack on time and memory.
    if (!side_allowed(walk.width, walk.height, max_side)) {
        *why = LoadFailure::TooLarge;
        return false;
    }
    *progressive = walk.frame_marker == JPEG_SOF2;
    return true;
}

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
    case LoadFailure::NoMemory: text = "not enough memory"; break;
    case LoadFailure::Stopped: text = "stopped"; break;
    }
    std::snprintf(out, size_t(size), "%s", text);
}
