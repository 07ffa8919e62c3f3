#include "jobs/writer.h"

// Placeholders until the writer lands.
void writer_init() {}
void write_output_image(Image, const char*, ImageKind) {}
