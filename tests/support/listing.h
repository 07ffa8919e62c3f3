// A directory's entries read with the system's own calls, for tests that
// need its enumeration order. Builds on every platform.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Name and whether it is a directory, in enumeration order; "." and ".."
// only when `with_dots`. Empty when the directory cannot be opened.
std::vector<std::pair<std::string, bool>> list_directory(const std::string& dir,
                                                         bool with_dots = false);
