// The temporary file's name, one pattern for both platform implementations:
// a dot (hidden, never queued by a walk), the tool's name and eight hex
// digits, no image extension, short because every byte counts against a
// path limit. A run removes only stale files of exactly this pattern, so
// both builds must agree on it. Included only by the implementations;
// knows nothing of the OS and keeps no state.
#pragma once

#include <cstddef>
#include <cstring>

inline constexpr char TEMP_PREFIX[] = ".korvantile-";
inline constexpr size_t TEMP_PREFIX_LENGTH = sizeof TEMP_PREFIX - 1;
inline constexpr size_t TEMP_NAME_LENGTH = TEMP_PREFIX_LENGTH + 8;

inline bool is_temp_name(const char* name)
{
    if (std::strlen(name) != TEMP_NAME_LENGTH ||
        std::memcmp(name, TEMP_PREFIX, TEMP_PREFIX_LENGTH) != 0)
        return false;
    for (size_t i = TEMP_PREFIX_LENGTH; i < TEMP_NAME_LENGTH; i++)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}
