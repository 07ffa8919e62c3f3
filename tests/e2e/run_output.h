// Small helpers for the processing suites: a scratch tree, the part of a
// run's standard output between the settings echo and the summary, and the
// lines a resized file prints.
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

    // The host path of `rel` below the input root, its folders made.
    std::string place(const std::string& rel)
    {
        std::string path = in + "/" + rel;
        make_dirs(path.substr(0, path.rfind('/')));
        return path;
    }
    // `bytes` written at `rel` below the input root; its host path.
    std::string put(const std::string& rel, const std::vector<uint8_t>& bytes)
    {
        std::string path = place(rel);
        EXPECT_TRUE(write_file(path, bytes)) << path;
        return path;
    }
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

// The lines of a file resized from w x h to tw x th, and of its output.
inline std::string resize_line(const std::string& path, int w, int h, int tw, int th)
{
    return "Processing " + tool_path(path) + "... " + std::to_string(w) + "x" + std::to_string(h) +
           " -> " + std::to_string(tw) + "x" + std::to_string(th) + "\n";
}
inline std::string saved_line(const std::string& path)
{
    return "    Saved to " + tool_path(path) + "\n";
}
