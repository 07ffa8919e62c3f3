// Image decoding: a TGA or JPEG file, read once into memory, becomes 8-bit
// RGBA with its size, the channel count the file itself stores, and whether
// its JPEG frame is progressive. Content decides the format, never the file
// name. Every failure is the one outcome "no image". Decoded pixels belong
// to the decoder until release_image; besides them this module keeps only
// its read buffer, one growing block reused for every file (given back after
// a file that grew it past 64 MiB).
#pragma once

#include <cstdint>

#include "memory/types.h"
#include "platform/platform.h"

// As stbi_load(path, &w, &h, &components, 4) with the progressive flag
// added, for a file below the input root. On failure returns false and
// leaves `image` cleared. `stamp`, when given, gets the version of the file
// that was read, so a writer can tell whether it changed since.
bool load_image(const char* path, Image* image, bool* is_progressive_jpeg,
                FileStamp* stamp = nullptr);

// The same from bytes already in memory (the file form reads the file and
// calls this).
bool load_image_from_memory(const uint8_t* data, int64_t size, Image* image,
                            bool* is_progressive_jpeg);

void release_image(uint8_t* pixels);

// The read buffer's size now, for tests that look at what a run holds.
int64_t read_buffer_bytes();
