// The directory walk and its fixed tables. The walk is depth-first: a
// directory's files are queued in enumeration order, then its
// subdirectories are visited in the reverse of that order (the stack is
// last-in first-out), each completely before the next.
#include "scan/walk.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "memory/print.h"
#include "platform/platform.h"
#include "platform/platform_text.h"

PathStore g_path_store;
FormatRing g_format_ring;
DirStack g_dir_stack;
WorkList g_work_list;

const char* store_path(const char* text)
{
    int64_t len = int64_t(std::strlen(text));
    if (int64_t(g_path_store.used) + len + 1 > PATH_STORE_BYTES)
        return nullptr;
    char* copy = g_path_store.bytes + g_path_store.used;
    std::memcpy(copy, text, size_t(len) + 1);
    g_path_store.used += int32_t(len) + 1;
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

#define JOIN_FORMAT "%s" PLATFORM_SEPARATOR_TEXT "%s"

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
        // A full table never drops work unannounced: the run would report
        // success with part of the tree untouched.
        if (g_dir_stack.count >= DIR_STACK_MAX) {
            print_skipped("Too many directories", pair.input_dir, name);
            g_counters.processing_errors++;
            return;
        }
        DirPair child;
        if (store_pair(pair.input_dir, pair.output_dir, name, &child.input_dir, &child.output_dir))
            g_dir_stack.entries[g_dir_stack.count++] = child;
        return;
    }
    // The kind is decided by the text after the last dot; a name without
    // one can only meet a dot in the directory part, which never matches.
    ImageKind kind = classify_extension(name);
    if (kind == ImageKind::None)
        return;
    if (g_work_list.count >= WORK_LIST_MAX) {
        print_skipped("Too many files", pair.input_dir, name);
        g_counters.processing_errors++;
        return;
    }
    if (kind == ImageKind::Unsupported) {
        JoinedText j;
        printable_join(&j, pair.input_dir, name);
        std::printf("Processing " JOIN_FORMAT "... unsupported image file format\n", j.dir, j.name);
        g_counters.bad_image_formats++;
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
// removed, in the input tree and, for a separate output tree, in the
// directory that mirrors this one. Never in read-only mode.
static void remove_stale_temps(DirIter* it, const char* dir, const char* name)
{
    if (!platform_remove_stale_temp(it, name))
        return;
    JoinedText j;
    printable_join(&j, dir, name);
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

void walk_input_tree(const char* input_root, const char* output_root)
{
    // Every later read and write goes through these two trees.
    platform_open_trees(input_root, output_root);
    bool clean = !g_settings.read_only;
    g_work_list.count = 0;
    g_dir_stack.count = 0;
    g_dir_stack.entries[g_dir_stack.count++] = DirPair{input_root, output_root};

    while (g_dir_stack.count > 0 && !platform_interrupted()) {
        DirPair pair = g_dir_stack.entries[--g_dir_stack.count];
        DirIter it;
        if (!platform_dir_open(&it, pair.input_dir)) {
            PrintableText t;
            print_error("Can't open the input directory: %s\n", printable_text(pair.input_dir, &t));
            continue;
        }
        DirEntry entry;
        while (platform_dir_next(&it, &entry)) {
            if (clean && !entry.is_directory)
                remove_stale_temps(&it, pair.input_dir, entry.name);
            visit_entry(pair, entry);
        }
        platform_dir_close(&it);
        if (clean && g_settings.output_differs)
            clean_output_directory(pair.output_dir);
    }
}
