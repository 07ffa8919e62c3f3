// The options that shape which files a run takes and what the output tree
// holds: exclude patterns (what is examined, counted and written), a
// complete mirror (--copy-unchanged: the output tree is the input tree
// with the repaired files in it) and reruns that redo only what changed
// (--incremental).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/listing.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class TreeOptions : public ::testing::Test {
protected:
    void SetUp() override { root_ = make_temp_dir(); }
    void TearDown() override { remove_tree(root_); }

    std::string root_;
};

// The paths below `in` a run printed "Processing" lines for, with `/`
// between names.
std::set<std::string> examined_paths(const std::string& out, const std::string& in)
{
    std::set<std::string> paths;
    std::istringstream s(out);
    std::string line;
    const std::string prefix = "Processing " + tool_path(in);
    while (std::getline(s, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string rest = line.substr(prefix.size() + 1);
        rest = rest.substr(0, rest.find("..."));
        std::replace(rest.begin(), rest.end(), '\\', '/');
        paths.insert(rest);
    }
    return paths;
}

std::set<std::string> tree_paths(const std::string& root)
{
    FileTree tree;
    read_tree(root, "", &tree);
    std::set<std::string> paths;
    for (const auto& [path, bytes] : tree)
        paths.insert(path.substr(1));
    return paths;
}

// A counter of the JSON report, -1 when it is not there.
int report_counter(const std::string& report, const std::string& name)
{
    std::string text;
    for (uint8_t b : read_file(report))
        text.push_back(char(b));
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + name + "\":\\s*(\\d+)")))
        return -1;
    return std::stoi(m[1]);
}

// Every texture is 3 x 3, so each examined one is a finding that is written.
void make_exclude_tree(const std::string& in)
{
    std::vector<uint8_t> tga = tga_bytes(noise_pixels(3, 3, 7), 24);
    for (const char* dir : {"ui/sub", "skybox", "art/deep/er", "build", "src/build"})
        make_dirs(in + "/" + dir);
    for (const char* file : {"a.tga", "ui/icon.tga", "ui/sub/x.tga", "skybox/face.tga",
                             "art/deep/er/n.tga", "art/n.tga", "build/b.tga", "src/build/c.tga",
                             "src/build.tga"})
        ASSERT_TRUE(write_file(in + "/" + file, tga));
    ASSERT_TRUE(write_file(in + "/ui/hud.png", {1, 2, 3}));
    ASSERT_TRUE(write_text(in + "/notes.txt", "not a texture\n"));
}

struct ExcludeCase {
    std::vector<std::string> patterns;
    std::vector<std::string> kept;   // the textures examined and written
    int unsupported;                 // the PNG counted
    int excluded;                    // entries left out, directories counted once
    bool only_when_case_folds;       // the expectation holds on Windows; elsewhere nothing is left out
};

TEST_F(TreeOptions, ExcludePatternsLeaveOutWhatTheyMatch)
{
    std::string in = root_ + "/in";
    make_exclude_tree(in);
    const std::vector<std::string> all = {"a.tga",       "ui/icon.tga",       "ui/sub/x.tga",
                                          "skybox/face.tga", "art/deep/er/n.tga", "art/n.tga",
                                          "build/b.tga", "src/build/c.tga",   "src/build.tga"};
    auto all_but = [&](std::vector<std::string> gone) {
        std::vector<std::string> kept;
        for (const std::string& p : all)
            if (std::find(gone.begin(), gone.end(), p) == gone.end())
                kept.push_back(p);
        return kept;
    };
    const std::vector<ExcludeCase> cases = {
        {{}, all, 1, 0, false},
        // A name at any depth; a directory's contents are never read.
        {{"*.png"}, all, 0, 1, false},
        {{"n.tga"}, all_but({"art/deep/er/n.tga", "art/n.tga"}), 1, 2, false},
        {{"skybox"}, all_but({"skybox/face.tga"}), 1, 1, false},
        {{"ui"}, all_but({"ui/icon.tga", "ui/sub/x.tga"}), 0, 1, false},
        // Anchored at the root, `*` within one name, `**` across directories.
        {{"ui/*.tga"}, all_but({"ui/icon.tga"}), 1, 1, false},
        {{"art/**/n.tga"}, all_but({"art/deep/er/n.tga", "art/n.tga"}), 1, 2, false},
        {{"**/er"}, all_but({"art/deep/er/n.tga"}), 1, 1, false},
        // A trailing separator: directories only, at any depth.
        {{"build/"}, all_but({"build/b.tga", "src/build/c.tga"}), 1, 2, false},
        {{"build*/"}, all_but({"build/b.tga", "src/build/c.tga"}), 1, 2, false},
        {{"build*"}, all_but({"build/b.tga", "src/build/c.tga", "src/build.tga"}), 1, 3, false},
        // Several patterns add up; one that matches nothing changes nothing.
        {{"*.png", "skybox", "nothing*"}, all_but({"skybox/face.tga"}), 0, 2, false},
        // Letter case counts only where the file system ignores it.
        {{"UI/*.TGA"}, all_but({"ui/icon.tga"}), 1, 1, true},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const ExcludeCase& c = cases[i];
        bool applies = !c.only_when_case_folds || tool_is_windows();
        std::string out = root_ + "/out" + std::to_string(i);
        std::string report = root_ + "/report" + std::to_string(i) + ".json";
        std::vector<std::string> args = {"--indir=" + tool_path(in), "--outdir=" + tool_path(out),
                                         "--report=" + tool_path(report), "-j", "2"};
        for (const std::string& p : c.patterns)
            args.push_back("--exclude=" + p);
        ToolRun r = run_tool(args);
        std::string label = "case " + std::to_string(i);
        ASSERT_EQ(r.exit_code, 0) << label << r.err;
        std::set<std::string> kept(applies ? c.kept.begin() : all.begin(),
                                   applies ? c.kept.end() : all.end());
        std::set<std::string> examined = kept;
        int unsupported = applies ? c.unsupported : 1;
        if (unsupported)
            examined.insert("ui/hud.png");
        EXPECT_EQ(examined_paths(r.out, in), examined) << label;
        EXPECT_NE(r.out.find(summary_text(0, int(kept.size()), unsupported, 0)), std::string::npos)
            << label << r.out;
        EXPECT_EQ(tree_paths(out), kept) << label;
        EXPECT_EQ(report_counter(report, "excluded"), applies ? c.excluded : 0) << label;
    }
}

TEST_F(TreeOptions, ExcludeFilesAndTheirFailures)
{
    std::string in = root_ + "/in";
    make_exclude_tree(in);
    std::string list = root_ + "/exclude.txt";
    ASSERT_TRUE(write_text(list, "# left out of the pack\n\n*.png\r\nskybox/\n  \nart/**\n"));
    std::string out = root_ + "/out";
    ToolRun r = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(out),
                          "--exclude-from", tool_path(list), "--exclude=build"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> kept = {"a.tga", "ui/icon.tga", "ui/sub/x.tga", "src/build.tga"};
    EXPECT_EQ(examined_paths(r.out, in), kept);
    EXPECT_EQ(tree_paths(out), kept);

    // A file that cannot be read or used ends the run before anything is
    // done: no output root, one line that says why.
    std::string long_line = root_ + "/long.txt";
    ASSERT_TRUE(write_text(long_line, "ok\n" + std::string(600, 'x') + "\n"));
    struct Refused {
        std::string file;
        std::string line;
    };
    const std::vector<Refused> refused = {
        {root_ + "/missing.txt", "Can't read the exclude file: " + tool_path(root_ + "/missing.txt") + " ("},
        {in, "Can't read the exclude file: " + tool_path(in) + " ("},
        {long_line, "Can't use the exclude file: " + tool_path(long_line) +
                        " (line 2: longer than 511 characters)"},
    };
    for (const Refused& c : refused) {
        std::string none = root_ + "/none";
        ToolRun bad = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(none),
                                "--exclude-from=" + tool_path(c.file)});
        EXPECT_EQ(bad.exit_code, 1) << c.file;
        EXPECT_EQ(bad.err.rfind(c.line, 0), 0u) << bad.err;
        EXPECT_EQ(bad.out, "");
        EXPECT_FALSE(file_exists(none));
    }
    ToolRun blank = run_tool({"--indir=" + tool_path(in), "--exclude=/"});
    EXPECT_EQ(blank.exit_code, 1);
    EXPECT_EQ(blank.err.rfind("Invalid value for --exclude: '/'", 0), 0u) << blank.err;
}

}  // namespace
