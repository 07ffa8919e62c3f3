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
#include "memory/text_fold.h"
#include "platform/platform.h"

// The path store is a chain of blocks that never move, so a stored path
// stays valid while the store grows: each new block is as big as all
// before it together, so the capacity doubles.
struct PathBlock {
    char* bytes;
    int64_t size;
};

static constexpr int32_t PATH_BLOCKS_MAX = 62;

struct PathStore {
    PathBlock blocks[PATH_BLOCKS_MAX];
    int32_t block_count;
    int64_t used;       // bytes used in the last block
    int64_t capacity;   // all blocks together
};

struct FormatRing {
    char slots[FORMAT_SLOTS][FORMAT_SLOT_BYTES];
    int32_t index;
};

struct DirPair {
    const char* input_dir;
    const char* output_dir;
};

struct DirStack {
    DirPair* entries;
    int32_t count;
    int32_t capacity;
};

struct WorkItems {
    WorkItem* items;
    int32_t count;
    int32_t capacity;
};

#define JOIN_FORMAT "%s" PLATFORM_SEPARATOR_TEXT "%s"

static WalkTableSizes g_sizes = WALK_STANDARD_SIZES;
static PathStore g_path_store;
static FormatRing g_format_ring;
static DirStack g_dir_stack;
static WorkItems g_work_list;

// The unsupported files the walk reported, for the run's report.
struct UnsupportedFiles {
    const char** paths;
    int32_t count;
    int32_t capacity;
};
static UnsupportedFiles g_unsupported;

// The directory the walk does not enter (an output root inside the input
// tree), or null.
static const char* g_skip_dir;

// Makes room for one more entry in a table of `*capacity` entries: the
// first call obtains it at its start size, later ones double it. False,
// with the table as it was, when the memory cannot be had.
static bool make_room(void** table, int32_t count, int32_t* capacity, int32_t start,
                      size_t entry_bytes)
{
    if (count < *capacity)
        return true;
    if (*table && !g_sizes.may_grow)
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

static bool make_dir_room()
{
    void* table = g_dir_stack.entries;
    bool ok = make_room(&table, g_dir_stack.count, &g_dir_stack.capacity,
                        g_sizes.dir_stack_entries, sizeof(DirPair));
    g_dir_stack.entries = static_cast<DirPair*>(table);
    return ok;
}

static bool make_work_room()
{
    void* table = g_work_list.items;
    bool ok = make_room(&table, g_work_list.count, &g_work_list.capacity,
                        g_sizes.work_list_items, sizeof(WorkItem));
    g_work_list.items = static_cast<WorkItem*>(table);
    return ok;
}

static bool add_path_block(int64_t at_least)
{
    PathStore& ps = g_path_store;
    if (ps.block_count == PATH_BLOCKS_MAX || (ps.block_count > 0 && !g_sizes.may_grow))
        return false;
    int64_t size = ps.block_count == 0 ? g_sizes.path_store_bytes : ps.capacity;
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

const char* store_path(const char* text)
{
    PathStore& ps = g_path_store;
    int64_t len = int64_t(std::strlen(text));
    // A text never spans two blocks; what is left of a full one stays unused.
    bool fits = ps.block_count > 0 && ps.used + len + 1 <= ps.blocks[ps.block_count - 1].size;
    if (!fits && !add_path_block(len + 1))
        return nullptr;
    char* copy = ps.blocks[ps.block_count - 1].bytes + ps.used;
    std::memcpy(copy, text, size_t(len) + 1);
    ps.used += len + 1;
    return copy;
}

const char* format_path(const char* format, ...)
{
    g_format_ring.index = (g_format_ring.index + 1) % FORMAT_SLOTS;
    char* slot = g_format_ring.slots[g_format_ring.index];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(slot, FORMAT_SLOT_BYTES, format, args);
    va_end(args);
    if (n < 0 || n >= FORMAT_SLOT_BYTES)
        return nullptr;
    return slot;
}

WorkList work_list()
{
    return WorkList{g_work_list.items, g_work_list.count};
}

UnsupportedList unsupported_files()
{
    return UnsupportedList{g_unsupported.paths, g_unsupported.count};
}

// A path the report lists; a path that finds no room is only missing there.
static void note_unsupported(const char* dir, const char* name)
{
    const char* p = format_path(JOIN_FORMAT, dir, name);
    const char* stored = p ? store_path(p) : nullptr;
    void* table = g_unsupported.paths;
    if (!stored || !make_room(&table, g_unsupported.count, &g_unsupported.capacity, 256,
                              sizeof(const char*)))
        return;
    g_unsupported.paths = static_cast<const char**>(table);
    g_unsupported.paths[g_unsupported.count++] = stored;
}

void walk_reset_tables(WalkTableSizes sizes)
{
    for (int32_t i = 0; i < g_path_store.block_count; i++)
        std::free(g_path_store.blocks[i].bytes);
    std::free(g_dir_stack.entries);
    std::free(g_work_list.items);
    std::free(g_unsupported.paths);
    g_unsupported = UnsupportedFiles{};
    g_path_store = PathStore{};
    g_dir_stack = DirStack{};
    g_work_list = WorkItems{};
    g_sizes = sizes;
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
static bool store_pair(const char* dir, const char* out_dir, const char* name,
                       const char** stored_in, const char** stored_out)
{
    const char* p = format_path(JOIN_FORMAT, dir, name);
    const char* q = format_path(JOIN_FORMAT, out_dir, name);
    if (!p || !q) {
        print_skipped("Path too long", dir, name);
        return false;
    }
    *stored_in = store_path(p);
    *stored_out = *stored_in ? store_path(q) : nullptr;
    if (!*stored_out) {
        PrintableText t;
        print_error("Too many paths, skipped: %s\n", printable_text(p, &t));
        return false;
    }
    return true;
}

static void visit_entry(const DirPair& pair, const DirEntry& entry)
{
    const char* name = entry.name;
    if (entry.is_directory) {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            return;
        // The output root inside the input tree: its files are this run's
        // results, and walking them would repair them again below it.
        if (g_skip_dir) {
            const char* p = format_path(JOIN_FORMAT, pair.input_dir, name);
            if (p && !platform_paths_differ(p, g_skip_dir))
                return;
        }
        // What cannot be walked is reported and counted: the run must not
        // look complete with part of the tree untouched.
        if (!make_dir_room()) {
            print_skipped("Too many directories", pair.input_dir, name);
            g_counters.processing_errors++;
            return;
        }
        DirPair child;
        if (!store_pair(pair.input_dir, pair.output_dir, name, &child.input_dir, &child.output_dir)) {
            g_counters.processing_errors++;
            return;
        }
        g_dir_stack.entries[g_dir_stack.count++] = child;
        return;
    }
    // The kind is decided by the text after the last dot; a name without
    // one can only meet a dot in the directory part, which never matches.
    ImageKind kind = classify_extension(name);
    if (kind == ImageKind::None)
        return;
    if (kind == ImageKind::Unsupported) {
        JoinedText j;
        printable_join(&j, pair.input_dir, name);
        print_out("Processing " JOIN_FORMAT "... unsupported image file format\n", j.dir, j.name);
        g_counters.bad_image_formats++;
        note_unsupported(pair.input_dir, name);
        return;
    }
    if (!make_work_room()) {
        print_skipped("Too many files", pair.input_dir, name);
        g_counters.processing_errors++;
        return;
    }
    WorkItem item;
    item.kind = kind;
    if (!store_pair(pair.input_dir, pair.output_dir, name, &item.input_path, &item.output_path)) {
        g_counters.processing_errors++;
        return;
    }
    g_work_list.items[g_work_list.count++] = item;
}

// Leftover temporary files of an earlier run that was killed: reported and
// removed in the tree being written, the input tree in place, otherwise the
// directory of the output tree that mirrors this one; a run into a separate
// tree changes nothing under the input root. Never in read-only mode.
static void remove_stale_temps(DirIter* it, const char* dir, const char* name)
{
    if (!platform_remove_stale_temp(it, name))
        return;
    JoinedText j;
    printable_join(&j, dir, name);
    if (!g_settings.quiet)
        std::printf("Removed a stale temporary file: " JOIN_FORMAT "\n", j.dir, j.name);
}

static void clean_output_directory(const char* out_dir)
{
    DirIter it;
    if (!platform_dir_open(&it, out_dir))
        return;   // not made yet: nothing was left there
    DirEntry entry;
    while (platform_dir_next(&it, &entry))
        if (!entry.is_directory)
            remove_stale_temps(&it, out_dir, entry.name);
    platform_dir_close(&it);
}

void walk_input_tree(const char* input_root, const char* output_root, const char* skip_dir)
{
    // Every later read and write goes through these two trees.
    platform_open_trees(input_root, output_root);
    bool clean = !g_settings.read_only;
    g_skip_dir = skip_dir;
    g_work_list.count = 0;
    g_unsupported.count = 0;
    g_dir_stack.count = 0;
    if (!make_dir_room()) {
        PrintableText t;
        print_error("Too many directories, skipped: %s\n", printable_text(input_root, &t));
        g_counters.processing_errors++;
        return;
    }
    g_dir_stack.entries[g_dir_stack.count++] = DirPair{input_root, output_root};

    while (g_dir_stack.count > 0 && !platform_interrupted()) {
        DirPair pair = g_dir_stack.entries[--g_dir_stack.count];
        DirIter it;
        // A directory that cannot be opened or read to its end leaves part
        // of the tree untouched: reported and counted, never passed over.
        if (!platform_dir_open(&it, pair.input_dir)) {
            PrintableText t;
            print_error("Can't open the input directory: %s\n", printable_text(pair.input_dir, &t));
            g_counters.processing_errors++;
            continue;
        }
        DirEntry entry;
        while (platform_dir_next(&it, &entry)) {
            if (clean && !g_settings.output_differs && !entry.is_directory)
                remove_stale_temps(&it, pair.input_dir, entry.name);
            visit_entry(pair, entry);
        }
        char reason[256];
        if (platform_dir_failed(&it, reason, sizeof reason)) {
            PrintableText t;
            print_error("Can't read the input directory: %s (%s)\n",
                        printable_text(pair.input_dir, &t), reason);
            g_counters.processing_errors++;
        }
        platform_dir_close(&it);
        if (clean && g_settings.output_differs)
            clean_output_directory(pair.output_dir);
    }
}
