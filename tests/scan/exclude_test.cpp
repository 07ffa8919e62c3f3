// The exclude matcher: a table of patterns against paths, the pattern
// forms that are refused, the lines of a pattern file, and a hostile
// pattern that a recursive matcher would take exponential time over.
#include <gtest/gtest.h>

#include <string>

#include "scan/exclude.h"

namespace {

struct MatchCase {
    const char* pattern;
    const char* path;
    bool is_directory;
    bool fold_case;
    bool excluded;
};

const MatchCase MATCH_CASES[] = {
    // A pattern with no separator matches a name at any depth.
    {"*.png", "a.png", false, false, true},
    {"*.png", "ui/deep/er/a.png", false, false, true},
    {"*.png", "ui/a.png.tga", false, false, false},
    {"hud", "art/hud", true, false, true},
    {"hud", "art/hud", false, false, true},
    {"hud", "art/hud2", true, false, false},
    {"h?d", "hud", true, false, true},
    {"h?d", "hd", true, false, false},
    {"*", "anything/at/all", false, false, true},
    // A separator anchors it at the root; `*` stays within one name.
    {"ui/*.tga", "ui/a.tga", false, false, true},
    {"ui/*.tga", "ui/sub/a.tga", false, false, false},
    {"ui/*.tga", "art/ui/a.tga", false, false, false},
    {"/top.tga", "top.tga", false, false, true},
    {"/top.tga", "sub/top.tga", false, false, false},
    {"a/*/c", "a/b/c", false, false, true},
    {"a/*/c", "a/b/x/c", false, false, false},
    // `**` takes any number of directories, none included.
    {"**/skybox", "skybox", true, false, true},
    {"**/skybox", "env/sky/skybox", true, false, true},
    {"art/**/n.tga", "art/n.tga", false, false, true},
    {"art/**/n.tga", "art/x/y/z/n.tga", false, false, true},
    {"art/**/n.tga", "arts/x/n.tga", false, false, false},
    {"art/**", "art/x/y", false, false, true},
    {"**/b/**/d", "a/b/c/b/x/d", false, false, true},
    {"**/b/**/d", "a/b/c/e", false, false, false},
    {"a//b///", "a/b", true, false, true},
    // A trailing separator: directories only.
    {"build/", "build", true, false, true},
    {"build/", "build", false, false, false},
    {"build/", "src/build", true, false, true},
    {"src/build/", "src/build", true, false, true},
    // Letter case folds only where the file system folds it.
    {"*.PNG", "ui/a.png", false, false, false},
    {"*.PNG", "ui/a.png", false, true, true},
    {"UI/**/X.tga", "ui/a/x.TGA", false, true, true},
    {"ui\\x.tga", "ui/x.tga", false, true, true},
    {"ui\\x.tga", "ui/x.tga", false, false, false},
};

TEST(Exclude, PatternsAgainstPaths)
{
    for (const MatchCase& c : MATCH_CASES) {
        static ExcludeList list;
        exclude_init(&list, c.fold_case);
        ASSERT_EQ(exclude_add(&list, c.pattern, int64_t(std::string(c.pattern).size())),
                  ExcludeAdd::Added) << c.pattern;
        EXPECT_EQ(exclude_matches(&list, c.path, c.is_directory), c.excluded)
            << c.pattern << " against " << c.path << (c.is_directory ? " (directory)" : "")
            << (c.fold_case ? " folded" : "");
    }
}

TEST(Exclude, RefusedPatternsAndTheListsBounds)
{
    static ExcludeList list;
    exclude_init(&list, false);
    EXPECT_EQ(exclude_add(&list, "", 0), ExcludeAdd::Blank);
    EXPECT_EQ(exclude_add(&list, "//", 2), ExcludeAdd::Blank);
    std::string longest(EXCLUDE_PATTERN_CHARS - 1, 'a');
    EXPECT_EQ(exclude_add(&list, longest.c_str(), int64_t(longest.size())), ExcludeAdd::Added);
    std::string too_long(EXCLUDE_PATTERN_CHARS, 'a');
    EXPECT_EQ(exclude_add(&list, too_long.c_str(), int64_t(too_long.size())), ExcludeAdd::TooLong);
    while (list.count < EXCLUDE_PATTERNS_MAX)
        ASSERT_EQ(exclude_add(&list, "x", 1), ExcludeAdd::Added);
    EXPECT_EQ(exclude_add(&list, "y", 1), ExcludeAdd::TooMany);
    EXPECT_FALSE(exclude_matches(&list, "y", false));
    EXPECT_TRUE(exclude_matches(&list, longest.c_str(), false));
}

TEST(Exclude, LinesOfAPatternFile)
{
    static ExcludeList list;
    exclude_init(&list, false);
    const std::string text = "# interface art\n\n*.png\r\nhud/  \n   \n#build/\nraw/**/*.tga";
    int32_t bad = 0;
    ASSERT_EQ(exclude_add_lines(&list, text.data(), int64_t(text.size()), &bad), ExcludeAdd::Added);
    EXPECT_EQ(list.count, 3);
    EXPECT_TRUE(exclude_matches(&list, "a/b.png", false));
    EXPECT_TRUE(exclude_matches(&list, "x/hud", true));
    EXPECT_FALSE(exclude_matches(&list, "x/hud", false));
    EXPECT_TRUE(exclude_matches(&list, "raw/a/b/c.tga", false));
    EXPECT_FALSE(exclude_matches(&list, "build", true));

    std::string cut = "a\nb\n" + std::string(EXCLUDE_PATTERN_CHARS, 'c') + "\nd\n";
    exclude_init(&list, false);
    EXPECT_EQ(exclude_add_lines(&list, cut.data(), int64_t(cut.size()), &bad), ExcludeAdd::TooLong);
    EXPECT_EQ(bad, 3);
}

// A backtracking matcher that recurses on each star takes time exponential
// in the stars; this one stays within the product of the lengths.
TEST(Exclude, HostilePatternsStayBounded)
{
    static ExcludeList list;
    exclude_init(&list, false);
    std::string stars;
    for (int i = 0; i < 120; i++)
        stars += "*a";
    stars += "b";
    std::string globs;
    for (int i = 0; i < 100; i++)
        globs += "**/a/";
    globs += "b";
    ASSERT_EQ(exclude_add(&list, stars.c_str(), int64_t(stars.size())), ExcludeAdd::Added);
    ASSERT_EQ(exclude_add(&list, globs.c_str(), int64_t(globs.size())), ExcludeAdd::Added);
    std::string name(250, 'a');
    std::string path;
    for (int i = 0; i < 600; i++)
        path += "a/";
    path += "c";
    for (int i = 0; i < 50; i++) {
        EXPECT_FALSE(exclude_matches(&list, name.c_str(), false));
        EXPECT_FALSE(exclude_matches(&list, path.c_str(), false));
    }
    EXPECT_TRUE(exclude_matches(&list, (name + "b").c_str(), false));
}

}  // namespace
