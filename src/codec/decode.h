// Image decoding: a TGA or JPEG file, read once into memory, becomes 8-bit
// RGBA with its size, the channel count the file itself stores, and whether
// its JPEG frame is progressive. Content decides the format, never the file
// name. Every failure is the one outcome "no image". Decoded pixels belong
// to the decoder until release_image. The file is read into a ReadBuffer
// the caller owns (one per worker); this module keeps no state.
#pragma once

#include <cstdint>

#include "memory/types.h"
#include "platform/platform.h"

// A file's bytes: grows to the largest file read through it and is reused
// for every later one, but given back after a file that grew it past
// 64 MiB. Start from a zeroed record.
struct ReadBuffer {
    uint8_t* bytes;
    int64_t capacity;
};

// What a load came to: an image, a file refused (unreadable, corrupt, or
// declaring more than the checks before decoding allow), or a file that
// could not get the memory to be read or decoded.
enum class LoadOutcome : int32_t { Loaded, Refused, NoMemory };

// The longest side a source may have: g_settings.max_side, or
// IMAGE_MAX_SIDE when that is 0.
int32_t image_max_side();

// As stbi_load(path, &w, &h, &components, 4) with the progressive flag
// added, for a file below the input root, read through `buffer`. Unless
// loaded, `image` has no pixels; after NoMemory it holds the size the
// header declares (0 x 0 when not even that was read). `stamp`, when
// given, gets the version of the file that was read, so a writer can tell
// whether it changed since.
LoadOutcome load_image(ReadBuffer* buffer, const char* path, Image* image,
                       bool* is_progressive_jpeg, FileStamp* stamp = nullptr);

// The frame size a file's header declares, read by the same header readers
// the load uses (the JPEG marker walk up to the frame, the TGA header
// check) from at most its first IMAGE_PEEK_BYTES into `buffer`, without
// decoding: Sized with the size; Refused when the load would refuse it
// on what the header says (no JPEG or TGA header, a table the walk
// refuses, a side above image_max_side()); Unknown when the bytes end
// before the frame header or the file cannot be read. No byte reaches the
// decoder.
constexpr int64_t IMAGE_PEEK_BYTES = 256 * 1024;
enum class PeekOutcome : int32_t { Sized, Refused, Unknown };
PeekOutcome peek_image_size(ReadBuffer* buffer, const char* path, int32_t* width,
                            int32_t* height);

// The frame size from bytes already in memory (the file form reads the
// first bytes and calls this).
PeekOutcome peek_image_size_from_memory(const uint8_t* data, int64_t size, int32_t* width,
                                        int32_t* height);

// The same load from bytes already in memory (the file form reads the file
// and calls this).
LoadOutcome load_image_from_memory(const uint8_t* data, int64_t size, Image* image,
                                   bool* is_progressive_jpeg);

void release_image(uint8_t* pixels);
