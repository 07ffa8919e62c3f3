// The Win32 platform layer, tested directly on the file system (under Wine
// when cross-built): lexical full paths, case-folded comparison, the
// backslash-joined walk, enumeration, links and atomic replacement.
#ifdef _WIN32
#include <gtest/gtest.h>


#include <cstring>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"
#include "scan/walk.h"
#include "support/listing.h"
#include "support/support.h"

static std::string full(const char* path, int32_t size = PLATFORM_PATH_MAX)
{
    char out[PLATFORM_PATH_MAX];
    std::memset(out, 'X', sizeof out);
    if (!platform_full_path(path, out, size))
        return "<fail>";
    return out;
}

static std::string current_dir()
{
    char cwd[PLATFORM_PATH_MAX];
    DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
    return n > 0 && n < sizeof cwd ? std::string(cwd) : std::string();
}

TEST(PlatformWin32Paths, FullPathIsLexical)
{
    std::string here = current_dir();
    ASSERT_FALSE(here.empty());
    if (here.back() == '\\')
        here.pop_back();
    struct Case { const char* in; std::string out; };
    const Case cases[] = {
        {"C:\\a\\b\\c", "C:\\a\\b\\c"},
        {"C:\\a\\\\b\\\\\\c\\", "C:\\a\\b\\c"},
        {"C:/a//b/c/", "C:\\a\\b\\c"},
        {"C:\\a\\.\\b\\.", "C:\\a\\b"},
        {"C:\\a\\b\\..\\c", "C:\\a\\c"},
        {"C:\\a\\..\\..\\..", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:\\no\\such\\dir\\yet", "C:\\no\\such\\dir\\yet"},
        // Windows drops trailing dots and spaces from a name: "b. " is "b".
        {"C:\\a\\b. ", "C:\\a\\b"},
        {"x\\y", here + "\\x\\y"},
        {".", here},
        {"", "<fail>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(full(c.in), c.out) << c.in;
    EXPECT_EQ(full("C:\\abc", 7), "C:\\abc");
    EXPECT_EQ(full("C:\\abcd", 7), "<fail>");  // never a cut or unfilled buffer
    std::string deep = "C:\\" + std::string(300, 'd');
    EXPECT_EQ(full(deep.c_str()), "<fail>");
}

TEST(PlatformWin32Paths, CompareFoldsAsciiCaseOnly)
{
    struct Case { const char* a; const char* b; bool differ; };
    const Case cases[] = {
        {"C:\\In\\Sub", "c:\\in\\sub", false},
        {"C:\\in", "C:\\in", false},
        {"C:\\in", "C:\\in2", true},
        {"C:\\in2", "C:\\in", true},
        {"C:\\in", "C:\\out", true},
        {"C:\\\xC4", "C:\\\xE4", true},  // no folding outside ASCII
        {"C:\\[", "C:\\{", true},        // nor of the bytes next to the letters
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform_paths_differ(c.a, c.b), c.differ) << c.a << " / " << c.b;
}

TEST(PlatformWin32Paths, RemoveFileSpec)
{
    struct Case { const char* in; bool ok; const char* out; };
    const Case cases[] = {
        {"C:\\a\\b\\c.tga", true, "C:\\a\\b"},
        {"C:\\a", true, "C:\\"},
        {"C:\\", false, "C:\\"},
        {"\\\\server\\share\\f.tga", true, "\\\\server\\share"},
        {"C:\\out/sub/a.tga", true, "C:\\out\\sub"},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(platform_remove_file_spec(buf), c.ok) << c.in;
        EXPECT_STREQ(buf, c.out);
    }
}

class Win32Dir : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = make_temp_dir();
        ASSERT_FALSE(root.empty());
        g_counters = RunCounters{};
        ASSERT_TRUE(platform_open_trees(root.c_str(), root.c_str()));
    }
    void TearDown() override { remove_tree(root); }

    // A directory link made with the system's own call. Wine 8 reports
    // success without making anything, so the link is checked afterwards.
    bool make_dir_link(const std::string& link, const std::string& target)
    {
        CreateSymbolicLinkA(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY |
                                SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        DWORD attr = GetFileAttributesA(link.c_str());
        return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    std::string root;
};

TEST_F(Win32Dir, CreateTestAndEnumerate)
{
    std::string x = root + "\\x";
    EXPECT_TRUE(platform_create_directories((x + "\\y\\z").c_str()));
    EXPECT_TRUE(platform_is_directory((x + "\\y\\z").c_str()));
    EXPECT_TRUE(platform_create_directories((x + "\\y").c_str()));  // already there
    write_text(x + "\\file.tga", "1");
    EXPECT_FALSE(platform_is_directory((x + "\\file.tga").c_str()));
    EXPECT_FALSE(platform_create_directories((x + "\\file.tga\\sub").c_str()));
    EXPECT_FALSE(platform_is_directory((root + "\\nothing").c_str()));

    auto names = list_directory(x, true);
    int seen = 0;
    for (const auto& [name, is_dir] : names) {
        if (name == "y" || name == "." || name == "..")
            EXPECT_TRUE(is_dir) << name;
        else if (name == "file.tga")
            EXPECT_FALSE(is_dir) << name;
        else
            ADD_FAILURE() << name;
        seen++;
    }
    EXPECT_EQ(seen, 4);
    // A trailing separator (a drive root has one) is not doubled.
    EXPECT_EQ(list_directory(x + "\\", true).size(), 4u);

    DirIter it;
    EXPECT_FALSE(platform_dir_open(&it, (x + "\\file.tga").c_str()));
    EXPECT_FALSE(platform_dir_open(&it, (root + "\\nothing").c_str()));
    EXPECT_FALSE(platform_dir_open(&it, ""));
    // Too long for "dir\\*" within MAX_PATH: refused, not cut.
    std::string long_dir = root + "\\" + std::string(PLATFORM_PATH_MAX, 'l');
    EXPECT_FALSE(platform_dir_open(&it, long_dir.substr(0, PLATFORM_PATH_MAX - 2).c_str()));
}

TEST_F(Win32Dir, RelativeDirectoriesAreCreatedToo)
{
    std::string saved = current_dir();
    ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
    bool made = platform_create_directories("rel\\a\\b");
    SetCurrentDirectoryA(saved.c_str());
    EXPECT_TRUE(made);
    EXPECT_TRUE(platform_is_directory((root + "\\rel\\a\\b").c_str()));
}

TEST_F(Win32Dir, WalkJoinsWithBackslashes)
{
    make_dirs(root + "\\in\\Sub");
    write_text(root + "\\in\\A.TGA", "x");
    write_text(root + "\\in\\Sub\\b.jpg", "x");
    write_text(root + "\\in\\Sub\\c.png", "x");
    std::string in = root + "\\in", out = root + "\\out";
    testing::internal::CaptureStdout();
    walk_input_tree(in.c_str(), out.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(work_list().count, 2);
    EXPECT_STREQ(work_list().items[0].input_path, (in + "\\A.TGA").c_str());
    EXPECT_STREQ(work_list().items[0].output_path, (out + "\\A.TGA").c_str());
    EXPECT_STREQ(work_list().items[1].input_path, (in + "\\Sub\\b.jpg").c_str());
    EXPECT_STREQ(work_list().items[1].output_path, (out + "\\Sub\\b.jpg").c_str());
    EXPECT_EQ(printed, "Processing " + in + "\\Sub\\c.png... unsupported image file format\n");
}

TEST_F(Win32Dir, DirectoryLinkIsNotDescended)
{
    make_dirs(root + "\\in\\real");
    write_text(root + "\\in\\real\\1.tga", "x");
    if (!make_dir_link(root + "\\in\\link", root + "\\in\\real")) {
        GTEST_SKIP() << "this system makes no directory links (Wine's CreateSymbolicLinkA is a "
                        "stub); the end-to-end tests cover links made by the host";
    }
    EXPECT_TRUE(platform_is_directory((root + "\\in\\link").c_str()));
    for (const auto& [name, is_dir] : list_directory(root + "\\in"))
        EXPECT_TRUE(name != "link" || !is_dir);
    std::string in = root + "\\in";
    walk_input_tree(in.c_str(), in.c_str());
    ASSERT_EQ(work_list().count, 1);
    EXPECT_STREQ(work_list().items[0].input_path, (in + "\\real\\1.tga").c_str());
}

class Win32Replace : public Win32Dir {
protected:
    int entries() { return int(list_directory(root).size()); }
    ReplaceOutcome replace(const std::string& path, const std::string& data,
                           const FileStamp* source = nullptr, bool create = false)
    {
        ReplaceRequest request{path.c_str(), data.data(), int64_t(data.size()), create, source,
                               nullptr};
        return platform_replace_file(request, &report);
    }
    bool replaced(const std::string& path, const std::string& data)
    {
        return replace(path, data) == ReplaceOutcome::Written;
    }
    ReplaceReport report;
};

TEST_F(Win32Replace, NewAndExistingFilesKeepTheirAttributes)
{
    std::string path = root + "\\a.tga";
    EXPECT_TRUE(replaced(path, "new"));
    EXPECT_EQ(read_file(path), std::vector<uint8_t>({'n', 'e', 'w'}));
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(replaced(path, "second"));
    EXPECT_EQ(read_file(path), std::vector<uint8_t>({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_TRUE(replaced(path, ""));
    EXPECT_EQ(read_file(path).size(), 0u);
    EXPECT_EQ(entries(), 1);
}

TEST_F(Win32Replace, FailuresLeaveTheDestinationAlone)
{
    // A read-only file is not replaced, and no temporary file stays.
    std::string locked = root + "\\locked.tga";
    write_text(locked, "original");
    ASSERT_TRUE(SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(replaced(locked, "x"));
    SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file(locked), std::vector<uint8_t>({'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'}));

    EXPECT_EQ(entries(), 1);

    // The temporary name is short, so a path at the limit is still written.
    std::string longest = root + "\\" + std::string(PLATFORM_PATH_MAX - 2 - root.size(), 'n');
    ASSERT_EQ(longest.size(), size_t(PLATFORM_PATH_MAX - 1));
    EXPECT_TRUE(replaced(longest, "x"));
    EXPECT_EQ(entries(), 2);
    // Nothing is written outside the output tree.
    std::string other = make_temp_dir();
    EXPECT_EQ(replace(other + "\\x.tga", "x"), ReplaceOutcome::Failed);
    EXPECT_EQ(list_directory(other).size(), 0u);
    remove_tree(other);
}

TEST_F(Win32Replace, StaleTemporaryFilesOnlyAreRemoved)
{
    // Older than the run, of the tool's naming, held by nobody: removed.
    // Anything else stays.
    for (const char* name : {".korvantile-0123abcd", ".korvantile-0123abc", "korvantile-0123abcd",
                             ".korvantile-0123abcg", "keep.tga"})
        write_text(root + "\\" + name, "x");
    std::string held = root + "\\.korvantile-00000001";
    write_text(held, "x");
    HANDLE h = CreateFileA(held.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Sleep(20);
    ASSERT_TRUE(platform_open_trees(root.c_str(), root.c_str()));
    std::vector<std::string> removed;
    DirIter it;
    ASSERT_TRUE(platform_dir_open(&it, root.c_str()));
    DirEntry e;
    while (platform_dir_next(&it, &e))
        if (platform_remove_stale_temp(&it, e.name))
            removed.push_back(e.name);
    platform_dir_close(&it);
    CloseHandle(h);
    EXPECT_EQ(removed, std::vector<std::string>({".korvantile-0123abcd"}));
    EXPECT_EQ(entries(), 5);
}

// The debugger port the system reports for the process is the reference.
TEST(PlatformWin32Debug, DebuggerPresentAgreesWithTheSystemsDebugPort)
{
    BOOL remote = FALSE;
    ASSERT_TRUE(CheckRemoteDebuggerPresent(GetCurrentProcess(), &remote));
    EXPECT_EQ(platform_debugger_present(), remote != FALSE);
}
#endif
