// The POSIX platform layer, tested directly on the real file system.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

    ASSERT_TRUE(platform_open_trees(dir.c_str(), dir.c_str()));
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
    EXPECT_TRUE(platform_dir_open(&it, dir.c_str()));  // the root itself
    platform_dir_close(&it);
    // Never through a link, never outside the trees.
    for (const char* r : {"/x/file", "/x/dirlink", "/x/dirlink/z", "/nothing"})
        EXPECT_FALSE(platform_dir_open(&it, (dir + r).c_str())) << r;
    EXPECT_FALSE(platform_dir_open(&it, "/"));
    remove_tree(dir);
}

TEST(PlatformFiles, OnlyRegularFilesOpenForReading)
{
    std::string dir = make_temp_dir();
    std::string outside = make_temp_dir();
    write_text(dir + "/file.tga", "x");
    write_text(outside + "/far.tga", "far");
    ASSERT_EQ(symlink("file.tga", (dir + "/link.tga").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/far.tga").c_str(), (dir + "/far.tga").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/dirlink").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe.tga").c_str(), 0600), 0);
    make_dirs(dir + "/dir.tga");
    ASSERT_TRUE(platform_open_trees(dir.c_str(), dir.c_str()));
    struct Case { std::string path; bool opens; };
    const Case cases[] = {
        {dir + "/file.tga", true},
        {dir + "/link.tga", true},           // reading through a link to a file
        {dir + "/far.tga", true},            // wherever it points: reading never writes
        {dir + "/dirlink/far.tga", false},   // never through a directory link
        {dir + "/pipe.tga", false},          // a FIFO would block
        {dir + "/dir.tga", false},
        {dir + "/missing.tga", false},
        {outside + "/far.tga", false},       // not below the input root
        {"/dev/zero", false},
    };
    for (const Case& c : cases) {
        InputFile f;
        FileStamp stamp{};
        bool opened = platform_read_open(&f, c.path.c_str(), &stamp);
        EXPECT_EQ(opened, c.opens) << c.path;
        if (opened) {
            char buf[8];
            EXPECT_GT(platform_read(&f, buf, sizeof buf), 0);
            EXPECT_GT(stamp.size, 0);
            platform_read_close(&f);
        }
    }
    remove_tree(dir);
    remove_tree(outside);
}

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_temp_dir();
        ASSERT_TRUE(platform_open_trees(dir.c_str(), dir.c_str()));
    }
    void TearDown() override { remove_tree(dir); }
    // Nothing but the named entries is left in the directory.
    int entries() { return int(list_directory(dir).size()); }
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
    std::string dir;
    ReplaceReport report;
};

TEST_F(ReplaceFile, NewAndExistingFiles)
{
    std::string path = dir + "/a.tga";
    mode_t mask = umask(022);
    platform_init();   // reads the mask
    umask(mask);
    EXPECT_TRUE(replaced(path, "new"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // a new file gets the usual mode, not the temp file's

    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    EXPECT_TRUE(replaced(path, "second"));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its bits
    EXPECT_EQ(read_file(path), std::vector<uint8_t>({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_TRUE(replaced(path, ""));
    EXPECT_EQ(read_file(path).size(), 0u);
    EXPECT_EQ(entries(), 1);
}

TEST_F(ReplaceFile, LinkInsideTheTreeStaysAndItsTargetIsReplaced)
{
    make_dirs(dir + "/real");
    make_dirs(dir + "/sub");
    write_text(dir + "/real/t.tga", "old");
    ASSERT_EQ(symlink("real/t.tga", (dir + "/link.tga").c_str()), 0);
    ASSERT_EQ(symlink("../link.tga", (dir + "/sub/chain.tga").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/real/t.tga").c_str(), (dir + "/absolute.tga").c_str()), 0);
    ASSERT_EQ(symlink("real/new.tga", (dir + "/dangling.tga").c_str()), 0);
    for (const char* name : {"/link.tga", "/sub/chain.tga", "/absolute.tga"}) {
        EXPECT_TRUE(replaced(dir + name, name)) << name;
        struct stat st;
        ASSERT_EQ(lstat((dir + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
        std::vector<uint8_t> got = read_file(dir + "/real/t.tga");
        EXPECT_EQ(std::string(got.begin(), got.end()), name);
    }
    // A dangling link that points into the tree makes its target there.
    EXPECT_TRUE(replaced(dir + "/dangling.tga", "made"));
    EXPECT_EQ(read_file(dir + "/real/new.tga"), std::vector<uint8_t>({'m', 'a', 'd', 'e'}));
}

TEST_F(ReplaceFile, LinksOutOfTheTreeAreRefused)
{
    std::string outside = make_temp_dir();
    write_text(outside + "/victim.tga", "victim");
    make_dirs(dir + "/sub");
    make_dirs(dir + "/real");
    write_text(dir + "/real/t.tga", "old");
    ASSERT_EQ(symlink((outside + "/victim.tga").c_str(), (dir + "/abs.tga").c_str()), 0);
    ASSERT_EQ(symlink("../../victim.tga", (dir + "/sub/up.tga").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/new.tga").c_str(), (dir + "/dangling.tga").c_str()), 0);
    ASSERT_EQ(symlink("abs.tga", (dir + "/chain.tga").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink("real", (dir + "/inner").c_str()), 0);
    struct Case { const char* name; ReplaceOutcome outcome; std::string link, target; };
    const Case cases[] = {
        {"/abs.tga", ReplaceOutcome::LinkOutside, dir + "/abs.tga", outside + "/victim.tga"},
        {"/sub/up.tga", ReplaceOutcome::LinkOutside, dir + "/sub/up.tga", "../../victim.tga"},
        {"/dangling.tga", ReplaceOutcome::LinkOutside, dir + "/dangling.tga",
         outside + "/new.tga"},
        {"/chain.tga", ReplaceOutcome::LinkOutside, dir + "/abs.tga", outside + "/victim.tga"},
        {"/dirlink/victim.tga", ReplaceOutcome::DirectoryLink, dir + "/dirlink", outside},
        // A directory link is refused even when it points inside the tree.
        {"/inner/t.tga", ReplaceOutcome::DirectoryLink, dir + "/inner", "real"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replace(dir + c.name, "x"), c.outcome) << c.name;
        EXPECT_EQ(report.link, c.link) << c.name;
        EXPECT_EQ(report.target, c.target) << c.name;
    }
    EXPECT_EQ(replace(dir + "/dirlink/victim.tga", "x", nullptr, true),
              ReplaceOutcome::DirectoryLink);
    EXPECT_EQ(read_file(outside + "/victim.tga"),
              std::vector<uint8_t>({'v', 'i', 'c', 't', 'i', 'm'}));
    EXPECT_EQ(read_file(dir + "/real/t.tga"), std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_EQ(list_directory(outside).size(), 1u);
    EXPECT_EQ(entries(), 7);
    EXPECT_EQ(replace(outside + "/victim.tga", "x"), ReplaceOutcome::Failed);  // not below the root
    remove_tree(outside);
}

// Exits 0 when the replacement failed, as it must past the size limit.
static void replace_under_size_limit(const std::string& path, const std::string& data)
{
    platform_init();   // ignores SIGXFSZ
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    ReplaceReport report;
    ReplaceRequest request{path.c_str(), data.data(), int64_t(data.size()), false, nullptr,
                           nullptr};
    std::exit(platform_replace_file(request, &report) == ReplaceOutcome::Written ? 1 : 0);
}

TEST_F(ReplaceFile, FailuresLeaveTheDestinationAlone)
{
    ASSERT_EQ(symlink("self.tga", (dir + "/self.tga").c_str()), 0);
    EXPECT_FALSE(replaced(dir + "/self.tga", "x"));  // a link loop
    EXPECT_EQ(entries(), 1);

    // A full disk, simulated with a file size limit: the old file survives
    // whole and no temporary file is left behind.
    std::string path = dir + "/full.tga";
    write_text(path, "original");
    std::string big(64 * 1024, 'b');
    EXPECT_EXIT(replace_under_size_limit(path, big), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(path), std::vector<uint8_t>({'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'}));
    EXPECT_EQ(entries(), 2);
}

TEST_F(ReplaceFile, StaleTemporaryFilesOnlyAreRemoved)
{
    // Older than the run, of the tool's naming, marked as the tool's own,
    // with permission bits, held by nobody: removed. Anything else stays, a
    // held one (a running instance's), an unmarked one (the user's) and one
    // with no bits yet (being made) included.
    for (const char* name : {".korvantile-0123abcd", ".korvantile-0123abc", "korvantile-0123abcd",
                             ".korvantile-0123ABCD", "keep.tga", ".korvantile-00000001",
                             ".korvantile-0000beef", ".korvantile-00000000"}) {
        std::string path = dir + "/" + name;
        write_text(path, "x");
        if (std::strcmp(name, ".korvantile-0000beef") != 0) {
            ASSERT_EQ(setxattr(path.c_str(), "user.korvantile.temporary", "1", 1, 0), 0);
        }
    }
    ASSERT_EQ(chmod((dir + "/.korvantile-00000000").c_str(), 0), 0);
    make_dirs(dir + "/.korvantile-0000abcd");
    int held = open((dir + "/.korvantile-00000001").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    usleep(20000);
    ASSERT_TRUE(platform_open_trees(dir.c_str(), dir.c_str()));
    write_text(dir + "/.korvantile-0000ffff", "younger than the run");
    setxattr((dir + "/.korvantile-0000ffff").c_str(), "user.korvantile.temporary", "1", 1, 0);
    std::vector<std::string> removed;
    DirIter it;
    ASSERT_TRUE(platform_dir_open(&it, dir.c_str()));
    DirEntry e;
    while (platform_dir_next(&it, &e))
        if (platform_remove_stale_temp(&it, e.name))
            removed.push_back(e.name);
    platform_dir_close(&it);
    close(held);
    EXPECT_EQ(removed, std::vector<std::string>({".korvantile-0123abcd"}));
    EXPECT_EQ(entries(), 9);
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

// The memory this process may use: the smallest of MemAvailable and every
// control group limit it is under, read from a test root of limit files
// (KORVANTILE_TEST_MEMORY_ROOT). Amounts in MiB; 0 for "no such file".
TEST(PlatformMemory, SmallestOfAvailableAndEveryGroupLimit)
{
    struct rlimit as;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &as), 0);
    if (as.rlim_cur != RLIM_INFINITY)
        GTEST_SKIP() << "an address-space limit would hide the others";
    const int64_t mib = 1 << 20;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        int64_t mib;
    };
    const std::string avail = "MemTotal:       99999999 kB\nMemAvailable:    8388608 kB\n";   // 8 GiB
    const Case cases[] = {
        {"available only", {{"/proc/meminfo", avail}}, 8192},
        {"v2 root group", {{"/proc/meminfo", avail}, {"/proc/self/cgroup", "0::/\n"},
                           {"/sys/fs/cgroup/memory.max", "3221225472\n"}}, 3072},
        {"v2 group without a limit", {{"/proc/meminfo", avail}, {"/proc/self/cgroup", "0::/a\n"},
                                      {"/sys/fs/cgroup/a/memory.max", "max\n"}}, 8192},
        {"v2 nested, the parent smaller", {{"/proc/meminfo", avail}, {"/proc/self/cgroup", "0::/a/b/c\n"},
                                           {"/sys/fs/cgroup/a/b/c/memory.max", "4294967296\n"},
                                           {"/sys/fs/cgroup/a/b/memory.max", "max\n"},
                                           {"/sys/fs/cgroup/a/memory.max", "2147483648\n"}}, 2048},
        {"v2 nested, the child smaller", {{"/proc/meminfo", avail}, {"/proc/self/cgroup", "0::/a/b\n"},
                                          {"/sys/fs/cgroup/a/b/memory.max", "1073741824\n"},
                                          {"/sys/fs/cgroup/a/memory.max", "2147483648\n"}}, 1024},
        {"v1 memory group", {{"/proc/meminfo", avail},
                             {"/proc/self/cgroup", "12:pids:/x\n4:cpu,memory:/x/y\n1:name=systemd:/x\n"},
                             {"/sys/fs/cgroup/memory/x/y/memory.limit_in_bytes", "3221225472\n"},
                             {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}}, 3072},
        {"v1 and v2 together", {{"/proc/meminfo", avail}, {"/proc/self/cgroup", "4:memory:/x\n0::/y\n"},
                                {"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", "3221225472\n"},
                                {"/sys/fs/cgroup/y/memory.max", "2684354560\n"}}, 2560},
        {"a limit above what is available", {{"/proc/meminfo", avail}, {"/proc/self/cgroup", "0::/\n"},
                                             {"/sys/fs/cgroup/memory.max", "68719476736\n"}}, 8192},
        {"nothing known", {}, 0},
    };
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = dir + "/" + std::to_string(&c - cases);
        make_dirs(root);
        for (const auto& f : c.files) {
            std::string path = root + f.first;
            make_dirs(path.substr(0, path.rfind('/')));
            ASSERT_TRUE(write_text(path, f.second));
        }
        setenv("KORVANTILE_TEST_MEMORY_ROOT", root.c_str(), 1);
        int64_t limit = platform_memory_limit();
        unsetenv("KORVANTILE_TEST_MEMORY_ROOT");
        EXPECT_EQ(limit, c.mib * mib);
    }
    remove_tree(dir);
    // The real system reports something, and no more than the machine has.
    int64_t real = platform_memory_limit();
    EXPECT_GT(real, 0);
    EXPECT_LE(real, int64_t(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
}

// A copy between two file systems (a memory one and the disk) cannot share
// blocks or be copied in the kernel, and is read and written by hand: the
// same bytes, mode and user attributes as a copy on one file system.
TEST(PlatformCopy, AcrossFileSystemsTheBytesAreCopiedByHand)
{
    std::string from_root = make_memory_temp_dir();
    std::string to_root = make_temp_dir();
    ASSERT_TRUE(platform_open_trees(from_root.c_str(), to_root.c_str()));
    std::vector<uint8_t> bytes(600000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t((i * 2654435761u) >> 24);
    std::string from = from_root + "/src.bin";
    ASSERT_TRUE(write_file(from, bytes));
    ASSERT_EQ(chmod(from.c_str(), 0604), 0);
    bool attributes = setxattr(from.c_str(), "user.origin", "shm", 3, 0) == 0;
    InputFile f;
    FileStamp stamp;
    ASSERT_TRUE(platform_read_open(&f, from.c_str(), &stamp));
    std::string to = to_root + "/sub/dst.bin";
    ReplaceRequest request{to.c_str(), nullptr, 0, true, nullptr, nullptr};
    request.copy_from = &f;
    ReplaceReport report;
    EXPECT_EQ(platform_replace_file(request, &report), ReplaceOutcome::Written);
    platform_read_close(&f);
    EXPECT_EQ(read_file(to), bytes);
    struct stat st;
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (attributes) {
        char value[8] = {};
        EXPECT_EQ(getxattr(to.c_str(), "user.origin", value, sizeof value), 3);
        EXPECT_STREQ(value, "shm");
    }
    remove_tree(from_root);
    remove_tree(to_root);
}
#endif
