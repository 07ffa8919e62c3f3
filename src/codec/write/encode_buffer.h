// The encoders' sink: a growing byte buffer the caller owns and passes in,
// as libjpeg's destination manager is for its encoders. A leaf: it includes
// nothing of the codec, so the writers (jpeg_fast, tga_fast, the kernel
// units) include it and encode.cpp includes them, with no loop. Owns only
// the memory it grows; never prints, never touches a file.
#pragma once

#include <cstdint>
#include <cstring>

// The caller's output bytes and the RGB packing scratch the 24-bit TGA
// path may need. Both only grow and are reused from one image to the next;
// start from a zeroed record and release with encode_buffer_release.
struct EncodeBuffer {
    uint8_t* bytes;
    int64_t size;
    int64_t capacity;
    bool failed;          // a growth failed; the encoding is incomplete
    uint8_t* rgb;
    int64_t rgb_capacity;
};

// Room for `more` bytes after the buffer's end, grown by doubling from
// 16 MiB; false (and `failed` set) when memory ran out. For the writers.
bool encode_buffer_reserve(EncodeBuffer* buffer, int64_t more);
// Appends `size` bytes (none when `size` <= 0), growing as reserve does;
// on a failed growth drops them and leaves `failed` set. Inline because
// stb's JPEG encoder hands its entropy-coded data over a byte per call.
inline void encode_buffer_append(EncodeBuffer* buffer, const void* data, int64_t size)
{
    if (size <= 0)
        return;
    if (buffer->size + size > buffer->capacity && !encode_buffer_reserve(buffer, size))
        return;
    if (size == 1)
        buffer->bytes[buffer->size] = *static_cast<const uint8_t*>(data);
    else
        std::memcpy(buffer->bytes + buffer->size, data, size_t(size));
    buffer->size += size;
}
// The RGB scratch at least `bytes` long, grown from 16 MiB; false (and the
// scratch gone) when memory ran out. Its contents do not survive a growth.
bool encode_scratch_reserve(EncodeBuffer* buffer, int64_t bytes);
// Called by each buffer's owner when it is done with it (a worker at its
// end): frees both blocks and leaves a zeroed record.
void encode_buffer_release(EncodeBuffer* buffer);
