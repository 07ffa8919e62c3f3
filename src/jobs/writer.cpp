#include "jobs/writer.h"

#include <cstdio>

#include "codec/encode.h"
#include "memory/print.h"
#include "platform/platform.h"

// The encoded bytes of the file being written: the file on disk is only
// ever touched by one checked replace. Lives for the run, so a file pays
// for fresh pages only when it is bigger than every file before it.
static EncodeBuffer g_encode;

// The directory whose replaced files still wait for their one flush.
static DirectoryFlush g_directory_flush;

// Called once by the run driver at start-up.
void writer_init()
{
    encode_init();
}

// Called once by the run driver when the last file is written (or the run
// is interrupted): the last directory's renames reach the disk.
void writer_finish()
{
    platform_flush_directory(&g_directory_flush);
}

// Called by work item processing for every resized image and every
// re-encoded progressive JPEG.
void write_output_image(Image image, const char* path, ImageKind kind, const FileStamp* source)
{
    if (g_settings.read_only)
        return;
    if (kind != ImageKind::Tga && kind != ImageKind::Jpeg)
        return;
    const char* failed_line =
        kind == ImageKind::Tga ? "stbi_write_tga failed\n" : "stbi_write_jpg failed\n";

    // An image the encoder refuses (no pixels) never replaces a file.
    if (!encode_image(&g_encode, image, kind, g_settings.jpeg_quality)) {
        print_error("%s", failed_line);
        g_counters.processing_errors++;
        return;
    }

    ReplaceRequest request;
    request.dest = path;
    request.data = g_encode.bytes;
    request.size = g_encode.size;
    request.create_directories = g_settings.output_differs;
    request.source = g_settings.output_differs ? nullptr : source;
    request.flush = &g_directory_flush;
    ReplaceReport report;
    PrintableText name, target;
    switch (platform_replace_file(request, &report)) {
    case ReplaceOutcome::Written:
        std::printf("    Saved to %s\n", printable_text(path, &name));
        return;
    case ReplaceOutcome::Interrupted:
        return;   // the run is ending; the file is as it was
    case ReplaceOutcome::NoDirectory:
        print_error("Directory creation failed\n");
        break;
    case ReplaceOutcome::LinkOutside:
        print_error("Not written, the link points out of the tree: %s -> %s\n",
                    printable_text(report.link, &name), printable_text(report.target, &target));
        break;
    case ReplaceOutcome::DirectoryLink:
        print_error("Not written, a directory on the way is a link: %s -> %s\n",
                    printable_text(report.link, &name), printable_text(report.target, &target));
        break;
    case ReplaceOutcome::SourceChanged:
        print_error("Not written, the file changed while it was processed: %s\n",
                    printable_text(path, &name));
        break;
    case ReplaceOutcome::Failed:
        print_error("%s", failed_line);
        break;
    }
    g_counters.processing_errors++;
}
