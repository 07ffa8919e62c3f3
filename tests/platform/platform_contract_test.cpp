// What the platform layer promises on every system, built and run on both
// (under Wine when cross-built): the helpers written once, and the replace
// sequence's contract through each system's own primitives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

#include "platform/platform.h"
#include "platform/platform_shared.h"
#include "support/listing.h"
#include "support/support.h"

// Turns a refusal into the text "<fail>", so one table column can hold both results. The size
// passed on may be smaller than the buffer to test the limit, but must not exceed its 64 bytes.
static std::string folded(const char* text, char separator, FoldFrom from, size_t size = 64)
{
    char out[64];
    if (!fold_path(text, separator, from, out, size))
        return "<fail>";
    return out;
}

TEST(PlatformContract, FoldPathTable)
{
    // The size counts the closing NUL, so "abc" needs 4. Below the root, each ".." takes back one
    // earlier part: "a/b/../../c" drops b, then a, and leaves "c", while the second ".." of
    // "a/../.." has nothing left to drop and fails.
    struct Case { const char* text; FoldFrom from; size_t size; const char* want; };
    const Case cases[] = {
        {"/a/b/c", FoldFrom::Root, 64, "/a/b/c"},
        {"//a//./b/", FoldFrom::Root, 64, "/a/b"},
        {"/a/b/../c", FoldFrom::Root, 64, "/a/c"},
        {"/../../a", FoldFrom::Root, 64, "/a"},          // ".." stops at the root
        {"/a/..", FoldFrom::Root, 64, "/"},
        {"/", FoldFrom::Root, 64, "/"},
        {"/abc", FoldFrom::Root, 5, "/abc"},             // exactly fits with its NUL
        {"/abc", FoldFrom::Root, 4, "<fail>"},
        {"/", FoldFrom::Root, 1, "<fail>"},
        {"a/./b//c", FoldFrom::BelowRoot, 64, "a/b/c"},
        {"a/b/../../c", FoldFrom::BelowRoot, 64, "c"},
        {"a/../..", FoldFrom::BelowRoot, 64, "<fail>"},  // above the root
        {"../a", FoldFrom::BelowRoot, 64, "<fail>"},
        {"a/..", FoldFrom::BelowRoot, 64, "<fail>"},     // nothing left: the root itself
        {"./", FoldFrom::BelowRoot, 64, "<fail>"},
        {"abc", FoldFrom::BelowRoot, 4, "abc"},
        {"abc", FoldFrom::BelowRoot, 3, "<fail>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folded(c.text, '/', c.from, c.size), c.want) << c.text;
        // The same folding with the other separator.
        std::string text = c.text, want = c.want;
        // Text and expected result are both rewritten, so each row also shows that the separator
        // passed in is the one obeyed.
        for (char& ch : text)
            if (ch == '/')
                ch = '\\';
        if (want != "<fail>")
            for (char& ch : want)
                if (ch == '/')
                    ch = '\\';
        EXPECT_EQ(folded(text.c_str(), '\\', c.from, c.size), want) << text;
    }
}

TEST(PlatformContract, TempSlotsAreClaimedOncePerWriter)
{
    // The claims are kept because slots are shared through free functions and must be handed back
    // at the end.
    std::vector<TempSlot*> claimed;
    for (int32_t i = 0; i < PLATFORM_WRITERS_MAX; i++) {
        TempSlot* slot = claim_temp_slot();
        ASSERT_NE(slot, nullptr);
        claimed.push_back(slot);
    }
    EXPECT_EQ(claim_temp_slot(), nullptr);   // every writer's slot is taken
    free_temp_slot(claimed[5]);
    // Slot 5 is the only free one, so the claim has to return that same pointer. The list
    // therefore stays correct, and the last loop frees each slot once.
    EXPECT_EQ(claim_temp_slot(), claimed[5]);
    for (TempSlot* slot : claimed)
        free_temp_slot(slot);
}

// Stands in for reading the destination's stamp from disk. A null context plays a file that is
// gone: it returns false and leaves the output untouched.
static bool stamp_from(const void* context, FileStamp* now)
{
    const FileStamp* s = static_cast<const FileStamp*>(context);
    if (!s)
        return false;
    *now = *s;
    return true;
}

TEST(PlatformContract, TheReplaceSequencesChecksInOrder)
{
    ReplaceReport report;
    // With its NUL this path takes PLATFORM_PATH_MAX + 1 bytes. The same path gives Failed or
    // NoDirectory depending on whether directories were to be created.
    std::string too_long(size_t(PLATFORM_PATH_MAX), 'n');
    struct Begin { int64_t size; const char* dest; bool create; ReplaceOutcome want; };
    const Begin begins[] = {
        {1, "a", false, ReplaceOutcome::Written},
        {-1, "a", false, ReplaceOutcome::Failed},
        {1, too_long.c_str(), false, ReplaceOutcome::Failed},
        {1, too_long.c_str(), true, ReplaceOutcome::NoDirectory},
    };
    for (const Begin& b : begins) {
        // Filled beforehand so that the check below proves the reason is cleared, on refusals as
        // well as on success.
        std::snprintf(report.reason, sizeof report.reason, "left over");
        ReplaceRequest request{b.dest, "x", b.size, b.create, nullptr, nullptr};
        EXPECT_EQ(replace_begin(request, &report), b.want);
        EXPECT_STREQ(report.reason, "");
    }

    // The other two stamps differ from this one in a single field each, so one differing field
    // must be enough to count as a change.
    FileStamp read = {1, 2, 3, 4};
    FileStamp newer = {1, 2, 3, 5};
    FileStamp other = {1, 9, 3, 4};
    struct Last { const FileStamp* source; const FileStamp* now; ReplaceOutcome so_far;
                  ReplaceOutcome want; };
    const Last lasts[] = {
        {nullptr, nullptr, ReplaceOutcome::Written, ReplaceOutcome::Written},   // a new file
        {&read, &read, ReplaceOutcome::Written, ReplaceOutcome::Written},
        {&read, &newer, ReplaceOutcome::Written, ReplaceOutcome::SourceChanged},
        {&read, &other, ReplaceOutcome::Written, ReplaceOutcome::SourceChanged},
        {&read, nullptr, ReplaceOutcome::Written, ReplaceOutcome::SourceChanged},  // removed
        {&read, &newer, ReplaceOutcome::Failed, ReplaceOutcome::Failed},   // the first failure stands
        {&read, &read, ReplaceOutcome::AttributesFailed, ReplaceOutcome::AttributesFailed},
    };
    for (const Last& l : lasts) {
        ReplaceRequest request{"a", "x", 1, false, l.source, nullptr};
        EXPECT_EQ(replace_last_checks(request, l.so_far, stamp_from, l.now), l.want);
        // replace_source_check is not given the outcome so far, so its answer can match only in
        // rows where nothing had failed before.
        if (l.so_far == ReplaceOutcome::Written) {
            // For a missing file the matching stamp is passed along with false, so SourceChanged
            // can come only from the flag, not from a difference in the stamps.
            EXPECT_EQ(replace_source_check(request, l.now != nullptr, l.now ? *l.now : read),
                      l.want);
        }
    }
}

TEST(PlatformContract, TickIsMonotonic)
{
    // Timed by an independent clock, not by a sleep that may come back
    // early: after 40 ms of it, a tick of 16 ms resolution has moved 20.
    uint64_t a = platform_tick_ms();
    // The first tick is read before this clock starts and the second after the loop ends, so the
    // ticks enclose the full 40 ms. Losing one 16 ms step still leaves 24, above the 20 required.
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(40)) {
    }
    uint64_t b = platform_tick_ms();
    EXPECT_GE(b - a, 20u);
    // Never backwards, however often it is read.
    uint64_t last = b;
    for (int i = 0; i < 100000; i++) {
        uint64_t now = platform_tick_ms();
        ASSERT_GE(now, last);
        last = now;
    }
}

// A string literal, so it joins with the literals beside it at compile time, before root is added.
#define SEP PLATFORM_SEPARATOR_TEXT

// Gives each test an empty directory opened as both input and output tree, so a file can be its
// own source and destination.
class PlatformReplace : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = make_temp_dir();
        ASSERT_FALSE(root.empty());
        ASSERT_TRUE(platform_open_trees(root.c_str(), root.c_str()));
    }
    void TearDown() override { remove_tree(root); }
    // Counts only the top level; a nested path such as a/b/c.tga adds one.
    int entries() { return int(list_directory(root).size()); }
    // The request only points into path and data, which outlive the call. By default there is no
    // source stamp to compare and missing directories are not created.
    ReplaceOutcome replace(const std::string& path, const std::string& data,
                           const FileStamp* source = nullptr, bool create = false)
    {
        ReplaceRequest request{path.c_str(), data.data(), int64_t(data.size()), create, source,
                               nullptr};
        return platform_replace_file(request, &report);
    }
    std::string root;
    ReplaceReport report;
};

TEST_F(PlatformReplace, ChangedOrRemovedSourceIsKept)
{
    std::string path = root + SEP "a.tga";
    write_text(path, "first");
    InputFile f;
    FileStamp stamp;
    // Opened only to obtain the stamp, and closed again before the file is rewritten.
    ASSERT_TRUE(platform_read_open(&f, path.c_str(), &stamp));
    platform_read_close(&f);
    // Going from 5 bytes to 6 makes the change visible even if both writes get the same file time.
    write_text(path, "newer!");   // another size
    EXPECT_EQ(replace(path, "x", &stamp), ReplaceOutcome::SourceChanged);
    EXPECT_EQ(read_file(path), std::vector<uint8_t>({'n', 'e', 'w', 'e', 'r', '!'}));
    // The earlier stamp describes "first", so a fresh one is needed for the replacement to be
    // accepted.
    ASSERT_TRUE(platform_read_open(&f, path.c_str(), &stamp));
    platform_read_close(&f);
    EXPECT_EQ(replace(path, "ok", &stamp), ReplaceOutcome::Written);
    // Stamped again after the replacement, so that the removal is the only change left to detect.
    ASSERT_TRUE(platform_read_open(&f, path.c_str(), &stamp));
    platform_read_close(&f);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(replace(path, "x", &stamp), ReplaceOutcome::SourceChanged);
    EXPECT_FALSE(file_exists(path));   // not brought back
    EXPECT_EQ(entries(), 0);
}

TEST_F(PlatformReplace, WhatCannotBeWrittenIsRefusedAndDirectoriesAreMadeOnRequest)
{
    make_dirs(root + SEP "is-a-dir.tga");
    EXPECT_EQ(replace(root + SEP "is-a-dir.tga", "x"), ReplaceOutcome::Failed);
    // Without the create flag a missing parent gives the general Failed; NoDirectory is expected
    // below, where creation was asked for and a plain file is in the way.
    EXPECT_EQ(replace(root + SEP "no" SEP "such" SEP "dir.tga", "x"), ReplaceOutcome::Failed);
    EXPECT_EQ(replace(root + SEP "a" SEP "b" SEP "c.tga", "x", nullptr, true),
              ReplaceOutcome::Written);
    EXPECT_EQ(read_file(root + SEP "a" SEP "b" SEP "c.tga"), std::vector<uint8_t>({'x'}));
    write_text(root + SEP "plain", "file");
    EXPECT_EQ(replace(root + SEP "plain" SEP "c.tga", "x", nullptr, true),
              ReplaceOutcome::NoDirectory);
    // The three are is-a-dir.tga, a and plain, which also shows that the refused write did not
    // create "no".
    EXPECT_EQ(entries(), 3);   // no temporary file stays
}

// Which root could not be opened, and why, so the run driver can say so:
// a missing root, a file where the root should be, and an empty name.
TEST_F(PlatformReplace, OpenTreesSaysWhichRootIsNotOpen)
{
    write_text(root + SEP "plain", "file");
    std::string missing = root + SEP "missing", plain = root + SEP "plain";
    struct Case { std::string input, output; bool input_open, output_open; };
    const Case cases[] = {
        {root, root, true, true},
        {root, missing, true, false},
        {missing, root, false, true},
        {root, plain, true, false},
        {"", root, false, true},
    };
    for (const Case& c : cases) {
        TreesOpened opened = {};
        bool both = platform_open_trees(c.input.c_str(), c.output.c_str(), &opened);
        EXPECT_EQ(both, c.input_open && c.output_open) << c.input << " " << c.output;
        EXPECT_EQ(opened.input, c.input_open) << c.input;
        EXPECT_EQ(opened.output, c.output_open) << c.output;
        EXPECT_EQ(opened.input_error != 0, !c.input_open) << c.input;
        EXPECT_EQ(opened.output_error != 0, !c.output_open) << c.output;
        char why[128] = "";
        platform_error_text(c.output_open ? opened.input_error : opened.output_error, why,
                            sizeof why);
        if (!c.input_open || !c.output_open) {
            EXPECT_NE(why[0], '\0') << c.input << " " << c.output;
        }
    }
}

// A tree of its own (the run's report's directory) takes a replacement
// named below it, and the run's trees stay where they were: what is below
// neither is refused, the output tree still takes its writes, and a closed
// tree takes none.
TEST_F(PlatformReplace, ATreeOfItsOwnLeavesTheRunsTreesAsTheyAre)
{
    std::string elsewhere = make_temp_dir();
    ASSERT_FALSE(elsewhere.empty());
    PlatformTree tree;
    int32_t error = -1;
    ASSERT_TRUE(platform_tree_open(&tree, elsewhere.c_str(), &error));
    EXPECT_EQ(error, 0);
    std::string report_path = elsewhere + SEP "report.json";
    std::string data = "{}\n";
    ReplaceRequest request{report_path.c_str(), data.data(), int64_t(data.size()), false, nullptr,
                           nullptr};
    request.tree = &tree;
    EXPECT_EQ(platform_replace_file(request, &report), ReplaceOutcome::Written);
    EXPECT_EQ(read_file(report_path), std::vector<uint8_t>({'{', '}', '\n'}));
    EXPECT_EQ(replace(elsewhere + SEP "other.tga", "x"), ReplaceOutcome::Failed);
    EXPECT_EQ(replace(root + SEP "a.tga", "x"), ReplaceOutcome::Written);
    platform_tree_close(&tree);
    EXPECT_EQ(platform_replace_file(request, &report), ReplaceOutcome::Failed);
    EXPECT_EQ(list_directory(elsewhere).size(), 1u);   // no temporary file stays
    EXPECT_FALSE(platform_tree_open(&tree, (elsewhere + SEP "missing").c_str(), &error));
    EXPECT_NE(error, 0);
    remove_tree(elsewhere);
}

// A copy is the source's bytes, through the same temporary file and rename
// as every write: a new destination and an existing one, a file larger
// than one buffer of the plain copy, and (POSIX) the source's permission
// bits and user.* attributes, not the destination's. What a rerun asks of
// an output, and the small files the command line names, are read back.
TEST_F(PlatformReplace, CopiesStampsAndSmallFiles)
{
    std::string big;
    for (uint32_t i = 0; i < 700000; i++)
        big.push_back(char('a' + (i * 7919u) % 26));
    struct Source {
        std::string name;
        std::string bytes;
        bool over_existing;
    };
    const Source sources[] = {{"small.txt", "abc", false}, {"big.bin", big, true},
                              {"empty", "", true}};
    for (const Source& c : sources) {
        std::string from = root + SEP "src-" + c.name;
        std::string to = root + SEP "out" SEP + c.name;
        ASSERT_TRUE(write_text(from, c.bytes));
        if (c.over_existing) {
            make_dirs(root + SEP "out");
            ASSERT_TRUE(write_text(to, "something else entirely"));
        }
#ifndef _WIN32
        ASSERT_EQ(chmod(from.c_str(), 0640), 0);
        if (c.over_existing) {
            ASSERT_EQ(chmod(to.c_str(), 0600), 0);
        }
        bool attributes = setxattr(from.c_str(), "user.origin", "src", 3, 0) == 0;
#endif
        InputFile f;
        FileStamp stamp;
        ASSERT_TRUE(platform_read_open(&f, from.c_str(), &stamp));
        ReplaceRequest request{to.c_str(), nullptr, 0, true, nullptr, nullptr};
        request.copy_from = &f;
        EXPECT_EQ(platform_replace_file(request, &report), ReplaceOutcome::Written) << c.name;
        platform_read_close(&f);
        EXPECT_EQ(read_file(to), read_file(from)) << c.name;
        FileStamp out;
        ASSERT_TRUE(platform_output_stamp(to.c_str(), &out)) << c.name;
        EXPECT_EQ(out.size, int64_t(c.bytes.size()));
#ifndef _WIN32
        struct stat st;
        ASSERT_EQ(stat(to.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
        if (attributes) {
            char value[8] = {};
            EXPECT_EQ(getxattr(to.c_str(), "user.origin", value, sizeof value), 3) << c.name;
            EXPECT_STREQ(value, "src");
        }
#endif
    }
    // The stamp follows the file: another size, or nothing there.
    std::string to = root + SEP "out" SEP "small.txt";
    ASSERT_TRUE(write_text(to, "longer now"));
    FileStamp out;
    ASSERT_TRUE(platform_output_stamp(to.c_str(), &out));
    EXPECT_EQ(out.size, 10);
    EXPECT_FALSE(platform_output_stamp((root + SEP "out" SEP "missing").c_str(), &out));
    EXPECT_FALSE(platform_output_stamp((root + SEP "out").c_str(), &out));
    EXPECT_EQ(int(list_directory(root + SEP "out").size()), 3);   // no temporary file stays

    // A small file: read whole, cut at the capacity, refused when missing
    // or not a regular file.
    char buffer[8];
    int32_t error = 0;
    EXPECT_EQ(platform_read_small_file((root + SEP "src-small.txt").c_str(), buffer, 8, &error), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(platform_read_small_file((root + SEP "src-big.bin").c_str(), buffer, 8, &error), 8);
    EXPECT_EQ(platform_read_small_file((root + SEP "none").c_str(), buffer, 8, &error), -1);
    EXPECT_NE(error, 0);
    EXPECT_EQ(platform_read_small_file(root.c_str(), buffer, 8, &error), -1);
}
