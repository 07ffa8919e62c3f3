// The output writer: encodes one 8-bit image as uncompressed TGA (24 or
// 32 bits) or baseline JPEG and puts it at its output path, creating the
// output directory when results go to a separate tree. The destination is
// replaced atomically: it is either the old file or the complete new one.
// The bytes come from codec/encode into the calling worker's encode
// buffer. Reports its own failures in the worker's item lines and counts
// them in the worker's counters.
#pragma once

#include "memory/types.h"

struct WorkerState;

// Called once at start-up, before any worker starts: switches the TGA
// encoder's run-length coding off and picks the encode path. Neither stb's
// switches nor the path are touched again.
void writer_init();

void write_output_image(WorkerState* worker, Image image, const char* path, ImageKind kind);
