// The coefficient read: stb's own loader steps, in its order, on the bytes
// it would decode, without its last step (stbi__jpeg_finish, which
// dequantises and transforms the planes in place). The steps themselves are
// stb's, reached through stb_glue.h.
#include "codec/rewrite/jpeg_coefficient_read.h"

#include <climits>

#include "codec/jpeg_markers.h"
#include "codec/stb_glue.h"

// The loader's marker loop after the headers: each scan, a DNL's line
// count and every other segment, until EOI.
static bool read_scans(StbJpeg* jpeg)
{
    bool progressive = false;
    if (!stb_jpeg_read_frame(jpeg, &progressive) || !progressive)
        return false;
    int32_t m = stb_jpeg_next_marker(jpeg);
    while (m != JPEG_EOI) {
        if (m == JPEG_SOS) {
            if (!stb_jpeg_read_scan(jpeg))
                return false;
        } else if (m == JPEG_DNL) {
            if (!stb_jpeg_read_line_count(jpeg))
                return false;
        } else if (!stb_jpeg_read_segment(jpeg, m)) {
            return false;
        }
        m = stb_jpeg_next_marker(jpeg);
    }
    return true;
}

bool jpeg_read_coefficients(const uint8_t* data, int64_t size, JpegCoefficients* out)
{
    *out = JpegCoefficients{};
    if (!data || size <= 0 || size > INT_MAX)
        return false;
    StbJpeg* jpeg = stb_jpeg_open(data, int32_t(size));
    if (!jpeg)
        return false;
    if (!read_scans(jpeg)) {
        stb_jpeg_close(jpeg);
        return false;
    }
    stb_jpeg_coefficients(jpeg, out);
    return true;
}

void jpeg_release_coefficients(JpegCoefficients* c)
{
    stb_jpeg_close(static_cast<StbJpeg*>(c->decoder));
    *c = JpegCoefficients{};
}
