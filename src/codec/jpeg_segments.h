// Where the segments a rewrite keeps or reads stand in a JPEG held in
// memory: found by the read wing's marker walk (read/jpeg_walk.h), copied
// out by the optimal-table writer (write/jpeg_optimal.h). Only types and
// bounds: nothing here reads bytes.
#pragma once

#include <cstdint>

// A segment of a JPEG held in memory.
struct JpegSegment {
    int64_t start;   // at the marker's FF
    int64_t size;    // marker, length and payload; 0: none
};

constexpr int32_t JPEG_MAX_ICC_SEGMENTS = 256;
constexpr int32_t JPEG_MAX_DQT_SEGMENTS = 32;

// The segments from SOI to the first scan that a rewrite keeps or reads,
// and what the decoder makes of them: the first JFIF APP0, the last Adobe
// APP14 and its transform flag, every ICC profile APP2, and the DQT
// segments and the frame header, in file order.
struct JpegSegments {
    JpegSegment jfif;
    JpegSegment adobe;
    JpegSegment icc[JPEG_MAX_ICC_SEGMENTS];
    int32_t icc_count;
    JpegSegment dqt[JPEG_MAX_DQT_SEGMENTS];
    int32_t dqt_count;
    JpegSegment frame;
    bool saw_jfif;
    int32_t adobe_transform;   // -1 without an Adobe APP14
};
