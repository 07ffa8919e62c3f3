// Small helpers for the processing suites: the part of a run's standard
// output between the settings echo and the summary, as text or as sorted
// lines (files of one directory come in the order the system lists them).
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/support.h"

// A scratch tree for one case: `in` (made) and `out` (not made) below a
// fresh temporary directory, removed afterwards.
class TempTree : public ::testing::Test {
protected:
    std::string dir, in, out;

    void SetUp() override
    {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
        in = dir + "/in";
        out = dir + "/out";
        make_dirs(in);
    }
    void TearDown() override { remove_tree(dir); }
};

// The finding lines of `out`; "<no echo>" / "<no summary>" when the run's
// output does not have that shape.
inline std::string findings_of(const std::string& out, const std::string& echo)
{
    if (out.compare(0, echo.size(), echo) != 0)
        return "<no echo>\n" + out;
    std::string rest = strip_duration(out);
    size_t end = rest.rfind("\nBad JPEG files   : ");
    if (rest.empty() || end == std::string::npos || end < echo.size())
        return "<no summary>\n" + out;
    return rest.substr(echo.size(), end - echo.size());
}

inline std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}
