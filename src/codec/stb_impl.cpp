// The one translation unit that compiles in the stb decoder and encoder,
// from Debian's libstb-dev headers. Only the JPEG and TGA loaders are built,
// and without stdio: files are read and written by our own code, so every
// decode sees exactly the bytes we checked and every write is ours to check.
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
