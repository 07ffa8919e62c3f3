// The calls our code makes into the packaged stb_image beyond its public
// interface. stb_impl.cpp, the one unit that compiles stb in, implements
// them over stb's internal records and functions, so no other file names
// an stbi__ type or function. What they rely on inside stb (its version,
// the sizes and offsets of the JPEG decoder's records) is reported by
// stb_internals_in_use and held by a test to what they were written
// against (stb_image 2.27), so a new stb fails that test by name.
#pragma once

#include <cstdint>

struct JpegCoefficients;

// Called by the decoder before each decode, so that the reason it reads
// after a failure is that decode's own (the reason is per thread).
void stb_clear_failure_reason();
// Called by the TGA reader when its pixels cannot be had, so that a failed
// allocation reads as stb's own would.
void stb_note_out_of_memory();

// stb's JPEG decoder over bytes in memory, driven a step at a time by the
// coefficient reader (rewrite/jpeg_coefficient_read.cpp) in the order of
// stb's own loader. Opened with its heap blocks zero-filled; null when
// memory ran out.
struct StbJpeg;
StbJpeg* stb_jpeg_open(const uint8_t* data, int32_t size);
// The headers up to the first scan, as a load reads them; `progressive`
// says whether the frame is SOF2.
bool stb_jpeg_read_frame(StbJpeg* jpeg, bool* progressive);
// The next marker's code (0xFF when the bytes end first).
int32_t stb_jpeg_next_marker(StbJpeg* jpeg);
// After SOS: the scan header and its entropy-coded data, up to the marker
// that ends them.
bool stb_jpeg_read_scan(StbJpeg* jpeg);
// After DNL: its line count, which must be the frame's.
bool stb_jpeg_read_line_count(StbJpeg* jpeg);
// Any other marker's segment, as the loader reads it.
bool stb_jpeg_read_segment(StbJpeg* jpeg, int32_t marker);
// The frame, the planes' coefficients and the tables as the decoder holds
// them; the planes stay the decoder's until stb_jpeg_close.
void stb_jpeg_coefficients(StbJpeg* jpeg, JpegCoefficients* out);
void stb_jpeg_close(StbJpeg* jpeg);

// The stb internals the calls above reach: the version CMake found, and
// the sizes and offsets (in bytes) of the records and fields they use.
struct StbInternals {
    const char* version;
    int64_t context_size;        // stbi__context
    int64_t context_img_x, context_img_y, context_img_n;
    int64_t jpeg_size;           // stbi__jpeg
    int64_t jpeg_s, jpeg_dequant, jpeg_img_comp, jpeg_marker, jpeg_progressive;
    int64_t jpeg_jfif, jpeg_app14_color_transform, jpeg_restart_interval;
    int64_t component_size;      // one entry of stbi__jpeg::img_comp
    int64_t component_id, component_h, component_v, component_tq;
    int64_t component_raw_data, component_raw_coeff;
    int64_t component_coeff, component_coeff_w, component_coeff_h;
};
StbInternals stb_internals_in_use();
