#include "jobs/writer.h"

#include <cstdio>
#include <cstring>

#include "codec/encode.h"
#include "jobs/worker.h"
#include "memory/console.h"
#include "memory/print.h"
#include "platform/platform.h"

// Called once by the run driver at start-up.
void writer_init()
{
    encode_init();
}

// Returns false when the output directory is still missing afterwards.
static bool ensure_output_directory(const char* path)
{
    // A path that does not fit the buffer is refused, never cut.
    size_t len = std::strlen(path);
    if (len >= size_t(PLATFORM_PATH_MAX))
        return false;
    char dir[PLATFORM_PATH_MAX];
    std::memcpy(dir, path, len + 1);
    if (!platform_remove_file_spec(dir))
        return true;   // a bare file name: the current directory
    platform_create_directories(dir);
    return platform_is_directory(dir);
}

// Called by work item processing for every resized image and every
// re-encoded progressive JPEG.
void write_output_image(WorkerState* worker, Image image, const char* path, ImageKind kind)
{
    if (g_settings.read_only)
        return;
    if (kind != ImageKind::Tga && kind != ImageKind::Jpeg)
        return;

    if (g_settings.output_differs && !ensure_output_directory(path)) {
        item_print(&worker->text, ConsoleStream::Err, "Directory creation failed\n");
        worker->counters.processing_errors++;
        return;
    }

    // The encoded bytes go to disk through one checked replace. The buffer
    // is the worker's, so a file pays for fresh pages only when it is
    // bigger than every file its worker wrote before. An image the encoder
    // refuses (no pixels) never replaces a file.
    EncodeBuffer* encoded = &worker->encode;
    bool ok = encode_image(encoded, image, kind, g_settings.jpeg_quality);
    if (ok)
        ok = platform_replace_file(path, encoded->bytes, encoded->size);

    if (!ok) {
        item_print(&worker->text, ConsoleStream::Err, "%s",
                   kind == ImageKind::Tga ? "stbi_write_tga failed\n" : "stbi_write_jpg failed\n");
        worker->counters.processing_errors++;
        return;
    }
    PrintableText name;
    item_print(&worker->text, ConsoleStream::Out, "    Saved to %s\n", printable_text(path, &name));
}
