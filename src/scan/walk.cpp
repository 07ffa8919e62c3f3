// The directory walk and its growing tables. The walk is depth-first: a
// directory's files are queued in enumeration order, then its
// subdirectories are visited in the reverse of that order (the stack is
// last-in first-out), each completely before the next.
#include "scan/walk.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory/print.h"
#include "base/text_fold.h"
#include "platform/platform.h"
#include "scan/exclude.h"

#define JOIN_FORMAT "%s" PLATFORM_SEPARATOR_TEXT "%s"

// Makes room for one more entry in a table of `*capacity` entries: the
// first call obtains it at its start size, later ones double it. False,
// with the table as it was, when the memory cannot be had.
static bool make_room(void** table, int32_t count, int32_t* capacity, int32_t start,
                      size_t entry_bytes, bool may_grow)
{
    if (count < *capacity)
        return true;
    if (*table && !may_grow)
        return false;
    int64_t want = *table ? int64_t(*capacity) * 2 : int64_t(start);
    if (want > INT32_MAX)
        return false;
    void* grown = std::realloc(*table, size_t(want) * entry_bytes);
    if (!grown)
        return false;
    *table = grown;
    *capacity = int32_t(want);
    return true;
}

static bool make_dir_room(WalkTables* t)
{
    void* table = t->dir_stack.entries;
    bool ok = make_room(&table, t->dir_stack.count, &t->dir_stack.capacity,
                        t->sizes.dir_stack_entries, sizeof(DirPair), t->sizes.may_grow);
    t->dir_stack.entries = static_cast<DirPair*>(table);
    return ok;
}

static bool make_work_room(WalkTables* t)
{
    void* table = t->work_list.items;
    bool ok = make_room(&table, t->work_list.count, &t->work_list.capacity,
                        t->sizes.work_list_items, sizeof(WorkItem), t->sizes.may_grow);
    t->work_list.items = static_cast<WorkItem*>(table);
    return ok;
}

static bool add_path_block(WalkTables* t, int64_t at_least)
{
    PathStore& ps = t->path_store;
    if (ps.block_count == PATH_BLOCKS_MAX || (ps.block_count > 0 && !t->sizes.may_grow))
        return false;
    int64_t size = ps.block_count == 0 ? t->sizes.path_store_bytes : ps.capacity;
    if (size < at_least)
        size = at_least;
    char* bytes = static_cast<char*>(std::malloc(size_t(size)));
    if (!bytes)
        return false;
    ps.blocks[ps.block_count++] = PathBlock{bytes, size};
    ps.used = 0;
    ps.capacity += size;
    return true;
}

const char* store_path(WalkTables* t, const char* text)
{
    PathStore& ps = t->path_store;
    int64_t len = int64_t(std::strlen(text));
    // A text never spans two blocks; what is left of a full one stays unused.
    bool fits = ps.block_count > 0 && ps.used + len + 1 <= ps.blocks[ps.block_count - 1].size;
    if (!fits && !add_path_block(t, len + 1))
        return nullptr;
    char* copy = ps.blocks[ps.block_count - 1].bytes + ps.used;
    std::memcpy(copy, text, size_t(len) + 1);
    ps.used += len + 1;
    return copy;
}

const char* format_path(WalkTables* t, const char* format, ...)
{
    FormatRing& ring = t->format_ring;
    ring.index = (ring.index + 1) % FORMAT_SLOTS;
    char* slot = ring.slots[ring.index];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(slot, FORMAT_SLOT_BYTES, format, args);
    va_end(args);
    if (n < 0 || n >= FORMAT_SLOT_BYTES)
        return nullptr;
    return slot;
}

// A path the report lists; a path that finds no room is only missing there.
static void note_unsupported(WalkTables* t, const char* dir, const char* name)
{
    const char* p = format_path(t, JOIN_FORMAT, dir, name);
    const char* stored = p ? store_path(t, p) : nullptr;
    UnsupportedFiles& u = t->unsupported;
    void* table = u.paths;
    if (!stored || !make_room(&table, u.count, &u.capacity, 256, sizeof(const char*),
                              t->sizes.may_grow))
        return;
    u.paths = static_cast<const char**>(table);
    u.paths[u.count++] = stored;
}

void walk_release(WalkTables* t)
{
    for (int32_t i = 0; i < t->path_store.block_count; i++)
        std::free(t->path_store.blocks[i].bytes);
    std::free(t->dir_stack.entries);
    std::free(t->work_list.items);
    std::free(t->unsupported.paths);
    t->unsupported = UnsupportedFiles{};
    t->path_store = PathStore{};
    t->dir_stack = DirStack{};
    t->work_list = WorkItems{};
    t->skip_dir = nullptr;
}

struct ExtensionEntry {
    const char* extension;
    ImageKind kind;
};

static const ExtensionEntry EXTENSION_TABLE[] = {
    {".tga", ImageKind::Tga},         {".jpg", ImageKind::Jpeg},
    {".jpeg", ImageKind::Jpeg},       {".png", ImageKind::Unsupported},
    {".bmp", ImageKind::Unsupported},
};

ImageKind classify_extension(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    if (!dot)
        return ImageKind::None;
    for (const ExtensionEntry& e : EXTENSION_TABLE)
        if (text_equal_folded(dot, e.extension))
            return e.kind;
    return ImageKind::None;
}

// A path printed as its directory and name: when either part needs escaping
// both are escaped, so the line reads exactly as the joined path would.
struct JoinedText {
    const char* dir;
    const char* name;
    PrintableText dir_text;
    PrintableText name_text;
};

static void printable_join(JoinedText* j, const char* dir, const char* name)
{
    bool escape = text_needs_escaping(dir) || text_needs_escaping(name);
    j->dir = escape ? escaped_text(dir, &j->dir_text) : dir;
    j->name = escape ? escaped_text(name, &j->name_text) : name;
}

static void print_skipped(const char* reason, const char* dir, const char* name)
{
    JoinedText j;
    printable_join(&j, dir, name);
    print_error("%s, skipped: " JOIN_FORMAT "\n", reason, j.dir, j.name);
}

// Both paths of a pair go to the store, or neither is used: an entry is
// never queued or pushed with a cut or missing path.
static bool store_pair(WalkTables* t, const char* dir, const char* out_dir, const char* name,
                       const char** stored_in, const char** stored_out)
{
    const char* p = format_path(t, JOIN_FORMAT, dir, name);
    const char* q = format_path(t, JOIN_FORMAT, out_dir, name);
    if (!p || !q) {
        print_skipped("Path too long", dir, name);
        return false;
    }
    *stored_in = store_path(t, p);
    *stored_out = *stored_in ? store_path(t, q) : nullptr;
    if (!*stored_out) {
        PrintableText t;
        print_error("Too many paths, skipped: %s\n", printable_text(p, &t));
        return false;
    }
    return true;
}

// The entry's path below the input root with `/` between names, as the
// exclude patterns see it; false when it does not fit.
static bool relative_path(const char* input_root, const char* dir, const char* name, char* out,
                          size_t out_size)
{
    size_t root = std::strlen(input_root);
    const char* below = dir + root;
    while (*below == PLATFORM_SEPARATOR_TEXT[0])
        below++;
    int n = *below ? std::snprintf(out, out_size, "%s/%s", below, name)
                   : std::snprintf(out, out_size, "%s", name);
    if (n < 0 || size_t(n) >= out_size)
        return false;
    for (char* c = out; *c; c++)
        if (*c == PLATFORM_SEPARATOR_TEXT[0])
            *c = '/';
    return true;
}

static bool excluded(const RunContext* run, const DirPair& pair, const DirEntry& entry)
{
    const ExcludeList* list = run->settings.excludes;
    if (!list || list->count == 0)
        return false;
    char relative[PLATFORM_PATH_MAX];
    // A path too long to match is too long to open as well; the walk says so then.
    return relative_path(run->input_root, pair.input_dir, entry.name, relative, sizeof relative) &&
           exclude_matches(list, relative, entry.is_directory);
}

// Queues an item with both its paths; false, reported and counted, when
// the tables cannot take it.
static bool queue_item(WalkTables* t, RunCounters* counters, const DirPair& pair,
                       const char* name, ImageKind kind)
{
    if (!make_work_room(t)) {
        print_skipped("Too many files", pair.input_dir, name);
        counters->processing_errors++;
        return false;
    }
    WorkItem item;
    item.kind = kind;
    if (!store_pair(t, pair.input_dir, pair.output_dir, name, &item.input_path,
                    &item.output_path)) {
        counters->processing_errors++;
        return false;
    }
    t->work_list.items[t->work_list.count++] = item;
    return true;
}

static void visit_entry(WalkTables* t, RunContext* run, const DirPair& pair,
                        const DirEntry& entry)
{
    RunCounters* counters = &run->counters;
    const char* name = entry.name;
    if (entry.is_directory && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0))
        return;
    // Left out before anything else: an excluded directory is never read.
    if (excluded(run, pair, entry)) {
        counters->excluded++;
        return;
    }
    bool copy = run->settings.copy_unchanged;
    if (entry.is_directory) {
        // The output root inside the input tree: its files are this run's
        // results, and walking them would repair them again below it.
        if (t->skip_dir) {
            const char* p = format_path(t, JOIN_FORMAT, pair.input_dir, name);
            if (p && !platform_paths_differ(p, t->skip_dir))
                return;
        }
        // What cannot be walked is reported and counted: the run must not
        // look complete with part of the tree untouched.
        if (!make_dir_room(t)) {
            print_skipped("Too many directories", pair.input_dir, name);
            counters->processing_errors++;
            return;
        }
        DirPair child;
        if (!store_pair(t, pair.input_dir, pair.output_dir, name, &child.input_dir,
                        &child.output_dir)) {
            counters->processing_errors++;
            return;
        }
        t->dir_stack.entries[t->dir_stack.count++] = child;
        return;
    }
    // The kind is decided by the text after the last dot; a name without
    // one can only meet a dot in the directory part, which never matches.
    ImageKind kind = classify_extension(name);
    if (kind == ImageKind::None) {
        // Every other file only goes to a complete output tree.
        if (copy)
            queue_item(t, counters, pair, name, kind);
        return;
    }
    if (kind == ImageKind::Unsupported) {
        JoinedText j;
        printable_join(&j, pair.input_dir, name);
        print_out("Processing " JOIN_FORMAT "... unsupported image file format\n", j.dir, j.name);
        counters->bad_image_formats++;
        note_unsupported(t, pair.input_dir, name);
        if (copy)
            queue_item(t, counters, pair, name, kind);
        return;
    }
    queue_item(t, counters, pair, name, kind);
}

// Leftover temporary files of an earlier run that was killed: reported and
// removed in the tree being written, the input tree in place, otherwise the
// directory of the output tree that mirrors this one; a run into a separate
// tree changes nothing under the input root. Never in read-only mode.
static void remove_stale_temps(const Settings& s, DirIter* it, const char* dir, const char* name)
{
    if (!platform_remove_stale_temp(it, name))
        return;
    JoinedText j;
    printable_join(&j, dir, name);
    if (!s.quiet)
        print_out("Removed a stale temporary file: " JOIN_FORMAT "\n", j.dir, j.name);
}

static void clean_output_directory(const Settings& s, const char* out_dir)
{
    DirIter it;
    if (!platform_dir_open(&it, out_dir))
        return;   // not made yet: nothing was left there
    DirEntry entry;
    while (platform_dir_next(&it, &entry))
        if (!entry.is_directory)
            remove_stale_temps(s, &it, out_dir, entry.name);
    platform_dir_close(&it);
}

WalkResult walk_input_tree(WalkTables* t, RunContext* run, const char* skip_dir)
{
    const Settings& s = run->settings;
    RunCounters* counters = &run->counters;
    bool clean = !s.read_only;
    t->skip_dir = skip_dir;
    t->work_list.count = 0;
    t->unsupported.count = 0;
    t->dir_stack.count = 0;
    if (!make_dir_room(t)) {
        PrintableText text;
        print_error("Too many directories, skipped: %s\n", printable_text(run->input_root, &text));
        counters->processing_errors++;
        return WalkResult{};
    }
    t->dir_stack.entries[t->dir_stack.count++] = DirPair{run->input_root, run->output_root};

    while (t->dir_stack.count > 0 && !platform_interrupted()) {
        DirPair pair = t->dir_stack.entries[--t->dir_stack.count];
        DirIter it;
        // A directory that cannot be opened or read to its end leaves part
        // of the tree untouched: reported and counted, never passed over.
        if (!platform_dir_open(&it, pair.input_dir)) {
            PrintableText text;
            print_error("Can't open the input directory: %s\n", printable_text(pair.input_dir, &text));
            counters->processing_errors++;
            continue;
        }
        DirEntry entry;
        while (platform_dir_next(&it, &entry)) {
            if (clean && !s.output_differs && !entry.is_directory)
                remove_stale_temps(s, &it, pair.input_dir, entry.name);
            visit_entry(t, run, pair, entry);
        }
        char reason[256];
        if (platform_dir_failed(&it, reason, sizeof reason)) {
            PrintableText text;
            print_error("Can't read the input directory: %s (%s)\n",
                        printable_text(pair.input_dir, &text), reason);
            counters->processing_errors++;
        }
        platform_dir_close(&it);
        if (clean && s.output_differs)
            clean_output_directory(s, pair.output_dir);
    }
    return WalkResult{WorkList{t->work_list.items, t->work_list.count},
                      UnsupportedList{t->unsupported.paths, t->unsupported.count}};
}
