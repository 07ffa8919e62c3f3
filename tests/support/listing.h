// A directory's entries read with the system's own calls, for tests that
// need its enumeration order. Builds on every platform.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Name and whether it is a directory, in enumeration order; "." and ".."
// only when `with_dots`. Empty when the directory cannot be opened.
std::vector<std::pair<std::string, bool>> list_directory(const std::string& dir,
                                                         bool with_dots = false);

// Every file below root + rel, by its path from root ("/a/b.tga"), with its
// bytes: a whole output tree, to compare runs byte for byte.
using FileTree = std::map<std::string, std::vector<uint8_t>>;
void read_tree(const std::string& root, const std::string& rel, FileTree* tree);
