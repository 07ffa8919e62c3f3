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
// into a file. The only file that names stb's internals: the few calls our
// code needs beyond stb's interface are the hooks of stb_glue.h, below.
#include <cstdlib>
#include <type_traits>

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

#include <cstddef>

#include "codec/jpeg_coefficients.h"
#include "codec/stb_glue.h"

// The hooks of stb_glue.h, each one step of stbi__decode_jpeg_image of
// 2.27 or one of its records read.

void stb_clear_failure_reason() { stbi__g_failure_reason = nullptr; }

void stb_note_out_of_memory() { stbi__g_failure_reason = "outofmem"; }

struct StbJpeg {
    stbi__context context;
    stbi__jpeg jpeg;
};

StbJpeg* stb_jpeg_open(const uint8_t* data, int32_t size)
{
    StbJpeg* held = static_cast<StbJpeg*>(STBI_MALLOC(sizeof(StbJpeg)));
    if (!held)
        return nullptr;
    stbi__start_mem(&held->context, data, size);
    stbi__jpeg* j = &held->jpeg;
    j->s = &held->context;
    j->s->img_n = 0;  // makes the cleanup safe whatever fails
    stbi__setup_jpeg(j);
    return held;
}

bool stb_jpeg_read_frame(StbJpeg* held, bool* progressive)
{
    stbi__jpeg* j = &held->jpeg;
    for (int m = 0; m < 4; m++) {
        j->img_comp[m].raw_data = NULL;
        j->img_comp[m].raw_coeff = NULL;
    }
    j->restart_interval = 0;
    if (!stbi__decode_jpeg_header(j, STBI__SCAN_load))
        return false;
    *progressive = j->progressive != 0;
    return true;
}

int32_t stb_jpeg_next_marker(StbJpeg* held) { return stbi__get_marker(&held->jpeg); }

bool stb_jpeg_read_scan(StbJpeg* held)
{
    stbi__jpeg* j = &held->jpeg;
    if (!stbi__process_scan_header(j))
        return false;
    if (!stbi__parse_entropy_coded_data(j))
        return false;
    if (j->marker == STBI__MARKER_none) {
        while (!stbi__at_eof(j->s)) {
            int x = stbi__get8(j->s);
            if (x == 255) {
                j->marker = stbi__get8(j->s);
                break;
            }
        }
    }
    return true;
}

bool stb_jpeg_read_line_count(StbJpeg* held)
{
    stbi__jpeg* j = &held->jpeg;
    int Ld = stbi__get16be(j->s);
    stbi__uint32 NL = stbi__get16be(j->s);
    return Ld == 4 && NL == j->s->img_y;
}

bool stb_jpeg_read_segment(StbJpeg* held, int32_t marker)
{
    return stbi__process_marker(&held->jpeg, marker) != 0;
}

void stb_jpeg_coefficients(StbJpeg* held, JpegCoefficients* out)
{
    stbi__jpeg* j = &held->jpeg;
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
}

void stb_jpeg_close(StbJpeg* held)
{
    if (!held)
        return;
    stbi__cleanup_jpeg(&held->jpeg);
    STBI_FREE(held);
}

#ifndef KORVANTILE_STB_IMAGE_VERSION
#define KORVANTILE_STB_IMAGE_VERSION "unknown"
#endif

StbInternals stb_internals_in_use()
{
    using Component = decltype(stbi__jpeg::img_comp[0]);
    using C = std::remove_reference_t<Component>;
    StbInternals r;
    r.version = KORVANTILE_STB_IMAGE_VERSION;
    r.context_size = sizeof(stbi__context);
    r.context_img_x = offsetof(stbi__context, img_x);
    r.context_img_y = offsetof(stbi__context, img_y);
    r.context_img_n = offsetof(stbi__context, img_n);
    r.jpeg_size = sizeof(stbi__jpeg);
    r.jpeg_s = offsetof(stbi__jpeg, s);
    r.jpeg_dequant = offsetof(stbi__jpeg, dequant);
    r.jpeg_img_comp = offsetof(stbi__jpeg, img_comp);
    r.jpeg_marker = offsetof(stbi__jpeg, marker);
    r.jpeg_progressive = offsetof(stbi__jpeg, progressive);
    r.jpeg_jfif = offsetof(stbi__jpeg, jfif);
    r.jpeg_app14_color_transform = offsetof(stbi__jpeg, app14_color_transform);
    r.jpeg_restart_interval = offsetof(stbi__jpeg, restart_interval);
    r.component_size = sizeof(C);
    r.component_id = offsetof(C, id);
    r.component_h = offsetof(C, h);
    r.component_v = offsetof(C, v);
    r.component_tq = offsetof(C, tq);
    r.component_raw_data = offsetof(C, raw_data);
    r.component_raw_coeff = offsetof(C, raw_coeff);
    r.component_coeff = offsetof(C, coeff);
    r.component_coeff_w = offsetof(C, coeff_w);
    r.component_coeff_h = offsetof(C, coeff_h);
    return r;
}
