// Lists with the system's own calls, not the platform layer's: that one
// opens only directories below the run's trees.
#include "support/listing.h"

#include "support/support.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

std::vector<std::pair<std::string, bool>> list_directory(const std::string& dir, bool with_dots)
{
    std::vector<std::pair<std::string, bool>> names;
    auto add = [&](const std::string& name, bool is_dir) {
        if (with_dots || (name != "." && name != ".."))
            names.push_back({name, is_dir});
    };
#if defined(_WIN32)
    std::string pattern = dir;
    if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/'))
        pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        DWORD attr = data.dwFileAttributes;
        add(data.cFileName, (attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT));
    } while (FindNextFileA(h, &data));
    FindClose(h);
#else
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent* e = readdir(d)) {
        struct stat st;
        std::string path = dir + "/" + e->d_name;
        // lstat examines the link itself, so a link to a directory comes back false and read_tree
        // does not follow it into a loop.
        add(e->d_name, lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }
    closedir(d);
#endif
    return names;
}

// With root /t and rel /a, b.tga is read from /t/a/b.tga and stored under /a/b.tga. The recursion
// ends only because list_directory leaves out the dot entries by default. The map is not cleared
// first.
void read_tree(const std::string& root, const std::string& rel, FileTree* tree)
{
    for (const auto& [name, is_dir] : list_directory(root + rel)) {
        if (is_dir)
            read_tree(root, rel + "/" + name, tree);
        else
            (*tree)[rel + "/" + name] = read_file(root + rel + "/" + name);
    }
}
