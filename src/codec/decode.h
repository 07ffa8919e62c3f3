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

// Why a load failed, for the run's report (the console line is the same
// for all): the file could not be read (`system_error` says why, see
// platform_error_text), its content is neither TGA nor JPEG, it ends
// before its data do, its data are corrupt, or it is larger than the
// decoder takes.
enum class LoadFailure : int32_t { None, Unreadable, NotAnImage, CutShort, Corrupt, TooLarge };

struct LoadResult {
    LoadFailure failure;
    int32_t system_error;
};

// The failure in words ("not a TGA or JPEG", "cut short", the system's
// text), NUL-terminated into `out`.
void load_failure_text(LoadResult result, char* out, int32_t size);

// As stbi_load(path, &w, &h, &components, 4) with the progressive flag
// added, for a file below the input root, read through `buffer`. On
// failure returns false and leaves `image` cleared; `why`, when given,
// says why. `stamp`, when given, gets the version of the file that was
// read, so a writer can tell whether it changed since.
bool load_image(ReadBuffer* buffer, const char* path, Image* image, bool* is_progressive_jpeg,
                FileStamp* stamp = nullptr, LoadResult* why = nullptr);

// The size a file's header states, read from at most its first
// IMAGE_PEEK_BYTES into `buffer`, without decoding; false when the header
// is not there or not readable. Says nothing about whether it would load.
constexpr int64_t IMAGE_PEEK_BYTES = 256 * 1024;
bool peek_image_size(ReadBuffer* buffer, const char* path, int32_t* width, int32_t* height);

// The same from bytes already in memory (the file form reads the file and
// calls this).
bool load_image_from_memory(const uint8_t* data, int64_t size, Image* image,
                            bool* is_progressive_jpeg, LoadFailure* why = nullptr);

void release_image(uint8_t* pixels);
