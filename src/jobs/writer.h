// The output writer: encodes one 8-bit image as uncompressed TGA (24 or
// 32 bits) or baseline JPEG and puts it at its output path, creating the
// output directory when results go to a separate tree. The destination is
// replaced atomically: it is either the old file or the complete new one.
// Owns the encode buffer, which lives for the run; the bytes themselves
// come from codec/encode. Reports and counts its own failures.
#pragma once

#include "memory/types.h"

// Called once at start-up: switches the TGA encoder's run-length coding off.
void writer_init();

void write_output_image(Image image, const char* path, ImageKind kind);
