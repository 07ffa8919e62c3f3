// The options that shape which files a run takes and what the output tree
// holds: exclude patterns (what is examined, counted and written), a
// complete mirror (--copy-unchanged: the output tree is the input tree
// with the repaired files in it) and reruns that redo only what changed
// (--incremental).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "e2e/harness.h"
#include "support/listing.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

// Everything a test makes goes below one temporary root, so removing that root cleans up inputs,
// outputs and reports together. TearDown also runs after a fatal assertion in the test body.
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
        // The + 1 skips the separator after the root, and the cut at "..." drops the finding:
        // "Processing <in>/ui/icon.tga... bad" becomes "ui/icon.tga". Backslashes are turned round
        // next, so one expectation serves both kinds of build.
        std::string rest = line.substr(prefix.size() + 1);
        rest = rest.substr(0, rest.find("..."));
        std::replace(rest.begin(), rest.end(), '\\', '/');
        paths.insert(rest);
    }
    return paths;
}

// The tree's keys start with a slash. Dropping it gives the same form as `examined_paths`, so both
// can be compared with one set of expected names.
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
    // The match points into `text`, which therefore has to stay alive and unchanged until the
    // number is read. The first occurrence of the name counts.
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + name + "\":\\s*(\\d+)")))
        return -1;
    return std::stoi(m[1]);
}

// Every texture is 3 x 3, so each examined one is a finding that is written.
void make_exclude_tree(const std::string& in)
{
    std::vector<uint8_t> tga = tga_bytes(noise_pixels(3, 3, 7), 24);
    // `src/build` is a directory and `src/build.tga` a file beside it, which lets the cases tell a
    // pattern for directories from one that also takes files.
    for (const char* dir : {"ui/sub", "skybox", "art/deep/er", "build", "src/build"})
        make_dirs(in + "/" + dir);
    for (const char* file : {"a.tga", "ui/icon.tga", "ui/sub/x.tga", "skybox/face.tga",
                             "art/deep/er/n.tga", "art/n.tga", "build/b.tga", "src/build/c.tga",
                             "src/build.tga"})
        ASSERT_TRUE(write_file(in + "/" + file, tga));
    // Three bytes that are no real PNG are enough, since the file is expected to be counted as
    // unsupported and not to be written.
    ASSERT_TRUE(write_file(in + "/ui/hud.png", {1, 2, 3}));
    ASSERT_TRUE(write_text(in + "/notes.txt", "not a texture\n"));
}

// One row of the exclusion table: the patterns given to a run and what its lines, summary, output
// tree and report should then show.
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
    // Takes the list by value and returns the remaining textures in the order of `all`. A misspelt
    // name would remove nothing, and the row would then expect too many files.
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
        // Each row has its own output tree and report, so files from an earlier row can't hide a
        // wrong exclusion.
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
        // The PNG gets a "Processing" line but no output, so it belongs to the examined paths and
        // not to the written ones.
        std::set<std::string> examined = kept;
        int unsupported = applies ? c.unsupported : 1;
        if (unsupported)
            examined.insert("ui/hud.png");
        EXPECT_EQ(examined_paths(r.out, in), examined) << label;
        // The second number equals the textures kept because each 3 x 3 picture has a size to
        // repair. A texture that slipped past a pattern would raise it.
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
    // The list mixes a comment, an empty line, a line of blanks and one ending in CR LF with real
    // patterns. Were the CR kept as part of "*.png", `ui/hud.png` would still show up among the
    // examined paths.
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
    // The second line has 600 characters, above the limit of 511 the message names, and the short
    // first line shows that the line number is counted.
    ASSERT_TRUE(write_text(long_line, "ok\n" + std::string(600, 'x') + "\n"));
    struct Refused {
        std::string file;
        std::string line;
    };
    // The first two texts stop at the opening parenthesis, so the system's own reason isn't
    // compared. The second row passes a directory where a file is wanted.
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
        // rfind with position 0 is a prefix test: it gives 0 when the error output starts with the
        // expected line.
        EXPECT_EQ(bad.err.rfind(c.line, 0), 0u) << bad.err;
        EXPECT_EQ(bad.out, "");
        EXPECT_FALSE(file_exists(none));
    }
    // A pattern that is nothing but a separator names nothing to match, so it is refused as a bad
    // value.
    ToolRun blank = run_tool({"--indir=" + tool_path(in), "--exclude=/"});
    EXPECT_EQ(blank.exit_code, 1);
    EXPECT_EQ(blank.err.rfind("Invalid value for --exclude: '/'", 0), 0u) << blank.err;
}

#ifndef _WIN32
// A file's permission bits and user.* attributes, as one comparable text.
std::string mode_and_attributes(const std::string& path)
{
    // stat follows links, so for a link in the input tree this describes its target, which is what
    // a copy made from it has to match.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "missing";
    // The mask drops the file type and keeps the permission, set-id and sticky bits. The number is
    // printed in decimal, so 0750 reads 488.
    std::string text = std::to_string(st.st_mode & 07777);
    char names[4096];
    // The names come back one after another, each ended by a NUL, hence the step of length + 1.
    // Where attributes aren't supported the call gives -1 and the loop doesn't run.
    ssize_t n = listxattr(path.c_str(), names, sizeof names);
    std::vector<std::string> sorted;
    for (ssize_t i = 0; i < n; i += ssize_t(std::strlen(names + i)) + 1)
        sorted.push_back(names + i);
    // The order of the names isn't guaranteed to be the same for two files, so they are sorted
    // before the text is built.
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) {
        char value[256];
        ssize_t v = getxattr(path.c_str(), name.c_str(), value, sizeof value);
        text += " " + name + "=" + std::string(value, size_t(v < 0 ? 0 : v));
    }
    return text;
}
#endif

// Cuts a run's output down to its closing counters without the duration, so that two runs can be
// compared. Output without a summary gives an empty string, and two such runs would compare equal,
// so a caller should also look for a known line.
std::string summary_of(const std::string& out)
{
    size_t at = out.find("\nBad JPEG files");
    return at == std::string::npos ? "" : strip_duration(out.substr(at));
}

// The mixed tree a complete mirror is judged on: textures to resize and a
// progressive JPEG to rewrite, good ones, a PNG, other files with their own
// modes and attributes, a file that fails, a link to a file and one to a
// directory.
void make_mixed_tree(const std::string& in)
{
    make_dirs(in + "/walls/old");
    make_dirs(in + "/docs");
    // 6 x 5 here and 10 x 7 in `odd.jpg` aren't powers of two and get resized. The 8 x 4 and 16 x
    // 16 pictures need nothing, and the 16 x 8 JPEG has only its encoding to repair.
    ASSERT_TRUE(write_file(in + "/walls/brick.tga", tga_bytes(noise_pixels(6, 5, 1), 24)));
    ASSERT_TRUE(write_file(in + "/walls/good.tga", tga_bytes(noise_pixels(8, 4, 2, true), 32)));
    ASSERT_TRUE(make_jpeg(in + "/walls/old/progressive.jpg", noise_pixels(16, 8, 3), 90, true));
    ASSERT_TRUE(make_jpeg(in + "/walls/old/good.jpg", noise_pixels(16, 16, 4), 90, false));
    ASSERT_TRUE(make_jpeg(in + "/odd.jpg", noise_pixels(10, 7, 5), 90, false));
    ASSERT_TRUE(write_file(in + "/ui.png", {0x89, 'P', 'N', 'G', 1, 2, 3}));
    ASSERT_TRUE(write_text(in + "/docs/readme.txt", "how the pack is built\n"));
    ASSERT_TRUE(write_text(in + "/docs/build.sh", "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(write_file(in + "/empty.dat", {}));
    ASSERT_TRUE(write_text(in + "/broken.tga", "not a texture at all"));
#ifndef _WIN32
    if (tool_is_windows())
        return;   // links and modes are the POSIX build's
    // Modes a newly created file would hardly get by default, so a copy that doesn't carry the
    // mode over shows up.
    ASSERT_EQ(chmod((in + "/docs/build.sh").c_str(), 0750), 0);
    ASSERT_EQ(chmod((in + "/docs/readme.txt").c_str(), 0604), 0);
    // Where the file system keeps user attributes, they come along.
    setxattr((in + "/docs/readme.txt").c_str(), "user.origin", "artist", 6, 0);
    // The result isn't checked: on a file system without user attributes the input and the copy
    // both lack them and still compare equal. The 4 is the length of the value without its NUL.
    setxattr((in + "/walls/good.tga").c_str(), "user.checksum", "1234", 4, 0);
    // Link targets are resolved from the directory the link is in, here the input root.
    ASSERT_EQ(symlink("walls/good.tga", (in + "/linked.tga").c_str()), 0);
    ASSERT_EQ(symlink("docs", (in + "/docs-link").c_str()), 0);
#endif
}

TEST_F(TreeOptions, CopyUnchangedMakesTheOutputTreeComplete)
{
    std::string in = root_ + "/in";
    make_mixed_tree(in);
    // The same input goes through a plain run and a mirroring one. The plain output then tells
    // which files of the mirror are repaired and which have to be copies.
    std::string plain = root_ + "/plain";
    std::string full = root_ + "/full";
    ToolRun p = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(plain), "-j", "3"});
    ToolRun f = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(full), "-j", "3",
                          "--copy-unchanged", "--report=" + tool_path(root_ + "/r.json")});
    ASSERT_EQ(p.exit_code, 0) << p.err;
    ASSERT_EQ(f.exit_code, 0) << f.err;
    // The same findings and counts: the failed file still counts as failed.
    EXPECT_EQ(summary_of(f.out), summary_of(p.out));
    // `broken.tga` is the one error. This check also shows that the summaries just compared
    // weren't both empty.
    EXPECT_NE(summary_of(f.out).find("Processing errors:   1"), std::string::npos) << f.out;
    FileTree input, repaired, complete;
    read_tree(in, "", &input);
    read_tree(plain, "", &repaired);
    read_tree(full, "", &complete);
    // The directory link is no file to copy.
    std::set<std::string> expected_paths;
    for (const auto& [path, bytes] : input)
        if (path != "/docs-link")
            expected_paths.insert(path);
    std::set<std::string> complete_paths;
    for (const auto& [path, bytes] : complete)
        complete_paths.insert(path);
    EXPECT_EQ(complete_paths, expected_paths);
    ASSERT_EQ(repaired.size(), 3u);   // brick.tga, progressive.jpg, odd.jpg
    int copies = 0;
    // A path the plain run wrote too must have the same bytes as there. Each remaining path has to
    // equal its source, including `broken.tga`, which is copied although it failed.
    for (const auto& [path, bytes] : complete) {
        auto r = repaired.find(path);
        if (r != repaired.end()) {
            EXPECT_EQ(bytes, r->second) << path << " differs from the plain run's output";
            continue;
        }
        copies++;
        EXPECT_EQ(bytes, input[path]) << path << " is not a byte-identical copy";
#ifndef _WIN32
        if (!tool_is_windows()) {
            EXPECT_EQ(mode_and_attributes(full + path), mode_and_attributes(in + path)) << path;
            struct stat st;
            // lstat looks at the entry itself. The comparison above follows links, so it would
            // also pass if the output held a link to the source.
            ASSERT_EQ(lstat((full + path).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << path << " is a copy, not a link";
        }
#endif
    }
    EXPECT_EQ(copies, int(expected_paths.size()) - 3);
    // The report has to agree with the copies found on disk, so a file copied without being
    // counted, or counted without being copied, is noticed.
    EXPECT_EQ(report_counter(root_ + "/r.json", "copied"), copies);
    if (!tool_is_windows()) {
        EXPECT_NE(f.out.find("Not copied, not a regular file: " + in + "/docs-link"),
                  std::string::npos);
    }
    // The input tree is as it was.
    FileTree after;
    read_tree(in, "", &after);
    EXPECT_EQ(after, input);

#ifndef _WIN32
    // A copy is never written through a link out of the output tree.
    if (tool_is_windows())
        return;
    // An output tree prepared in advance, with a link to a file outside it at the very place where
    // the copy of `docs/readme.txt` belongs.
    std::string linked = root_ + "/linked-out";
    make_dirs(linked + "/docs");
    ASSERT_TRUE(write_text(root_ + "/outside.txt", "not the tool's"));
    ASSERT_EQ(symlink((root_ + "/outside.txt").c_str(), (linked + "/docs/readme.txt").c_str()), 0);
    ToolRun l = run_tool({"--indir=" + in, "--outdir=" + linked, "--copy-unchanged"});
    EXPECT_EQ(l.exit_code, 0);
    EXPECT_NE(l.err.find("Not written, the link points out of the tree: " + linked +
                         "/docs/readme.txt -> " + root_ + "/outside.txt"),
              std::string::npos) << l.err;
    // The refused copy counts as an error beside `broken.tga`, which makes two, while the exit
    // code stays 0.
    EXPECT_NE(summary_of(l.out).find("Processing errors:   2"), std::string::npos) << l.out;
    std::string kept;
    for (uint8_t b : read_file(root_ + "/outside.txt"))
        kept.push_back(char(b));
    EXPECT_EQ(kept, "not the tool's");
#endif
}

TEST_F(TreeOptions, CopyUnchangedAndIncrementalNeedASeparateOutputTree)
{
    std::string in = root_ + "/in";
    make_dirs(in);
    ASSERT_TRUE(write_file(in + "/a.tga", tga_bytes(noise_pixels(3, 3, 1), 24)));
    FileTree before;
    read_tree(in, "", &before);
    // The option the message should name comes first in each row, because the check below builds
    // the expected text from `extra[0]`. "/." spells the input directory another way, so it has to
    // be recognised as the same place.
    const std::vector<std::vector<std::string>> refused = {
        {"--copy-unchanged"},
        {"--incremental"},
        {"--copy-unchanged", "--outdir=" + tool_path(in)},
        {"--incremental", "--outdir=" + tool_path(in + "/.")},
        {"--copy-unchanged", "--outdir=" + tool_path(root_ + "/out"), "--readonly"},
        {"--incremental", "--outdir=" + tool_path(root_ + "/out"), "--check"},
    };
    for (const auto& extra : refused) {
        std::vector<std::string> args = {"--indir=" + tool_path(in)};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolRun r = run_tool(args);
        EXPECT_EQ(r.exit_code, 1) << extra[0];
        EXPECT_EQ(r.err, extra[0] + " needs an --outdir other than the input directory, and a run "
                                   "that writes (not --readonly or --check)\n");
        EXPECT_EQ(r.out, "");
    }
    FileTree after;
    read_tree(in, "", &after);
    // A refusal has to come before any writing: the input tree is unchanged and the output root
    // was not even created.
    EXPECT_EQ(after, before);
    EXPECT_FALSE(file_exists(root_ + "/out"));
}

// Each item's outcome in the report, by its path below the input root.
std::map<std::string, std::string> report_outcomes(const std::string& report)
{
    std::string text;
    for (uint8_t b : read_file(report))
        text.push_back(char(b));
    std::map<std::string, std::string> outcomes;
    // "[^}]*" can't cross a closing brace, so the outcome found belongs to the same item as the
    // path and kind before it.
    std::regex item("\"path\":\\s*\"([^\"]*)\",\\s*\"kind\":\\s*\"(tga|jpeg|other|unsupported)\""
                    "[^}]*\"outcome\":\\s*\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it) {
        // The Windows build's separator, escaped as JSON writes it.
        std::string path = std::regex_replace(std::string((*it)[1]), std::regex("\\\\\\\\"), "/");
        // The same path can have a second entry with the outcome "reported". Storing that one
        // could overwrite the real outcome, as the map holds one per path.
        if ((*it)[3] != "reported")   // the walk's own line for a PNG
            outcomes[path] = (*it)[3];
    }
    return outcomes;
}

// The paths an incremental run made again (neither kept nor only judged).
std::set<std::string> remade(const std::map<std::string, std::string>& outcomes)
{
    // Anything but "up to date" counts, so a file that was copied again is in the set just like a
    // texture that was repaired again.
    std::set<std::string> paths;
    for (const auto& [path, outcome] : outcomes)
        if (outcome != "up to date")
            paths.insert(path);
    return paths;
}

// The manifest is the tool's own record inside the output tree, so it is left out when the trees
// of two different runs are compared. Erasing it where it doesn't exist changes nothing.
FileTree without_manifest(const std::string& root)
{
    FileTree tree;
    read_tree(root, "", &tree);
    tree.erase("/.korvantile.manifest");
    return tree;
}

namespace fs = std::filesystem;

// Every file's time of last change below `root`.
std::map<std::string, fs::file_time_type> times_of(const std::string& root)
{
    // Keys are what follows `root`, starting with a slash. The manifest is included, so callers
    // that expect it to be rewritten have to erase it.
    std::map<std::string, fs::file_time_type> times;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            times[e.path().string().substr(root.size())] = e.last_write_time();
    return times;
}

// A new file of the same size takes the old one's name and time: only the
// file's identity tells them apart.
void replace_keeping_size_and_time(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The time is read before the swap and put back after it. Writing to a second file and
    // renaming it gives the path a new file; writing in place would keep the old identity. The
    // size check guards the premise that size and time tell nothing.
    auto time = fs::last_write_time(path);
    ASSERT_EQ(read_file(path).size(), bytes.size());
    ASSERT_TRUE(write_file(path + ".new", bytes));
    fs::rename(path + ".new", path);
    fs::last_write_time(path, time);
}

// Adds a source tree and a `run` with --copy-unchanged and --incremental, so repaired textures and
// plain copies are both tracked. Calling `run` twice on the same output is what exercises the
// manifest; a new output directory gives a full run to compare with.
class Incremental : public TreeOptions {
protected:
    void SetUp() override
    {
        // The base makes `root_`, from which the paths below are built, so it has to run first.
        TreeOptions::SetUp();
        in = root_ + "/in";
        out = root_ + "/out";
        report = root_ + "/r.json";
        make_dirs(in + "/walls/old");
        make_dirs(in + "/docs");
        ASSERT_TRUE(write_file(in + "/walls/brick.tga", tga_bytes(noise_pixels(6, 5, 1), 24)));
        ASSERT_TRUE(write_file(in + "/walls/stone.tga", tga_bytes(noise_pixels(7, 3, 2), 32)));
        ASSERT_TRUE(write_file(in + "/walls/good.tga", tga_bytes(noise_pixels(8, 4, 3), 24)));
        ASSERT_TRUE(make_jpeg(in + "/walls/old/progressive.jpg", noise_pixels(16, 8, 4), 90, true));
        ASSERT_TRUE(make_jpeg(in + "/odd.jpg", noise_pixels(10, 7, 5), 90, false));
        ASSERT_TRUE(write_text(in + "/docs/readme.txt", "how the pack is built\n"));
        ASSERT_TRUE(write_file(in + "/ui.png", {0x89, 'P', 'N', 'G', 1, 2, 3}));
    }

    ToolRun run(const std::string& output, std::vector<std::string> extra = {})
    {
        // Each run writes to the same report path, so counters and outcomes have to be read before
        // the next `run`, whatever output directory that one uses.
        std::vector<std::string> args = {"--indir=" + tool_path(in), "--outdir=" + tool_path(output),
                                         "--copy-unchanged", "--incremental", "-j", "2",
                                         "--report=" + tool_path(report)};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(args);
    }

    std::string in, out, report;
    const std::set<std::string> textures = {"/walls/brick.tga", "/walls/stone.tga",
                                            "/walls/good.tga", "/walls/old/progressive.jpg",
                                            "/odd.jpg"};
    // The leading slash lets a path be appended directly to a root. The report's paths have none,
    // so `slashless` is applied before comparing with them.
    const std::set<std::string> everything = {"/walls/brick.tga", "/walls/stone.tga",
                                              "/walls/good.tga", "/walls/old/progressive.jpg",
                                              "/odd.jpg", "/docs/readme.txt", "/ui.png"};
};

std::set<std::string> slashless(const std::set<std::string>& paths)
{
    std::set<std::string> out;
    for (const std::string& p : paths)
        out.insert(p.substr(1));
    return out;
}

TEST_F(Incremental, AnUnchangedRerunReadsAndWritesNothing)
{
    ToolRun first = run(out);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // With no manifest to go by, the first run has to make all seven files.
    EXPECT_EQ(remade(report_outcomes(report)), slashless(everything));
    EXPECT_EQ(report_counter(report, "up_to_date"), 0);
    FileTree made = without_manifest(out);
    auto times = times_of(out);
    // A later second, so that anything written again would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    ToolRun again = run(out);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(remade(report_outcomes(report)), std::set<std::string>{});
    EXPECT_EQ(report_counter(report, "up_to_date"), int(everything.size()));
    // Three of the sources have sizes to repair, so judging even one of them again would make this
    // counter rise above 0.
    EXPECT_EQ(report_counter(report, "bad_resolution"), 0);   // nothing was judged again
    EXPECT_EQ(again.out.find("Saved to"), std::string::npos) << again.out;
    for (const std::string& p : everything)
        EXPECT_NE(again.out.find("Up to date: " + tool_path(out + p) + "\n"), std::string::npos) << p;
    EXPECT_EQ(without_manifest(out), made);
    auto now = times_of(out);
    // The manifest may be written anew by the rerun, so its time isn't compared; every other file
    // must have kept its own.
    now.erase("/.korvantile.manifest");
    times.erase("/.korvantile.manifest");
    EXPECT_EQ(now, times);

    // Quiet: the kept items print nothing.
    ToolRun quiet = run(out, {"-q"});
    EXPECT_EQ(quiet.out.find("Up to date"), std::string::npos) << quiet.out;
    // -q silences the lines, but the report still counts all seven.
    EXPECT_EQ(report_counter(report, "up_to_date"), int(everything.size()));
}

// One step of the rerun test: `apply` alters the input or output tree, the rerun then uses
// `settings`, and `remade` lists what it should make again. As `apply` is a plain function
// pointer, the lambdas can't capture and get both roots as arguments.
struct Change {
    const char* what;
    void (*apply)(const std::string& in, const std::string& out);
    std::vector<std::string> settings;
    std::set<std::string> remade;
};

TEST_F(Incremental, EachChangeRedoesExactlyWhatItAffects)
{
    // The steps build on each other in one output tree, so their order matters. Once the filter is
    // changed, every later row repeats --filter=Lanczos3; without it the setting would change back
    // and all five textures would be redone. The two plain copies don't depend on the filter and
    // stay.
    const std::vector<Change> changes = {
        {"a source touched",
         [](const std::string& in, const std::string&) {
             // The content stays the same and only the time moves, which is already enough to have
             // the file made again.
             auto p = in + "/walls/brick.tga";
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(10));
         },
         {},
         {"/walls/brick.tga"}},
        {"a source replaced with one of the same size and time",
         [](const std::string& in, const std::string&) {
             replace_keeping_size_and_time(in + "/walls/stone.tga",
                                           tga_bytes(noise_pixels(7, 3, 99), 32));
             // "how the pack is built\n" has 22 characters, so 22 times 'x' keeps the size, as the
             // helper demands.
             replace_keeping_size_and_time(in + "/docs/readme.txt",
                                           std::vector<uint8_t>(22, 'x'));
         },
         {},
         {"/walls/stone.tga", "/docs/readme.txt"}},
        {"a setting changed", [](const std::string&, const std::string&) {}, {"--filter=Lanczos3"},
         {"/walls/brick.tga", "/walls/stone.tga", "/walls/good.tga", "/walls/old/progressive.jpg",
          "/odd.jpg"}},
        {"the same setting again", [](const std::string&, const std::string&) {},
         {"--filter=Lanczos3"}, {}},
        {"an output deleted",
         [](const std::string&, const std::string& out) { fs::remove(out + "/odd.jpg"); },
         {"--filter=Lanczos3"},
         {"/odd.jpg"}},
        {"an output edited",
         [](const std::string&, const std::string& out) {
             // The new text has another size than the picture, so the size alone gives this edit
             // away.
             ASSERT_TRUE(write_text(out + "/walls/good.tga", "edited"));
             // Same size, another time.
             auto p = out + "/ui.png";
             // One bit is flipped, so the size stays. The time is then moved back by 30 seconds, a
             // step large enough not to depend on the clock's resolution.
             auto bytes = read_file(p);
             bytes[0] ^= 1;
             ASSERT_TRUE(write_file(p, bytes));
             fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(30));
         },
         {"--filter=Lanczos3"},
         {"/walls/good.tga", "/ui.png"}},
    };
    ToolRun first = run(out);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    for (size_t i = 0; i < changes.size(); i++) {
        const Change& c = changes[i];
        c.apply(in, out);
        ToolRun r = run(out, c.settings);
        ASSERT_EQ(r.exit_code, 0) << c.what << r.err;
        EXPECT_EQ(remade(report_outcomes(report)), slashless(c.remade)) << c.what;
        // Each of the seven files is either made again or kept: after the filter change five are
        // redone and 2 are up to date.
        EXPECT_EQ(report_counter(report, "up_to_date"), int(everything.size() - c.remade.size()))
            << c.what;
        // Whatever was kept, the tree is what one full run makes now.
        std::string fresh = root_ + "/fresh" + std::to_string(i);
        // A new directory has no manifest, so this run makes everything. It also overwrites the
        // report, which is why the counters were checked first.
        ASSERT_EQ(run(fresh, c.settings).exit_code, 0);
        EXPECT_EQ(without_manifest(out), without_manifest(fresh)) << c.what;
    }
}

#ifndef _WIN32
// Stopped after two items, then run again: the tree one uninterrupted run
// makes, and the two finished items are kept.
TEST_F(Incremental, AStoppedRunAndARerunMakeTheTreeOfOneRun)
{
    if (tool_is_windows())
        GTEST_SKIP() << "the test-only pause is POSIX only";
    PausedRun paused;
    // With one worker the pauses come one at a time. This run has another -j and no --report than
    // the reruns below, and its finished items are still expected to be kept, so those two options
    // must not count as changed settings.
    ASSERT_TRUE(start_paused(&paused, {"--indir=" + in, "--outdir=" + out, "--copy-unchanged",
                                       "--incremental", "-j", "1"},
                             "decoded"));
    for (int done = 0; done < 2; done++) {
        resume_paused(&paused);
        int status = 0;
        // WUNTRACED makes waitpid return when the child stops, not just when it ends. WIFSTOPPED
        // then confirms that the run reached its next pause and didn't exit.
        ASSERT_EQ(waitpid(paused.pid, &status, WUNTRACED), paused.pid);
        ASSERT_TRUE(WIFSTOPPED(status));
    }
    resume_paused(&paused, SIGINT);
    ToolRun stopped = finish_paused(&paused, true);
    // The usual code for an end by signal: SIGINT is 2, so 130. The manifest has to exist even so,
    // or the rerun would have nothing to keep.
    EXPECT_EQ(stopped.exit_code, 128 + SIGINT) << stopped.err;
    EXPECT_TRUE(file_exists(out + "/.korvantile.manifest"));

    ToolRun rerun = run(out);
    ASSERT_EQ(rerun.exit_code, 0) << rerun.err;
    // At least the two items let through are kept, and other files may have been finished as well.
    // Fewer than seven shows that the first run really ended early.
    EXPECT_GE(report_counter(report, "up_to_date"), 2);
    EXPECT_LT(report_counter(report, "up_to_date"), int(everything.size()));
    // An uninterrupted run into a directory of its own is the reference. It replaces the report,
    // so the rerun's counters are read above.
    ASSERT_EQ(run(root_ + "/whole").exit_code, 0);
    EXPECT_EQ(without_manifest(out), without_manifest(root_ + "/whole"));
    // And a third run keeps everything.
    ASSERT_EQ(run(out).exit_code, 0);
    EXPECT_EQ(report_counter(report, "up_to_date"), int(everything.size()));
}
#endif

// A manifest that is not whole or not ours keeps nothing: everything is
// made again, and the run writes a good one.
TEST_F(Incremental, ADamagedManifestOnlyMakesEverythingAgain)
{
    ASSERT_EQ(run(out).exit_code, 0);
    std::string manifest = out + "/.korvantile.manifest";
    auto good = read_file(manifest);
    std::string text(good.begin(), good.end());
    // An empty file, foreign text, the first half followed by a line that can't be parsed, and the
    // intact entries under a header with another version number. The last two still hold
    // usable-looking entries, which must not be taken over.
    const std::vector<std::string> damaged = {
        "", "not a manifest\n", text.substr(0, text.size() / 2) + "garbage line\n",
        "korvantile manifest 0\n" + text.substr(text.find('\n') + 1)};
    // The outputs themselves are intact in each round, so the 0 comes from the manifest alone. The
    // second run shows that the first one left a good manifest, and it gives the next round a
    // complete tree to start from.
    for (const std::string& d : damaged) {
        ASSERT_TRUE(write_text(manifest, d));
        ToolRun r = run(out);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(report_counter(report, "up_to_date"), 0) << d;
        ASSERT_EQ(run(out).exit_code, 0);
        EXPECT_EQ(report_counter(report, "up_to_date"), int(everything.size())) << d;
    }
}

}  // namespace
