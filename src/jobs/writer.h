// The output writer: encodes one 8-bit image as uncompressed TGA (24 or
// 32 bits) or baseline JPEG and puts it at its output path, creating the
// output directory when results go to a separate tree. The destination is
// replaced atomically: it is either the old file or the complete new one.
// The encoded bytes and the RGB scratch for 24-bit TGAs are the calling
// worker's (WriteBuffers); both only grow. Reports its own failures in the
// worker's item lines and counts them in the worker's counters.
#pragma once

#include <cstdint>

#include "memory/types.h"

struct WorkerState;

// The encoders append here, so the file on disk is only ever touched by one
// checked replace. Start from a zeroed record.
struct WriteBuffers {
    uint8_t* bytes;
    int64_t size;
    int64_t capacity;
    bool failed;            // a growth failed; the encoding is incomplete
    uint8_t* rgb;           // 24-bit TGA packing scratch
    int64_t rgb_capacity;
};

// Called once at start-up, before any worker starts: switches the TGA
// encoder's run-length coding off. stb's switches are never touched again.
void writer_init();

void write_output_image(WorkerState* worker, Image image, const char* path, ImageKind kind);

void write_buffers_release(WriteBuffers* buffers);
