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

static void* decoder_alloc(size_t bytes)
{
    return std::calloc(1, bytes ? bytes : 1);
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
