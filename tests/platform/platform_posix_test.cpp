// The POSIX platform layer, tested directly on the real file system.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/listing.h"
#include "support/support.h"

static std::string full(const char* path, int32_t size = PLATFORM_PATH_MAX)
{
    char out[PLATFORM_PATH_MAX];
    if (!platform_full_path(path, out, size))
        return "<fail>";
    return out;
}

TEST(PlatformPaths, FullPathIsLexical)
{
    char cwd[PLATFORM_PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string here = cwd;
    struct Case { const char* in; std::string out; };
    const Case cases[] = {
        {"/a/b/c", "/a/b/c"},
        {"/a//b///c/", "/a/b/c"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/a/../../..", "/"},
        {"/", "/"},
        {"//", "/"},
        {"/no/such/dir/yet", "/no/such/dir/yet"},
        {"/a/...", "/a/..."},
        {"x/y", here == "/" ? "/x/y" : here + "/x/y"},
        {".", here},
        {"", "<fail>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(full(c.in), c.out) << c.in;
    EXPECT_EQ(full("/abc", 5), "/abc");
    EXPECT_EQ(full("/abcd", 5), "<fail>");  // never a cut path
}

TEST(PlatformPaths, FullPathDoesNotFollowLinks)
{
    std::string dir = make_temp_dir();
    make_dirs(dir + "/real/inner");
    ASSERT_EQ(symlink((dir + "/real/inner").c_str(), (dir + "/link").c_str()), 0);
    EXPECT_EQ(full((dir + "/link/..").c_str()), dir);
    remove_tree(dir);
}

TEST(PlatformPaths, RemoveFileSpecAndDiffer)
{
    struct Case { const char* in; bool ok; const char* out; };
    const Case cases[] = {
        {"/a/b/c.tga", true, "/a/b"}, {"/a", true, "/"}, {"/", false, "/"}, {"name", false, "name"},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(platform_remove_file_spec(buf), c.ok) << c.in;
        EXPECT_STREQ(buf, c.out);
    }
    // Case-sensitive names: two spellings are two directories.
    EXPECT_TRUE(platform_paths_differ("/tmp/Out", "/tmp/out"));
    EXPECT_FALSE(platform_paths_differ("/tmp/out", "/tmp/out"));
}

TEST(PlatformDirectories, CreateTestAndEnumerate)
{
    std::string dir = make_temp_dir();
    EXPECT_TRUE(platform_create_directories((dir + "/x/y/z").c_str()));
    EXPECT_TRUE(platform_is_directory((dir + "/x/y/z").c_str()));
    EXPECT_TRUE(platform_create_directories((dir + "/x/y").c_str()));  // already there
    write_text(dir + "/x/file", "1");
    EXPECT_FALSE(platform_is_directory((dir + "/x/file").c_str()));
    EXPECT_FALSE(platform_create_directories((dir + "/x/file/sub").c_str()));
    EXPECT_FALSE(platform_is_directory((dir + "/nothing").c_str()));
    ASSERT_EQ(symlink((dir + "/x/y").c_str(), (dir + "/x/dirlink").c_str()), 0);
    EXPECT_TRUE(platform_is_directory((dir + "/x/dirlink").c_str()));  // the test follows links

    DirIter it;
    ASSERT_TRUE(platform_dir_open(&it, (dir + "/x").c_str()));
    DirEntry e;
    int seen = 0;
    while (platform_dir_next(&it, &e)) {
        std::string name = e.name;
        if (name == "y" || name == "." || name == "..")
            EXPECT_TRUE(e.is_directory) << name;
        else if (name == "file" || name == "dirlink")  // a link is never descended into
            EXPECT_FALSE(e.is_directory) << name;
        else
            ADD_FAILURE() << name;
        seen++;
    }
    platform_dir_close(&it);
    EXPECT_GE(seen, 3);
    EXPECT_FALSE(platform_dir_open(&it, (dir + "/x/file").c_str()));
    remove_tree(dir);
}

TEST(PlatformFiles, OnlyRegularFilesAreFiles)
{
    std::string dir = make_temp_dir();
    write_text(dir + "/file.tga", "x");
    ASSERT_EQ(symlink("file.tga", (dir + "/link.tga").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe.tga").c_str(), 0600), 0);
    make_dirs(dir + "/dir.tga");
    EXPECT_TRUE(platform_is_regular_file((dir + "/file.tga").c_str()));
    EXPECT_TRUE(platform_is_regular_file((dir + "/link.tga").c_str()));
    EXPECT_FALSE(platform_is_regular_file((dir + "/pipe.tga").c_str()));
    EXPECT_FALSE(platform_is_regular_file((dir + "/dir.tga").c_str()));
    EXPECT_FALSE(platform_is_regular_file((dir + "/missing.tga").c_str()));
    EXPECT_FALSE(platform_is_regular_file("/dev/zero"));
    remove_tree(dir);
}

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_tree(dir); }
    // Nothing but the named entries is left in the directory.
    int entries() { return int(list_directory(dir).size()); }
    std::string dir;
};

TEST_F(ReplaceFile, NewAndExistingFiles)
{
    std::string path = dir + "/a.tga";
    mode_t mask = umask(022);
    EXPECT_TRUE(platform_replace_file(path.c_str(), "new", 3));
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // a new file gets the usual mode, not the temp file's

    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    EXPECT_TRUE(platform_replace_file(path.c_str(), "second", 6));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its bits
    EXPECT_EQ(read_file(path), std::vector<uint8_t>({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_TRUE(platform_replace_file(path.c_str(), "", 0));
    EXPECT_EQ(read_file(path).size(), 0u);
    EXPECT_EQ(entries(), 1);
}

TEST_F(ReplaceFile, LinkStaysAndItsTargetIsReplaced)
{
    make_dirs(dir + "/real");
    write_text(dir + "/real/t.tga", "old");
    ASSERT_EQ(symlink("real/t.tga", (dir + "/link.tga").c_str()), 0);
    EXPECT_TRUE(platform_replace_file((dir + "/link.tga").c_str(), "new", 3));
    struct stat st;
    ASSERT_EQ(lstat((dir + "/link.tga").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir + "/real/t.tga"), std::vector<uint8_t>({'n', 'e', 'w'}));
}

// Exits 0 when the replacement failed, as it must past the size limit.
static void replace_under_size_limit(const std::string& path, const std::string& data)
{
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::exit(platform_replace_file(path.c_str(), data.data(), int64_t(data.size())) ? 1 : 0);
}

TEST_F(ReplaceFile, FailuresLeaveTheDestinationAlone)
{
    make_dirs(dir + "/is-a-dir.tga");
    EXPECT_FALSE(platform_replace_file((dir + "/is-a-dir.tga").c_str(), "x", 1));
    EXPECT_FALSE(platform_replace_file((dir + "/no/such/dir.tga").c_str(), "x", 1));
    ASSERT_EQ(symlink("self.tga", (dir + "/self.tga").c_str()), 0);
    EXPECT_FALSE(platform_replace_file((dir + "/self.tga").c_str(), "x", 1));  // a link loop
    EXPECT_EQ(entries(), 2);

    // A full disk, simulated with a file size limit: the old file survives
    // whole and no temporary file is left behind.
    std::string path = dir + "/full.tga";
    write_text(path, "original");
    std::string big(64 * 1024, 'b');
    EXPECT_EXIT(replace_under_size_limit(path, big), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(path), std::vector<uint8_t>({'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'}));
    EXPECT_EQ(entries(), 3);
}

TEST(PlatformTime, TickIsMonotonic)
{
    uint64_t a = platform_tick_ms();
    usleep(20000);
    uint64_t b = platform_tick_ms();
    EXPECT_GE(b - a, 15u);
    // Never backwards, however often it is read.
    uint64_t last = b;
    for (int i = 0; i < 100000; i++) {
        uint64_t now = platform_tick_ms();
        ASSERT_GE(now, last);
        last = now;
    }
}

// The kernel's own tracing is the reference: a child is not traced, then
// makes its parent its tracer and is.
TEST(PlatformDebug, DebuggerPresentFollowsTracing)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (platform_debugger_present())
            _exit(1);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(3);
        raise(SIGSTOP);  // the parent sees the stop and lets it go on
        _exit(platform_debugger_present() ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSTOPPED(status)) {
        ptrace(PTRACE_CONT, child, nullptr, nullptr);
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "ptrace is not permitted here";
    EXPECT_NE(WEXITSTATUS(status), 1) << "reported a debugger before there was one";
    EXPECT_NE(WEXITSTATUS(status), 2) << "missed the tracer";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
