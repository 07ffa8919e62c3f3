// The one translation unit that compiles in the stb decoder and encoder,
// from Debian's libstb-dev headers. Only the JPEG and TGA loaders are built,
// and without stdio: files are read and written by our own code, so every
// decode sees exactly the bytes we checked and every write is ours to check.
//
// Written against stb_image 2.27 and stb_image_write 1.16 (CMake reports the
// versions it finds). The decoder's heap blocks come zero-filled: its JPEG
// loader leaves parts of its buffers unwritten on some corrupt streams (a
// component no scan covers, a scan cut short at a restart point) and would
// otherwise hand whatever the heap held on into the pixels, and from there
// into a file.
#include <cstdlib>

#include "platform/platform.h"

// A big block (a decoded image) asks for large pages.
static void* decoder_alloc(size_t bytes)
{
    void* block = std::calloc(1, bytes ? bytes : 1);
    if (block && int64_t(bytes) >= PLATFORM_LARGE_PAGE_BLOCK_BYTES)
        platform_prefer_large_pages(block, int64_t(bytes));
    return block;
}

#define STBI_MALLOC(bytes) decoder_alloc(bytes)
#define STBI_REALLOC(block, bytes) std::realloc(block, bytes)  // used by no loader built here
#define STBI_FREE(block) std::free(block)

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

// Called by the decoder before each decode, so that the reason it reads
// after a failure is that decode's own (the reason is per thread).
void stb_clear_failure_reason() { stbi__g_failure_reason = nullptr; }
// Called by the TGA reader when its pixels cannot be had, so that a failed
// allocation reads as stb's own would.
void stb_note_out_of_memory() { stbi__g_failure_reason = "outofmem"; }

// The coefficient read: stb's own loader steps, in its order, on the bytes
// it would decode, without its last step (stbi__jpeg_finish, which
// dequantises and transforms the planes in place). Written against
// stbi__decode_jpeg_image of 2.27.
#include <climits>

#include "codec/rewrite/jpeg_coefficients.h"

namespace {

struct HeldDecoder {
    stbi__context context;
    stbi__jpeg jpeg;
};

int decode_coefficients(stbi__jpeg* j)
{
    for (int m = 0; m < 4; m++) {
        j->img_comp[m].raw_data = NULL;
        j->img_comp[m].raw_coeff = NULL;
    }
    j->restart_interval = 0;
    if (!stbi__decode_jpeg_header(j, STBI__SCAN_load))
        return 0;
    if (!j->progressive)
        return 0;
    int m = stbi__get_marker(j);
    while (!stbi__EOI(m)) {
        if (stbi__SOS(m)) {
            if (!stbi__process_scan_header(j))
                return 0;
            if (!stbi__parse_entropy_coded_data(j))
                return 0;
            if (j->marker == STBI__MARKER_none) {
                while (!stbi__at_eof(j->s)) {
                    int x = stbi__get8(j->s);
                    if (x == 255) {
                        j->marker = stbi__get8(j->s);
                        break;
                    }
                }
            }
        } else if (stbi__DNL(m)) {
            int Ld = stbi__get16be(j->s);
            stbi__uint32 NL = stbi__get16be(j->s);
            if (Ld != 4 || NL != j->s->img_y)
                return 0;
        } else {
            if (!stbi__process_marker(j, m))
                return 0;
        }
        m = stbi__get_marker(j);
    }
    return 1;
}

}  // namespace

bool jpeg_read_coefficients(const uint8_t* data, int64_t size, JpegCoefficients* out)
{
    *out = JpegCoefficients{};
    if (!data || size <= 0 || size > INT_MAX)
        return false;
    HeldDecoder* held = static_cast<HeldDecoder*>(STBI_MALLOC(sizeof(HeldDecoder)));
    if (!held)
        return false;
    stbi__start_mem(&held->context, data, int(size));
    stbi__jpeg* j = &held->jpeg;
    j->s = &held->context;
    j->s->img_n = 0;  // makes the cleanup safe whatever fails
    stbi__setup_jpeg(j);
    if (!decode_coefficients(j)) {
        stbi__cleanup_jpeg(j);
        STBI_FREE(held);
        return false;
    }
    out->width = int32_t(j->s->img_x);
    out->height = int32_t(j->s->img_y);
    out->components = j->s->img_n;
    for (int32_t i = 0; i < out->components; i++) {
        JpegPlane* p = &out->plane[i];
        p->id = j->img_comp[i].id;
        p->h = j->img_comp[i].h;
        p->v = j->img_comp[i].v;
        p->quant_table = j->img_comp[i].tq;
        p->coefficients = j->img_comp[i].coeff;
        p->blocks_across = j->img_comp[i].coeff_w;
        p->blocks_down = j->img_comp[i].coeff_h;
    }
    for (int32_t t = 0; t < 4; t++)
        for (int32_t k = 0; k < 64; k++)
            out->quant[t][k] = j->dequant[t][k];
    out->jfif = j->jfif != 0;
    out->adobe_transform = j->app14_color_transform;
    out->decoder = held;
    return true;
}

void jpeg_release_coefficients(JpegCoefficients* c)
{
    if (c->decoder) {
        HeldDecoder* held = static_cast<HeldDecoder*>(c->decoder);
        stbi__cleanup_jpeg(&held->jpeg);
        STBI_FREE(held);
    }
    *c = JpegCoefficients{};
}
