// The exclude matcher. Both levels (characters within a name, names within
// a path) use the same loop: a star remembers where it was, and a mismatch
// goes back to it with one more element taken. That loop is exact for a
// star that may take any run of elements, and costs at most the product of
// the two lengths, whatever the pattern.
#include "scan/exclude.h"

#include <cstring>

#include "base/text_fold.h"

void exclude_init(ExcludeList* list, bool fold_case)
{
    list->count = 0;
    list->file_count = 0;
    list->fold_case = fold_case;
}

static bool is_separator(char c, bool fold_case)
{
    // Where names fold their case (Windows), `\` is a separator too.
    return c == '/' || (fold_case && c == '\\');
}

ExcludeAdd exclude_add(ExcludeList* list, const char* pattern, int64_t length)
{
    if (list->count == EXCLUDE_PATTERNS_MAX)
        return ExcludeAdd::TooMany;
    ExcludePattern* p = &list->patterns[list->count];
    bool ends_with_separator = length > 0 && is_separator(pattern[length - 1], list->fold_case);
    bool has_separator = false;
    int32_t n = 0;
    bool anchored = false;
    for (int64_t i = 0; i < length; i++) {
        char c = pattern[i];
        if (is_separator(c, list->fold_case)) {
            // Leading, repeated and trailing separators fold away; any
            // separator left between names anchors the pattern.
            if (n == 0)
                anchored = true;
            else if (p->text[n - 1] != '/')
                p->text[n++] = '/';
            if (n >= EXCLUDE_PATTERN_CHARS)
                return ExcludeAdd::TooLong;
            continue;
        }
        if (n + 1 >= EXCLUDE_PATTERN_CHARS)
            return ExcludeAdd::TooLong;
        p->text[n++] = c;
    }
    if (n > 0 && p->text[n - 1] == '/')
        n--;
    if (n == 0)
        return ExcludeAdd::Blank;
    p->text[n] = '\0';
    has_separator = anchored || std::memchr(p->text, '/', size_t(n)) != nullptr;
    p->directories_only = ends_with_separator;
    p->has_separator = has_separator;
    list->count++;
    return ExcludeAdd::Added;
}

ExcludeAdd exclude_add_lines(ExcludeList* list, const char* text, int64_t size, int32_t* bad_line)
{
    int32_t line = 0;
    for (int64_t at = 0; at < size;) {
        line++;
        const char* start = text + at;
        const void* nl = std::memchr(start, '\n', size_t(size - at));
        int64_t length = nl ? static_cast<const char*>(nl) - start : size - at;
        at += length + 1;
        while (length > 0 && (start[length - 1] == '\r' || start[length - 1] == ' ' ||
                              start[length - 1] == '\t'))
            length--;
        if (length == 0 || start[0] == '#')
            continue;
        ExcludeAdd added = exclude_add(list, start, length);
        if (added == ExcludeAdd::Blank)
            continue;
        if (added != ExcludeAdd::Added) {
            *bad_line = line;
            return added;
        }
    }
    return ExcludeAdd::Added;
}

static bool same_char(char a, char b, bool fold_case)
{
    return fold_case ? text_fold_ascii(a) == text_fold_ascii(b) : a == b;
}

// One name against one name of the pattern, [p, p_end) and [s, s_end).
static bool name_matches(const char* p, const char* p_end, const char* s, const char* s_end,
                         bool fold_case)
{
    const char* star = nullptr;   // the pattern just after the last star
    const char* taken = s;        // where that star's run ends now
    while (s < s_end) {
        if (p < p_end && *p == '*') {
            while (p < p_end && *p == '*')
                p++;
            star = p;
            taken = s;
        } else if (p < p_end && (*p == '?' || same_char(*p, *s, fold_case))) {
            p++;
            s++;
        } else if (star) {
            p = star;
            s = ++taken;
        } else {
            return false;
        }
    }
    while (p < p_end && *p == '*')
        p++;
    return p == p_end;
}

// The end of the name that starts at `s`.
static const char* name_end(const char* s)
{
    const char* slash = std::strchr(s, '/');
    return slash ? slash : s + std::strlen(s);
}

static bool is_globstar(const char* p, const char* p_end)
{
    return p_end - p == 2 && p[0] == '*' && p[1] == '*';
}

// The names of a path against the names of a pattern; a `**` name is the
// star of this level.
static bool path_matches(const char* pattern, const char* path, bool fold_case)
{
    const char* p = pattern;
    const char* s = path;
    const char* star = nullptr;   // the pattern's name after the last `**`
    const char* taken = nullptr;  // the path's name that star's run ends before
    for (;;) {
        bool p_done = *p == '\0';
        bool s_done = *s == '\0';
        if (s_done)
            break;
        const char* p_end = p_done ? p : name_end(p);
        const char* s_end = name_end(s);
        const char* s_next = *s_end ? s_end + 1 : s_end;
        if (!p_done && is_globstar(p, p_end)) {
            p = *p_end ? p_end + 1 : p_end;
            star = p;
            taken = s;
        } else if (!p_done && name_matches(p, p_end, s, s_end, fold_case)) {
            p = *p_end ? p_end + 1 : p_end;
            s = s_next;
        } else if (star) {
            const char* t_end = name_end(taken);
            taken = *t_end ? t_end + 1 : t_end;
            p = star;
            s = taken;
        } else {
            return false;
        }
    }
    while (*p) {
        const char* p_end = name_end(p);
        if (!is_globstar(p, p_end))
            return false;
        p = *p_end ? p_end + 1 : p_end;
    }
    return true;
}

bool exclude_matches(const ExcludeList* list, const char* relative, bool is_directory)
{
    if (!list || list->count == 0)
        return false;
    const char* slash = std::strrchr(relative, '/');
    const char* name = slash ? slash + 1 : relative;
    const char* name_stop = name + std::strlen(name);
    for (int32_t i = 0; i < list->count; i++) {
        const ExcludePattern& p = list->patterns[i];
        if (p.directories_only && !is_directory)
            continue;
        bool hit = p.has_separator
                       ? path_matches(p.text, relative, list->fold_case)
                       : name_matches(p.text, p.text + std::strlen(p.text), name, name_stop,
                                      list->fold_case);
        if (hit)
            return true;
    }
    return false;
}
