// Exclude patterns: which entries of the input tree the walk leaves out.
// A pattern is matched against the entry's path relative to the input
// root, with `/` between names: `*` matches any run of characters within
// one name, `?` one character of a name, a `**` name any number of
// directories (none included); a pattern with no `/` matches a name at any
// depth, one ending in `/` directories only, a leading `/` anchors it at
// the root (which any other `/` does too). Names compare with ASCII case
// folded where the file system does (Windows). The list is fixed storage:
// adding copies the text in, matching allocates nothing, and its work is
// bounded by the pattern and path lengths (no recursion).
#pragma once

#include <cstdint>

constexpr int32_t EXCLUDE_PATTERNS_MAX = 256;
constexpr int32_t EXCLUDE_PATTERN_CHARS = 512;   // the longest pattern, with its NUL
constexpr int32_t EXCLUDE_FILES_MAX = 16;

struct ExcludePattern {
    char text[EXCLUDE_PATTERN_CHARS];   // separators folded to one `/`, no leading or trailing one
    bool directories_only;
    bool has_separator;                 // matched against the whole path, not the name
};

struct ExcludeList {
    ExcludePattern patterns[EXCLUDE_PATTERNS_MAX];
    int32_t count;
    bool fold_case;
    // The --exclude-from files, read by the run driver once parsing is done.
    const char* files[EXCLUDE_FILES_MAX];
    int32_t file_count;
};

enum class ExcludeAdd : int32_t { Added, Blank, TooLong, TooMany };

// Empties the list; `fold_case` as the file system compares names.
void exclude_init(ExcludeList* list, bool fold_case);

// Adds one pattern of `length` bytes (a line of a file, or an argument).
// Blank for an empty pattern or one that is only separators: it would
// exclude the whole tree, which is never what a pattern file meant.
ExcludeAdd exclude_add(ExcludeList* list, const char* pattern, int64_t length);

// Adds every line of `text`: blank lines and lines starting with `#` are
// skipped, a trailing carriage return and trailing spaces dropped. On
// anything but Added, `*bad_line` (1-based) says where it stopped.
ExcludeAdd exclude_add_lines(ExcludeList* list, const char* text, int64_t size, int32_t* bad_line);

// True when an entry at `relative` (names separated by `/`, no leading
// one) is excluded by some pattern.
bool exclude_matches(const ExcludeList* list, const char* relative, bool is_directory);
