/*
 * Turns comma-separated suffix lists into a fixed table of folded strings, each paired with a kind
 * of pixel data, and classifies a path by comparing the end of its stem with that table. Both ways
 * of filling the table reset the count and then append through the same helpers, so table order is
 * list order. The run's table is built once and only read afterwards.
 */
#include "jobs/data_textures.h"

#include <cstdlib>
#include <cstring>

#include "memory/text_fold.h"

static void add(DataSuffixes* out, const char* from, const char* to, PixelData data)
{
    int64_t length = to - from;
    // Empty pieces, as in "_n,,_nm", are dropped too; a length of 31 still leaves room for the
    // terminator.
    if (length <= 0 || length >= DATA_SUFFIX_CHARS || out->count >= DATA_SUFFIXES_MAX)
        return;
    char* s = out->suffix[out->count];
    for (int64_t i = 0; i < length; i++)
        s[i] = text_fold_ascii(from[i]);
    s[length] = '\0';
    out->data[out->count++] = data;
}

static void add_list(DataSuffixes* out, const char* list, PixelData data)
{
    while (*list) {
        const char* end = list;
        while (*end && *end != ',' && *end != ';')
            end++;
        add(out, list, end, data);
        // A semicolon ends this group, so its remaining text is left to the caller.
        if (*end != ',')
            return;
        list = end + 1;
    }
}

void data_suffixes_default(DataSuffixes* out)
{
    out->count = 0;
    add_list(out, "_n,_nm,_nrm,_norm,_normal,_normals,_normalmap,_local,_ddn", PixelData::Normals);
    add_list(out, "_bump,_height,_disp", PixelData::Plain);
}

void data_suffixes_parse(const char* text, DataSuffixes* out)
{
    if (text == nullptr) {
        data_suffixes_default(out);
        return;
    }
    out->count = 0;
    const char* group = text;
    while (*group) {
        if (const char* list = text_match_prefix_folded(group, "normal="))
            add_list(out, list, PixelData::Normals);
        else if (const char* heights = text_match_prefix_folded(group, "height="))
            add_list(out, heights, PixelData::Plain);
        // The search starts at the group itself, so an unrecognised group is skipped the same way.
        const char* next = std::strchr(group, ';');
        if (next == nullptr)
            return;
        group = next + 1;
    }
}

const DataSuffixes* data_suffixes_of_run()
{
    // A function-local static is initialised once, safely from any thread.
    static const DataSuffixes run = [] {
        DataSuffixes s;
        data_suffixes_parse(std::getenv("KORVANTILE_DATA_SUFFIXES"), &s);
        return s;
    }();
    return &run;
}

PixelData pixel_data_of_path(const char* path, const DataSuffixes* suffixes)
{
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    const char* dot = std::strrchr(name, '.');
    int64_t stem = dot != nullptr ? dot - name : int64_t(std::strlen(name));
    PixelData found = PixelData::Colour;
    int64_t longest = 0;
    for (int32_t i = 0; i < suffixes->count; i++) {
        int64_t n = int64_t(std::strlen(suffixes->suffix[i]));
        // A suffix longer than the stem would start before the name. On equal length the earlier
        // entry stays, so "normal=_h;height=_h" gives Normals.
        if (n > stem || n <= longest)
            continue;
        // For "rock_n.tga" the stem is 6 and n is 2, so the comparison starts at "_n.tga"; a
        // prefix match there ends exactly at the dot.
        if (text_match_prefix_folded(name + stem - n, suffixes->suffix[i]) != nullptr) {
            found = suffixes->data[i];
            longest = n;
        }
    }
    return found;
}
