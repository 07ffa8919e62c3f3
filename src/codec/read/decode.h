// Image decoding: a TGA or JPEG file, read once into memory, becomes 8-bit
// RGBA with its size, the channel count the file itself stores, and whether
// its JPEG frame is progressive. Content decides the format, never the file
// name. Every failure is the one outcome "no image". Decoded pixels belong
// to the decoder until release_image. The file is read into a ReadBuffer
// the caller owns (one per worker); this module keeps no state.
#pragma once

#include <cstdint>

#include "codec/read/jpeg_walk.h"
#include "base/types.h"
#include "platform/platform.h"

// A file's bytes: grows to the largest file read through it and is reused
// for every later one, but given back after a file that grew it past
// 64 MiB (a progressive JPEG's bytes are kept until the next read, for
// its rewrite). Start from a zeroed record.
struct ReadBuffer {
    uint8_t* bytes;
    int64_t capacity;
    int64_t size;   // the bytes of the last file loaded; 0 once given back
    // The image type of the last file loaded when it is a TGA (1, 2, 3, or
    // 9, 10, 11 for run-length packets), else 0: read from its header
    // before its bytes may be given back, for a writer that follows its
    // source's layout.
    int32_t tga_type;
    // Set by the caller: a JPEG's bytes stay until the next load even when
    // they grew the buffer past 64 MiB, for a writer that follows its
    // source's tables.
    bool hold_jpeg;
    // Set by a deferred load of a progressive JPEG (load_image), cleared by
    // every other read into the buffer: the rewrite reads it instead of
    // walking the bytes again.
    JpegHeldMarkers held_markers;
};

// Why a load failed, for the run's report (the console line is the same
// for all): the file could not be read (`system_error` says why, see
// platform_error_text), its content is neither TGA nor JPEG, it ends
// before its data do, its data are corrupt, or it is larger than the
// decoder takes or a side above `max_side`; or the memory to read or
// decode it could not be had (a valid file, never reported as a corrupt
// one).
// Or the run was asked to stop while the file was read or decoded (between
// two reads, or two rows of our TGA reader; the JPEG decoder runs to its
// end).
enum class LoadFailure : int32_t { None, Unreadable, NotAnImage, CutShort, Corrupt, TooLarge, NoMemory, Stopped };

struct LoadResult {
    LoadFailure failure;
    int32_t system_error;
};

// The failure in words ("not a TGA or JPEG", "cut short", the system's
// text), NUL-terminated into `out`.
void load_failure_text(LoadResult result, char* out, int32_t size);

// Every reader below takes `max_side`, the longest side a source may have
// (the run's setting, IMAGE_MAX_SIDE unless told otherwise), and refuses a
// header that declares more.

// As stbi_load(path, &w, &h, &components, 4) with the progressive flag
// added, for a file below the input root, read through `buffer`. On
// failure returns false and leaves `image` without pixels (after NoMemory
// it holds the size the header declares, 0 x 0 when not even that was
// read, otherwise nothing); `why`, when given, says why. `stamp`, when given, gets the version of the file that was
// read, so a writer can tell whether it changed since.
// With `defer_progressive`, a progressive JPEG that passes the decoder's
// checks is read but not decoded: `image` gets its size and channel count
// with no pixels, and its bytes stay in `buffer` for a rewrite from its
// coefficients or for decode_held_image.
// `stop` is asked between reads and decoded rows (Stopped when it says so).
bool load_image(ReadBuffer* buffer, const char* path, Image* image, bool* is_progressive_jpeg,
                FileStamp* stamp = nullptr, LoadResult* why = nullptr,
                bool defer_progressive = false, int32_t max_side = IMAGE_MAX_SIDE,
                StopAsked stop = nullptr);

// What a file's headers say, read without decoding and from as few of its
// bytes as they allow (how --check judges a file): `image` gets the size
// and channel count, never pixels; `is_progressive_jpeg` the frame's kind.
// A JPEG passes the marker walk with its frame, scan and work bounds
// (jpeg_walk.h: walk_jpeg_headers), its scan data taken as the rest of the
// file when it is sequential, and the bound of the declared image against
// the data there can be; a TGA its header and the least length that
// header implies against the file's length. False, with `why`, where the
// load would refuse the same file on its headers or length; a file whose
// headers are whole but whose data are cut or corrupt passes here and
// fails the load.
bool check_image_headers(ReadBuffer* buffer, const char* path, Image* image, bool* is_progressive_jpeg,
                         FileStamp* stamp = nullptr, LoadResult* why = nullptr,
                         int32_t max_side = IMAGE_MAX_SIDE);

// Decodes the bytes a deferred load left in `buffer`, as load_image would
// have; false (`image` cleared, `why` set when given) where it would have
// failed.
bool decode_held_image(const ReadBuffer* buffer, Image* image, LoadResult* why = nullptr,
                       int32_t max_side = IMAGE_MAX_SIDE);

// The frame size a file's header declares, read by the same header readers
// the load uses (the JPEG marker walk up to the frame, the TGA header
// check) from at most its first IMAGE_PEEK_BYTES into `buffer`, without
// decoding: Sized with the size; Refused when the load would refuse it
// on what the header says (no JPEG or TGA header, a table the walk
// refuses, a side above `max_side`); Unknown when the bytes end
// before the frame header or the file cannot be read. No byte reaches the
// decoder.
constexpr int64_t IMAGE_PEEK_BYTES = 256 * 1024;
enum class PeekOutcome : int32_t { Sized, Refused, Unknown };
PeekOutcome peek_image_size(ReadBuffer* buffer, const char* path, int32_t* width,
                            int32_t* height, int32_t max_side = IMAGE_MAX_SIDE);

// The frame size from bytes already in memory (the file form reads the
// first bytes and calls this).
PeekOutcome peek_image_size_from_memory(const uint8_t* data, int64_t size, int32_t* width,
                                        int32_t* height, int32_t max_side = IMAGE_MAX_SIDE);

// The same from bytes already in memory (the file form reads the file and
// calls this).
bool load_image_from_memory(const uint8_t* data, int64_t size, Image* image,
                            bool* is_progressive_jpeg, LoadFailure* why = nullptr,
                            int32_t max_side = IMAGE_MAX_SIDE, StopAsked stop = nullptr);

void release_image(uint8_t* pixels);

// The checks a JPEG passes before the decoder is given its bytes (the
// marker walk, and bounds on the decoded size and on the size the header
// declares against the data there is); `progressive` says whether its
// frame is SOF2, `why` (when given) why it failed, `walk` (when given) what
// the marker walk read, once it has read the frame. Every path into the
// JPEG decoder runs them.
bool jpeg_prechecks_pass(const uint8_t* data, int64_t size, bool* progressive,
                         LoadFailure* why = nullptr, JpegWalk* walk = nullptr,
                         int32_t max_side = IMAGE_MAX_SIDE);
