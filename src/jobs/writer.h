// The output writer: encodes one 8-bit image as uncompressed TGA (24 or
// 32 bits) or baseline JPEG and puts it at its output path, creating the
// output directory when results go to a separate tree. The destination is
// replaced atomically: it is either the old file or the complete new one.
// It never writes outside the output tree, through a link or otherwise.
// Owns the encode buffer, which lives for the run, and the directory
// whose renames still wait for their flush; the bytes themselves
// come from codec/encode. Reports and counts its own failures.
#pragma once

#include "memory/types.h"
#include "platform/platform.h"

// Called once at start-up: switches the TGA encoder's run-length coding off.
void writer_init();
// Called once when the run has written its last file.
void writer_finish();

// `source` is the version of the input file that was read; an in-place
// write replaces only that version.
void write_output_image(Image image, const char* path, ImageKind kind,
                        const FileStamp* source = nullptr);
