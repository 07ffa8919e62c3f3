#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/walk.h"
#include "support/listing.h"
#include "support/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

TEST(ClassifyExtension, Table)
{
    struct Case { const char* path; ImageKind kind; };
    const Case cases[] = {
        {"WALL.TGA", ImageKind::Tga},          {"wall.Jpg", ImageKind::Jpeg},
        {"wall.JPEG", ImageKind::Jpeg},        {"wall.PNG", ImageKind::Unsupported},
        {"wall.bmp", ImageKind::Unsupported},  {"wall.tga.bak", ImageKind::None},
        {"README", ImageKind::None},           {"maps.old/floor", ImageKind::None},
        {".tga", ImageKind::Tga},              {"dir.tga/x", ImageKind::None},
        {"a.jpe", ImageKind::None},            {"a.jpgx", ImageKind::None},
        {"a.", ImageKind::None},               {"a.t\xC7" "a", ImageKind::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_extension(c.path), c.kind) << c.path;
}

TEST(PathTables, StoreAndRing)
{
    // A store that may not grow can be filled to its last byte, and no further.
    walk_reset_tables(WalkTableSizes{8, 1, 1, false});
    EXPECT_STREQ(store_path("abc"), "abc");
    EXPECT_STREQ(store_path("def"), "def");
    EXPECT_EQ(store_path(""), nullptr);

    // A growing one never moves what it holds; a text longer than a whole
    // block gets a block of its own.
    walk_reset_tables(WalkTableSizes{8, 1, 1, true});
    std::vector<const char*> stored;
    for (int i = 0; i < 1000; i++)
        stored.push_back(store_path(std::to_string(i).c_str()));
    std::string long_text(100, 'y');
    EXPECT_STREQ(store_path(long_text.c_str()), long_text.c_str());
    for (int i = 0; i < 1000; i++)
        ASSERT_STREQ(stored[size_t(i)], std::to_string(i).c_str());
    walk_reset_tables(WALK_STANDARD_SIZES);

    const char* r1 = format_path("%s-%d", "x", 1);
    format_path("b");
    format_path("c");
    format_path("d");
    EXPECT_STREQ(r1, "x-1");  // valid through the next three calls
    format_path("e");
    EXPECT_STREQ(r1, "e");    // and overwritten by the fourth
    std::string big(FORMAT_SLOT_BYTES, 'x');
    EXPECT_EQ(format_path("%s", big.c_str()), nullptr);
    EXPECT_NE(format_path("%s", big.c_str() + 1), nullptr);
}


static std::string kind_name(ImageKind k)
{
    return k == ImageKind::Tga ? "tga" : k == ImageKind::Jpeg ? "jpg" : "?";
}

// The tree of the order test, each file with the kind its name gives it,
// written out by hand.
struct TreeFile {
    const char* path;
    ImageKind kind;
};

const TreeFile kTreeFiles[] = {
    {"1.tga", ImageKind::Tga},           {"2.JPG", ImageKind::Jpeg},
    {"3.jpeg", ImageKind::Jpeg},         {"x.png", ImageKind::Unsupported},
    {"README", ImageKind::None},         {"y.tga.bak", ImageKind::None},
    {"a/4.tga", ImageKind::Tga},         {"a/z.BMP", ImageKind::Unsupported},
    {"b/5.jpg", ImageKind::Jpeg},        {"b/c/6.tga", ImageKind::Tga},
    {"b/d/7.tga", ImageKind::Tga},       {"b/d/8.tga", ImageKind::Tga},
    {"maps.old/floor", ImageKind::None}, {"maps.old/.tga", ImageKind::Tga},
    {"e/f/g/9.jpg", ImageKind::Jpeg},    {"e/f/g/w.png", ImageKind::Unsupported},
};

static ImageKind tree_kind(const std::string& relative)
{
    for (const TreeFile& f : kTreeFiles)
        if (relative == f.path)
            return f.kind;
    ADD_FAILURE() << "not in the tree: " << relative;
    return ImageKind::None;
}

// What the walk must queue, built from the listings the way a user would
// describe it: a directory's files first, in enumeration order, then its
// subdirectories last-enumerated first, each completely.
static void expected_walk(const std::string& in, const std::string& out, const std::string& relative,
                          std::vector<std::string>* items, std::vector<std::string>* unsupported)
{
    std::vector<std::string> subdirs;
    for (const auto& [name, is_dir] : list_directory(in)) {
        if (is_dir) {
            subdirs.push_back(name);
            continue;
        }
        std::string p = in + PLATFORM_SEPARATOR_TEXT + name;
        ImageKind k = tree_kind(relative + name);
        if (k == ImageKind::Tga || k == ImageKind::Jpeg)
            items->push_back(p + " -> " + out + PLATFORM_SEPARATOR_TEXT + name + " " + kind_name(k));
        else if (k == ImageKind::Unsupported)
            unsupported->push_back("Processing " + p + "... unsupported image file format\n");
    }
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
        expected_walk(in + PLATFORM_SEPARATOR_TEXT + *it, out + PLATFORM_SEPARATOR_TEXT + *it,
                      relative + *it + "/", items, unsupported);
}

class Walk : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = make_temp_dir();
        ASSERT_FALSE(root.empty());
        g_counters = RunCounters{};
        walk_reset_tables(WALK_STANDARD_SIZES);
    }
    void TearDown() override
    {
        remove_tree(root);
        walk_reset_tables(WALK_STANDARD_SIZES);
    }

    std::vector<std::string> queued()
    {
        std::vector<std::string> items;
        WorkList list = work_list();
        for (int32_t i = 0; i < list.count; i++) {
            const WorkItem& w = list.items[i];
            items.push_back(std::string(w.input_path) + " -> " + w.output_path + " " + kind_name(w.kind));
        }
        return items;
    }
    std::string root;
};

static void make_sample_tree(const std::string& in)
{
    for (const char* d : {"a", "b", "b/c", "b/d", "maps.old", "e", "e/f", "e/f/g"})
        make_dirs(in + "/" + d);
    for (const TreeFile& f : kTreeFiles)
        write_text(in + "/" + f.path, "x");
}

TEST_F(Walk, DepthFirstInReverseEnumerationOrder)
{
    std::string in = root + "/in";
    make_sample_tree(in);

    std::vector<std::string> want_items, want_unsupported;
    expected_walk(in, root + "/out", "", &want_items, &want_unsupported);
    ASSERT_EQ(want_items.size(), 10u);
    ASSERT_EQ(want_unsupported.size(), 3u);

    testing::internal::CaptureStdout();
    walk_input_tree(in.c_str(), (root + "/out").c_str());
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(queued(), want_items);
    std::string want_printed;
    for (const std::string& line : want_unsupported)
        want_printed += line;
    EXPECT_EQ(printed, want_printed);
    EXPECT_EQ(g_counters.bad_image_formats, 3);
    EXPECT_EQ(g_counters.processing_errors, 0);
}

#ifndef _WIN32
// Windows links are reparse points, made by other calls: see
// platform_win32_test.cpp.
TEST_F(Walk, SymbolicLinksToDirectoriesAreNotFollowed)
{
    std::string in = root + "/in";
    make_dirs(in + "/a");
    write_text(in + "/a/1.tga", "x");
    ASSERT_EQ(symlink("..", (in + "/a/loop").c_str()), 0);
    ASSERT_EQ(symlink(in.c_str(), (in + "/again").c_str()), 0);
    ASSERT_EQ(symlink("1.tga", (in + "/a/link.tga").c_str()), 0);  // a link to a file is a file

    walk_input_tree(in.c_str(), in.c_str());
    std::vector<std::string> items = queued();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0].find("/a/"), std::string::npos);
    EXPECT_NE(items[1].find("/a/"), std::string::npos);
}
#endif

// Tables that start at one entry and a few bytes must grow many times over
// on the sample tree, and the walk comes out exactly as with the standard
// sizes.
TEST_F(Walk, TablesGrowWithoutChangingTheOrder)
{
    std::string in = root + "/in";
    make_sample_tree(in);
    std::vector<std::string> want_items, want_unsupported;
    expected_walk(in, root + "/out", "", &want_items, &want_unsupported);

    walk_reset_tables(WalkTableSizes{16, 1, 1, true});
    testing::internal::CaptureStdout();
    walk_input_tree(in.c_str(), (root + "/out").c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(queued(), want_items);
    EXPECT_EQ(g_counters.processing_errors, 0);
}

// When a table cannot grow (memory is out), every entry it cannot take is
// reported and counted, so the run cannot look complete when it was not.
// An unsupported file needs no work item and is still reported as one.
TEST_F(Walk, WhatFindsNoMemoryIsReportedAndCounted)
{
    std::string in = root + "/in";
    for (int i = 0; i < 5; i++)
        make_dirs(in + "/d" + std::to_string(i));
    for (int i = 0; i < 6; i++)
        write_text(in + "/f" + std::to_string(i) + ".tga", "");
    write_text(in + "/x.png", "");

    walk_reset_tables(WalkTableSizes{4096, 2, 3, false});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    walk_input_tree(in.c_str(), in.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(work_list().count, 3);
    EXPECT_EQ(g_counters.processing_errors, 6);
    EXPECT_EQ(g_counters.bad_image_formats, 1);
    EXPECT_EQ(printed, "Processing " + in + PLATFORM_SEPARATOR_TEXT "x.png... unsupported image file format\n");
    size_t files = 0, dirs = 0;
    for (size_t at = 0; (at = err.find("Too many files, skipped: " + in + PLATFORM_SEPARATOR_TEXT "f", at)) != std::string::npos; at++)
        files++;
    for (size_t at = 0; (at = err.find("Too many directories, skipped: " + in + PLATFORM_SEPARATOR_TEXT "d", at)) != std::string::npos; at++)
        dirs++;
    EXPECT_EQ(files, 3u);
    EXPECT_EQ(dirs, 3u);
}

TEST_F(Walk, UnreadableRootAndSkippedEntries)
{
    // A directory that cannot be opened, the root or one below it, is
    // reported and counted as one processing error; the rest of the tree
    // is walked. (Windows: a root that is gone by the time it is walked.)
    struct Case {
        const char* what;
        std::string root;
        std::string unreadable;
        int32_t queued;
    };
    make_dirs(root + "/tree/locked");
    write_text(root + "/tree/a.tga", "x");
    write_text(root + "/tree/locked/b.tga", "x");
#ifndef _WIN32
    const Case cases[] = {
        {"unreadable root", root + "/tree/locked", root + "/tree/locked", 0},
        {"unreadable directory below the root", root + "/tree", root + "/tree/locked", 1},
    };
    ASSERT_EQ(chmod((root + "/tree/locked").c_str(), 0), 0);
#else
    const Case cases[] = {{"missing root", root + "/missing", root + "/missing", 0}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_counters = RunCounters{};
        std::string err;
        {
#ifndef _WIN32
            ModesBind modes;
#endif
            testing::internal::CaptureStderr();
            walk_input_tree(c.root.c_str(), c.root.c_str());
            err = testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(err, "Can't open the input directory: " + c.unreadable + "\n");
        EXPECT_EQ(work_list().count, c.queued);
        EXPECT_EQ(g_counters.processing_errors, 1);
    }
#ifndef _WIN32
    chmod((root + "/tree/locked").c_str(), 0755);
#endif
    g_counters = RunCounters{};

    make_dirs(root + "/in");
    write_text(root + "/in/" + std::string(200, 'n') + ".tga", "x");
    std::string err;
#ifndef _WIN32
    // A root spelled long enough that the joined paths no longer fit a slot
    // (Windows cannot open a directory that long, so it never gets here):
    // the entries are reported and skipped, never queued with a cut path,
    // and a directory counts as an error just like a file.
    make_dirs(root + "/long/" + std::string(200, 'd'));
    write_text(root + "/long/" + std::string(200, 'n') + ".tga", "x");
    std::string long_root = root + "/long";
    while (long_root.size() < FORMAT_SLOT_BYTES - 150)
        long_root += "/.";
    testing::internal::CaptureStderr();
    walk_input_tree(long_root.c_str(), long_root.c_str());
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(work_list().count, 0);
    EXPECT_EQ(sorted_lines(err),
              sorted_lines("Path too long, skipped: " + long_root + "/" + std::string(200, 'n') +
                           ".tga\nPath too long, skipped: " + long_root + "/" + std::string(200, 'd') + "\n"));
    EXPECT_EQ(g_counters.processing_errors, 2);
#endif

    // A full path store: reported, not queued.
    walk_reset_tables(WalkTableSizes{8, 16, 16, false});
    testing::internal::CaptureStderr();
    g_counters = RunCounters{};
    walk_input_tree((root + "/in").c_str(), (root + "/in").c_str());
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(work_list().count, 0);
    EXPECT_EQ(err.rfind("Too many paths, skipped: " + root + "/in" PLATFORM_SEPARATOR_TEXT "nnn", 0), 0u)
        << err.substr(0, 80);
    EXPECT_EQ(g_counters.processing_errors, 1);
}
