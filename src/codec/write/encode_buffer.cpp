/*
 * Grows the output block and the packing scratch of a caller's EncodeBuffer. Output grows by
 * realloc, keeping the bytes already written, while the scratch is freed and obtained anew. A
 * failed output growth sets a flag that refuses further growth until it is cleared.
 */
#include "codec/write/encode_buffer.h"

#include <cstdlib>

#include "platform/platform.h"

// The smallest block the buffer is obtained at: one typical file fits, so
// a run of small files never grows it.
static constexpr int64_t ENCODE_MIN_BYTES = 16 * 1024 * 1024;

bool encode_buffer_reserve(EncodeBuffer* b, int64_t more)
{
    if (b->size + more <= b->capacity)
        return true;
    if (b->failed)
        return false;
    int64_t cap = b->capacity * 2;
    if (cap < ENCODE_MIN_BYTES)
        cap = ENCODE_MIN_BYTES;
    // Doubling may fall short: 16 MiB holding 10 and needing 30 more goes straight to 40.
    if (cap < b->size + more)
        cap = b->size + more;
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(b->bytes, size_t(cap)));
    if (!grown) {
        // A failed realloc leaves the old block allocated, so bytes and capacity stay valid for
        // the release.
        b->failed = true;
        return false;
    }
    if (cap >= PLATFORM_LARGE_PAGE_BLOCK_BYTES)
        platform_prefer_large_pages(grown, cap);
    b->bytes = grown;
    b->capacity = cap;
    return true;
}

bool encode_scratch_reserve(EncodeBuffer* b, int64_t bytes)
{
    if (b->rgb_capacity >= bytes)
        return true;
    std::free(b->rgb);
    b->rgb_capacity = bytes > ENCODE_MIN_BYTES ? bytes : ENCODE_MIN_BYTES;
    b->rgb = static_cast<uint8_t*>(std::malloc(size_t(b->rgb_capacity)));
    if (!b->rgb)
        b->rgb_capacity = 0;
    else if (b->rgb_capacity >= PLATFORM_LARGE_PAGE_BLOCK_BYTES)
        platform_prefer_large_pages(b->rgb, b->rgb_capacity);
    return b->rgb != nullptr;
}

void encode_buffer_release(EncodeBuffer* buffer)
{
    std::free(buffer->bytes);
    std::free(buffer->rgb);
    *buffer = EncodeBuffer{};
}
