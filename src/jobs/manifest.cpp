// The manifest's digest, its text form and the up-to-date judgement. A line
// per entry: digest (16 hex digits), kind, source size, time and file
// number, output size and time, then the path to the end of the line with
// `\` and line feeds escaped. The first line names the format; a file that
// does not open with it, or a line that does not parse, is ignored as a
// whole, so a damaged manifest only makes the run redo everything.
#include "jobs/manifest.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs/data_textures.h"
#include "jobs/target_size.h"

static const char MANIFEST_HEADER[] = "korvantile manifest 1\n";

// FNV-1a, 64 bits: stable across runs, builds and platforms.
static uint64_t fold_bytes(uint64_t h, const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; i++)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

static uint64_t fold_text(uint64_t h, const char* text)
{
    return fold_bytes(h, text ? text : "", std::strlen(text ? text : "") + 1);
}

static uint64_t fold_int(uint64_t h, int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    return fold_text(h, text);
}

uint64_t manifest_settings_digest(const Settings& s)
{
    // Every setting that shapes the bytes written, each as text so the
    // digest does not depend on layout or padding. A new setting that
    // changes output bytes (an option or an environment variable) is added
    // here; settings that do not (jobs, quiet, report, strict, excludes)
    // stay out, so changing them redoes nothing.
    uint64_t h = 0xcbf29ce484222325ull;
    h = fold_int(h, OUTPUT_VERSION);
    h = fold_text(h, s.filter_name);
    h = fold_int(h, int64_t(s.filter.radius * 1000.0f));
    h = fold_int(h, int64_t(s.round_mode));
    h = fold_int(h, s.jpeg_quality);
    h = fold_int(h, s.jpeg_source ? 1 : 0);
    h = fold_int(h, s.tga_source ? 1 : 0);
    h = fold_int(h, int64_t(s.filter.edges));
    h = fold_int(h, int64_t(s.filter.geometry));
    h = fold_int(h, s.max_side > 0 ? s.max_side : IMAGE_MAX_SIDE);
    TargetCaps caps = target_caps_of(s);
    h = fold_int(h, caps.side);
    h = fold_int(h, caps.pixels);
    h = fold_int(h, int64_t(s.data_rule));
    h = fold_int(h, s.edges_auto ? 1 : 0);
    h = fold_int(h, s.reencode_stb ? 1 : 0);
    DataSuffixes builtin;
    const DataSuffixes* d = s.data_suffixes;
    if (!d) {
        data_suffixes_default(&builtin);
        d = &builtin;
    }
    for (int32_t i = 0; i < d->count; i++) {
        h = fold_text(h, d->suffix[i]);
        h = fold_int(h, int64_t(d->data[i]));
    }
    return fold_int(h, d->count);
}

uint64_t manifest_copy_digest()
{
    return fold_int(fold_text(0xcbf29ce484222325ull, "copy"), OUTPUT_VERSION);
}

void manifest_release(Manifest* m)
{
    std::free(m->text);
    std::free(m->entries);
    *m = Manifest{};
}

static int compare_entries(const void* a, const void* b)
{
    return std::strcmp(static_cast<const ManifestEntry*>(a)->path,
                       static_cast<const ManifestEntry*>(b)->path);
}

// One line, its path unescaped in place; false when it does not parse.
static bool parse_line(char* line, ManifestEntry* e)
{
    unsigned long long digest = 0, file = 0;
    long long sizes[4] = {};
    char kind = 0;
    int used = 0;
    // The path is what follows the one space after the numbers, spaces of its own included.
    if (std::sscanf(line, "%16llx %c %lld %lld %llu %lld %lld%n", &digest, &kind, &sizes[0],
                    &sizes[1], &file, &sizes[2], &sizes[3], &used) != 7 || line[used] != ' ')
        return false;
    used++;
    if (kind != char(ManifestKind::Written) && kind != char(ManifestKind::Copied) &&
        kind != char(ManifestKind::Good))
        return false;
    char* path = line + used;
    char* out = path;
    for (const char* in = path; *in; in++) {
        if (*in != '\\') {
            *out++ = *in;
            continue;
        }
        in++;
        if (*in == '\\')
            *out++ = '\\';
        else if (*in == 'n')
            *out++ = '\n';
        else
            return false;
    }
    *out = '\0';
    if (*path == '\0')
        return false;
    *e = ManifestEntry{path, uint64_t(digest), ManifestKind(kind), sizes[0], sizes[1],
                       uint64_t(file), sizes[2], sizes[3]};
    return true;
}

static bool parse_manifest(Manifest* m, int64_t size)
{
    size_t header = sizeof MANIFEST_HEADER - 1;
    if (size_t(size) < header || std::memcmp(m->text, MANIFEST_HEADER, header) != 0)
        return true;   // not ours, or not this version: nothing stands
    int32_t lines = 0;
    for (int64_t i = int64_t(header); i < size; i++)
        lines += m->text[i] == '\n';
    m->entries = static_cast<ManifestEntry*>(std::malloc(size_t(lines + 1) * sizeof(ManifestEntry)));
    if (!m->entries)
        return false;
    char* at = m->text + header;
    char* end = m->text + size;
    while (at < end) {
        char* nl = static_cast<char*>(std::memchr(at, '\n', size_t(end - at)));
        if (!nl)
            break;   // a line without its end was never completely written
        *nl = '\0';
        if (!parse_line(at, &m->entries[m->count])) {
            m->count = 0;   // damaged: nothing in it is trusted
            return true;
        }
        m->count++;
        at = nl + 1;
    }
    std::qsort(m->entries, size_t(m->count), sizeof(ManifestEntry), compare_entries);
    return true;
}

bool manifest_load(Manifest* m, const char* output_root)
{
    *m = Manifest{};
    char path[PLATFORM_PATH_MAX];
    size_t n = std::strlen(output_root);
    bool ends = n > 0 && output_root[n - 1] == PLATFORM_SEPARATOR_TEXT[0];
    int w = std::snprintf(path, sizeof path, "%s%s%s", output_root, ends ? "" : PLATFORM_SEPARATOR_TEXT,
                          MANIFEST_NAME);
    if (w < 0 || w >= int(sizeof path))
        return true;
    // Read whole, growing the buffer until the file fits in it.
    for (int64_t capacity = 1 << 20;; capacity *= 2) {
        char* text = static_cast<char*>(std::realloc(m->text, size_t(capacity) + 1));
        if (!text)
            return false;
        m->text = text;
        int32_t error = 0;
        int64_t size = platform_read_small_file(path, m->text, capacity, &error);
        if (size < 0)
            return true;   // none yet, or unreadable: everything is made
        if (size < capacity) {
            m->text[size] = '\0';
            return parse_manifest(m, size);
        }
        if (capacity > (int64_t(1) << 34))
            return true;
    }
}

const ManifestEntry* manifest_find(const Manifest* m, const char* relative)
{
    if (m->count == 0)
        return nullptr;
    ManifestEntry key = {};
    key.path = relative;
    return static_cast<const ManifestEntry*>(
        std::bsearch(&key, m->entries, size_t(m->count), sizeof(ManifestEntry), compare_entries));
}

bool manifest_item_up_to_date(const ManifestEntry* e, const WorkItem& item, uint64_t digest,
                              bool copy_unchanged)
{
    if (!e || e->digest != digest)
        return false;
    // A good texture made no output; a complete tree needs its copy.
    if (e->kind == ManifestKind::Good && copy_unchanged)
        return false;
    InputFile f;
    FileStamp source;
    if (!platform_read_open(&f, item.input_path, &source))
        return false;
    platform_read_close(&f);
    if (source.size != e->source_size || source.mtime_ns != e->source_mtime_ns ||
        source.inode != e->source_file)
        return false;
    if (e->kind == ManifestKind::Good)
        return true;
    FileStamp output;
    return platform_output_stamp(item.output_path, &output) && output.size == e->output_size &&
           output.mtime_ns == e->output_mtime_ns;
}

bool manifest_entry_of(const WorkItem& item, const char* relative, const ItemRecord& r,
                       uint64_t digest, ManifestEntry* e)
{
    ManifestKind kind;
    if (r.outcome == ItemOutcome::Written)
        kind = ManifestKind::Written;
    else if (r.outcome == ItemOutcome::Copied)
        kind = ManifestKind::Copied;
    else if (r.outcome == ItemOutcome::Good && (item.kind == ImageKind::Tga || item.kind == ImageKind::Jpeg))
        kind = ManifestKind::Good;   // judged good; a file only copied that was not copied is redone
    else
        return false;
    FileStamp output = {};
    output.size = -1;
    if (kind != ManifestKind::Good && !platform_output_stamp(item.output_path, &output))
        return false;
    *e = ManifestEntry{relative, digest, kind, r.source.size, r.source.mtime_ns, r.source.inode,
                       output.size, output.mtime_ns};
    return true;
}

char* manifest_text(const ManifestEntry* entries, int32_t count, int64_t* size)
{
    size_t capacity = sizeof MANIFEST_HEADER + 1;
    for (int32_t i = 0; i < count; i++)
        capacity += 128 + 2 * std::strlen(entries[i].path);
    char* text = static_cast<char*>(std::malloc(capacity));
    if (!text)
        return nullptr;
    size_t at = sizeof MANIFEST_HEADER - 1;
    std::memcpy(text, MANIFEST_HEADER, at);
    for (int32_t i = 0; i < count; i++) {
        const ManifestEntry& e = entries[i];
        at += size_t(std::snprintf(text + at, capacity - at, "%016llx %c %lld %lld %llu %lld %lld ",
                                   (unsigned long long)e.digest, char(e.kind),
                                   (long long)e.source_size, (long long)e.source_mtime_ns,
                                   (unsigned long long)e.source_file, (long long)e.output_size,
                                   (long long)e.output_mtime_ns));
        for (const char* c = e.path; *c; c++) {
            if (*c == '\\' || *c == '\n') {
                text[at++] = '\\';
                text[at++] = *c == '\n' ? 'n' : '\\';
            } else {
                text[at++] = *c;
            }
        }
        text[at++] = '\n';
    }
    text[at] = '\0';
    *size = int64_t(at);
    return text;
}
