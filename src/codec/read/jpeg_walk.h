// The JPEG marker walk. It answers two questions about a JPEG held in
// memory without decoding it: which frame marker the file has (SOF2 means
// progressive), and whether its segments are whole and free of what would
// reach the packaged decoder's known faults (over-long Huffman tables,
// tables used before they are defined). Those faults are stb_image 2.27's,
// the version Debian's libstb-dev ships and CMake reports; a new version is
// judged again by the decoder tests. It reads only the bytes it is given,
// whatever the lengths inside them say, allocates nothing and keeps no
// state between calls.
#pragma once

#include <cstdint>

#include "codec/jpeg_segments.h"

// True when the bytes open with the start-of-image marker: FF, any further
// FF fill bytes, then D8.
bool jpeg_has_soi(const uint8_t* data, int64_t size);

// Scans from the start-of-image marker to the frame marker, over DQT, DHT,
// DRI, APPn and COM segments only, skipping padding after a segment and
// fill bytes before a marker code. Returns the frame marker's code (0xC0,
// 0xC1 or 0xC2), or 0 when another marker or the end of the bytes comes
// first.
int32_t jpeg_frame_marker(const uint8_t* data, int64_t size);

// The most scans a JPEG may have. libjpeg's progressive scripts write 10
// (colour) or 6 (grey) and optimising encoders a few dozen; a file with
// thousands is an attack on the decoder's time, since every scan is decoded
// over the whole image however few bytes it has (djpeg's -maxscans exists
// against the same attack).
constexpr int32_t JPEG_MAX_SCANS = 1000;

// The most blocks all scans together may visit: more than both
// JPEG_MAX_BLOCK_VISITS_PER_BLOCK times the frame's blocks and
// JPEG_BLOCK_VISIT_ALLOWANCE is refused. A limit on scans is no limit on
// work: the decoder visits every block a scan covers however few bytes the
// scan has, so 999 scans of end-of-band runs over a 16384 x 16384 frame
// took seconds. A sequential file visits each block once, libjpeg's
// progressive scripts about 6 times, an optimising encoder's few dozen
// scans far below 16. The allowance keeps a small or medium file with a
// many-scan script (64 scans of a 64 x 64 image) valid: its visits cost
// well under a second whatever their multiple of the frame.
constexpr int64_t JPEG_MAX_BLOCK_VISITS_PER_BLOCK = 16;
constexpr int64_t JPEG_BLOCK_VISIT_ALLOWANCE = int64_t(1) << 26;

struct JpegWalk {
    bool sound;            // every segment checked out, through to EOI
    int32_t frame_marker;  // 0xC0, 0xC1 or 0xC2; 0 when no frame was reached
    int32_t width;         // from the frame header, when one was reached
    int32_t height;
    int32_t components;
    // Entropy-coded bytes over all scans, stuffed bytes and restart markers
    // included, and the fewest 8 x 8 blocks the frame can have (each
    // component's own grid, no MCU padding); set when sound. Every block
    // of every component costs at least one bit of Huffman code in some
    // scan, so a whole image has entropy_bytes * 8 >= least_blocks.
    int64_t entropy_bytes;
    int64_t least_blocks;
    // The blocks the scans visit as the decoder walks them (a one-component
    // scan that component's own grid, an interleaved scan every block of
    // every MCU), and the frame's blocks padded to whole MCUs.
    int64_t block_visits;
    int64_t frame_blocks;
};

// The frame marker scan continued through the whole file: every segment,
// including those between the scans of a progressive file, with the
// entropy-coded data of each scan skipped (stuffed FF 00 and restart
// markers included). Not sound: a segment running past the end, a Huffman
// table of more than 256 codes or with its class or index out of range, a
// scan that uses a Huffman or quantisation table no segment has defined, a
// marker the decoder does not accept, more than JPEG_MAX_SCANS scans,
// scans that together visit more blocks than both bounds above allow
// (refused at the scan header that goes over), or the
// end of the bytes before EOI.
JpegWalk walk_jpeg(const uint8_t* data, int64_t size);

// The frame size the header declares, read by the same walk up to the
// frame header (the table segments before it checked as walk_jpeg checks
// them); false when the bytes end first or anything before the frame is
// refused. Says nothing about the rest of the file. How a file is weighed
// before it is read whole.
bool jpeg_frame_size(const uint8_t* data, int64_t size, int32_t* width, int32_t* height);

// The headers of a JPEG of `file_size` bytes, from its first `size` bytes:
// the same walk and bounds, without the entropy-coded data where the file
// allows. A sequential scan that covers every component ends it (the rest
// of the file is taken as that scan's data); a progressive file, or a
// sequential one with a scan per component, is walked to its end, since
// its later scan headers carry the work bound. NeedMore: the bytes given
// end before the walk could say (never when size >= file_size). Refused:
// a header the walk refuses, or one the file ends inside. Whole: the
// headers are sound; `walk` is as walk_jpeg's, with `entropy_bytes` the
// most the data can be, and `data_cut` when the file ends inside a scan's
// data (a cut the headers do not show, which the decoder meets).
enum class JpegHeaderEnd : int32_t { NeedMore, Refused, Whole };
struct JpegHeaders {
    JpegHeaderEnd end;
    bool data_cut;
    JpegWalk walk;
};
JpegHeaders walk_jpeg_headers(const uint8_t* data, int64_t size, int64_t file_size);

// The segments of JpegSegments (jpeg_segments.h), read as the decoder reads
// the markers: padding before a marker
// skipped, JFIF and Adobe recognised by the same tags and lengths. False
// when the bytes end first, or hold more ICC or DQT segments than fit.
bool jpeg_find_segments(const uint8_t* data, int64_t size, JpegSegments* segments);

// What a deferred load learnt of a held progressive JPEG's markers, kept
// beside its bytes so that the rewrite walks the file no second time.
struct JpegHeldMarkers {
    bool passed;            // the decoder's pre-checks passed, with an SOF2 frame
    bool segments_found;    // jpeg_find_segments answered true into `segments`
    JpegSegments segments;
};
