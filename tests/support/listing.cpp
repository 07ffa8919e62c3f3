#include "support/listing.h"

#include "platform/platform.h"

std::vector<std::pair<std::string, bool>> list_directory(const std::string& dir, bool with_dots)
{
    std::vector<std::pair<std::string, bool>> names;
    DirIter it;
    if (!platform_dir_open(&it, dir.c_str()))
        return names;
    DirEntry e;
    while (platform_dir_next(&it, &e)) {
        std::string name = e.name;
        if (with_dots || (name != "." && name != ".."))
            names.push_back({name, e.is_directory});
    }
    platform_dir_close(&it);
    return names;
}
