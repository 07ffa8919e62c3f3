// The Windows side of the test helpers whose POSIX versions live in
// support.cpp: scratch directories and existence checks through
// std::filesystem. Commands are never started from a Windows test program
// (the end-to-end runner is always native), so run_command reports that it
// could not run anything and have_program finds nothing; tests that need a
// tool such as cjpeg skip themselves.
#ifdef _WIN32
#include "support/support.h"

#include <cstdio>
#include <filesystem>
#include <random>

std::string make_temp_dir()
{
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        return std::string();
    static std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[64];
        std::snprintf(name, sizeof name, "korvantile-test-%016llx",
                      (unsigned long long)rng());
        std::filesystem::path dir = base / name;
        if (std::filesystem::create_directory(dir, ec))
            return dir.string();
    }
    return std::string();
}

std::string make_memory_temp_dir()
{
    return make_temp_dir();
}

bool file_exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

CommandResult run_command(const std::vector<std::string>&, const std::string&, bool)
{
    return CommandResult{-1, "", ""};
}

bool have_program(const char*)
{
    return false;
}
#endif
