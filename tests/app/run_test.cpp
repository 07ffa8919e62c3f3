// The run driver in-process, for what a command line cannot bring about:
// a system that refuses to open the output root once it exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "app/run.h"
#include "support/listing.h"
#include "support/support.h"

namespace {

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// With room for one more descriptor, the input root opens and the output
// root does not: a run that writes ends before anything is written, with
// the directory and the system's reason, as for a root that cannot be made.
[[noreturn]] void run_with_one_descriptor_left(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    int lowest = dup(0);
    close(lowest);
    struct rlimit limit = {rlim_t(lowest + 1), rlim_t(lowest + 1)};
    setrlimit(RLIMIT_NOFILE, &limit);
    _exit(run_korvantile(int(argv.size()), argv.data()));
}

TEST(RunDriver, OutputRootThatCannotBeOpenedEndsAWritingRun)
{
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string in = dir + "/in", out = dir + "/out";
    make_dirs(in);
    ASSERT_TRUE(write_text(in + "/a.tga", "not a texture"));
    std::vector<std::string> args = {"korvantile", "--indir=" + in, "--outdir=" + out, "--quiet"};
    EXPECT_EXIT(run_with_one_descriptor_left(args), ::testing::ExitedWithCode(666 & 0xff),
                "^Fatal error: The output directory can't be opened\\.\nOutput directory: " + out +
                    " \\(Too many open files\\)\n$");
    EXPECT_TRUE(list_directory(out).empty());
    remove_tree(dir);
}
#endif

}  // namespace
