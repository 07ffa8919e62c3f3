// ASCII case folding, written once for every layer and every OS. Option
// names and values, file extensions and, where file names are
// case-insensitive, whole paths are compared with the capitals A-Z folded
// and every other byte as it is (bytes above 0x7F belong to multi-byte
// characters, which the tool never folds). It sits in the base layer so
// that every layer, the platform's included, may include it; it knows
// nothing of the OS, keeps no state and allocates nothing.
#pragma once

inline char text_fold_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Byte-wise equality after folding ASCII capitals.
inline bool text_equal_folded(const char* a, const char* b)
{
    while (*a && text_fold_ascii(*a) == text_fold_ascii(*b)) {
        a++;
        b++;
    }
    return *a == '\0' && *b == '\0';
}

// When `text` starts with `prefix` (folded), returns the rest of it, else null.
inline const char* text_match_prefix_folded(const char* text, const char* prefix)
{
    while (*prefix) {
        if (text_fold_ascii(*text) != text_fold_ascii(*prefix))
            return nullptr;
        text++;
        prefix++;
    }
    return text;
}
