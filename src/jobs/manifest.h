// The record of what an output tree was made from, for reruns that redo
// only what changed (--incremental): one entry per output, repaired or
// copied (and per good texture, which has none), with the source's size,
// time of last change and file number, a digest of the settings that shape
// the output's bytes, and the output's own size and time. It is a text file
// in the output root, read once before the batch and replaced whole, through
// the checked replace, when the run ends (also after a stop), so it always
// describes outputs that exist as they were written: an output it does not
// name, or names otherwise, is made again. Owns its text and entry tables.
#pragma once

#include <cstdint>

#include "jobs/item_record.h"
#include "base/types.h"
#include "platform/platform.h"

// The file's name in the output root.
#define MANIFEST_NAME ".korvantile.manifest"

// Bumped whenever the same source and settings give other output bytes
// (an encoder, a filter or a rounding changed): every older entry is then
// out of date.
constexpr int32_t OUTPUT_VERSION = 1;

enum class ManifestKind : char { Written = 'w', Copied = 'c', Good = 'g' };

struct ManifestEntry {
    const char* path;      // the output's path below the output root, as the walk made it
    uint64_t digest;       // manifest_settings_digest of the run that made it
    ManifestKind kind;
    int64_t source_size;
    int64_t source_mtime_ns;
    uint64_t source_file;  // the source's file number (inode, file index)
    int64_t output_size;   // -1 for a good texture without output
    int64_t output_mtime_ns;
};

struct Manifest {
    char* text;                // the file's bytes, the entries' paths point into them
    ManifestEntry* entries;    // sorted by path
    int32_t count;
};

// The digest of every setting that shapes a texture's output bytes. Every
// Settings field that changes what is written must be folded in here (a new
// option included): an output made with other values is then made again.
uint64_t manifest_settings_digest(const Settings& settings);
// The digest of a plain copy, which no setting shapes.
uint64_t manifest_copy_digest();

// Reads the manifest of `output_root`; an empty one when there is none or
// it cannot be read or parsed (everything is then made again). False only
// when memory runs out.
bool manifest_load(Manifest* manifest, const char* output_root);
void manifest_release(Manifest* manifest);

// The entry for the output at `relative`, or null.
const ManifestEntry* manifest_find(const Manifest* manifest, const char* relative);

// Whether the item's output still stands for its source: an entry of this
// kind of run, the source as recorded (read through the input tree, never
// decoded), and the output as recorded. `digest` is the item's own
// (settings or copy), `copy_unchanged` whether good textures need a copy.
bool manifest_item_up_to_date(const ManifestEntry* entry, const WorkItem& item, uint64_t digest,
                              bool copy_unchanged);

// The entry a finished item leaves: false when it leaves none (it failed,
// or was stopped), true with `*entry` filled (its path is item's
// `relative`) otherwise.
bool manifest_entry_of(const WorkItem& item, const char* relative, const ItemRecord& record,
                       uint64_t digest, ManifestEntry* entry);

// The manifest's text for `entries`, in a buffer the caller frees with
// std::free; null when memory runs out.
char* manifest_text(const ManifestEntry* entries, int32_t count, int64_t* size);
