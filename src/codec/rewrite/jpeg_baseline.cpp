// The baseline rewrite: the coefficients read by the packaged decoder,
// the segments kept from the source, and the optimal-table writer.
#include "codec/rewrite/jpeg_baseline.h"

#include <cstdlib>

#include "codec/read/decode.h"
#include "codec/rewrite/jpeg_coefficient_read.h"
#include "codec/write/jpeg_optimal.h"

#if defined(__SSE2__)

// The rewrite of bytes whose pre-checks passed and whose kept segments
// were found.
static bool rewrite_walked(EncodeBuffer* buffer, const uint8_t* data, int64_t size,
                           const JpegSegments& kept)
{
    JpegCoefficients c = {};
    bool ok = jpeg_read_coefficients(data, size, &c);
    // Segments between the scans that changed how the decoder reads the
    // colours would be lost; such a file is re-encoded instead.
    ok = ok && kept.saw_jfif == c.jfif && kept.adobe_transform == c.adobe_transform;
    ok = ok && jpeg_write_coefficients(buffer, data, kept, c);
    jpeg_release_coefficients(&c);
    return ok;
}

bool jpeg_transcode_baseline(EncodeBuffer* buffer, const uint8_t* data, int64_t size,
                             int32_t max_side)
{
    bool progressive = false;
    if (!jpeg_prechecks_pass(data, size, &progressive, nullptr, nullptr, max_side) ||
        !progressive)
        return false;
    JpegSegments* kept = static_cast<JpegSegments*>(std::malloc(sizeof(JpegSegments)));
    if (!kept)
        return false;
    bool ok = jpeg_find_segments(data, size, kept) && rewrite_walked(buffer, data, size, *kept);
    std::free(kept);
    return ok;
}

// Called by the writer for a file its deferred load held.
bool jpeg_transcode_held(EncodeBuffer* buffer, const ReadBuffer* file, int32_t max_side)
{
    const JpegHeldMarkers& held = file->held_markers;
    if (!held.passed)
        return jpeg_transcode_baseline(buffer, file->bytes, file->size, max_side);
    return held.segments_found && rewrite_walked(buffer, file->bytes, file->size, held.segments);
}

#else

bool jpeg_transcode_baseline(EncodeBuffer*, const uint8_t*, int64_t, int32_t) { return false; }

bool jpeg_transcode_held(EncodeBuffer*, const ReadBuffer*, int32_t) { return false; }

#endif
