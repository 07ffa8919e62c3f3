// --verbose (-v): under each failure line, indented, the reason the report
// carries for that file, so the console tells a cut file from a PNG named
// .jpg, and a full disk from a refused flush. Without it the lines are as
// they always were.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class Verbose : public TempTree {};

TEST_F(Verbose, EachLoadFailureIsFollowedByItsReason)
{
    std::vector<uint8_t> cut = tga_bytes(noise_pixels(30, 20, 1), 24);
    cut.resize(cut.size() / 2);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    // A side above the 16384 the sources may have.
    std::vector<uint8_t> big = tga_rle_grey(20000, 2, 5);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"cut.tga", cut, "cut short"},
        {"drawn.jpg", png, "not a TGA or JPEG"},
        {"wide.tga", big, "too large for the decoder"},
    };
    for (const Case& c : cases)
        put(c.name, c.bytes);
    for (const char* flag : {"", "--verbose", "-v"}) {
        SCOPED_TRACE(flag);
        std::vector<std::string> args = {"--indir=" + in, "--readonly", "--report=" + dir + "/r.json"};
        if (*flag)
            args.push_back(flag);
        ToolRun r = run_tool(args);
        EXPECT_EQ(r.exit_code, 0);
        std::string report;
        for (uint8_t b : read_file(dir + "/r.json"))
            report.push_back(char(b));
        for (const Case& c : cases) {
            std::string line = "Failed to open " + tool_path(in + "/" + c.name) + "\n";
            std::string reason = std::string("    ") + c.reason + "\n";
            EXPECT_NE(r.err.find(*flag ? line + reason : line), std::string::npos) << r.err;
            // The reason is the report's own.
            EXPECT_NE(report.find(std::string("\"error\": \"") + c.reason + "\""), std::string::npos)
                << report;
        }
        size_t lines = std::count(r.err.begin(), r.err.end(), '\n');
        EXPECT_EQ(lines, (*flag ? 2 : 1) * std::size(cases)) << r.err;
    }
}

#ifndef _WIN32
// A write that fails keeps the specified line; the reason follows it:
// a full disk (a 64 KiB file system of the test's own mount namespace,
// where the system allows one), a file-size limit, a flush and a mode
// change the system refuses (strace injects the errors).
TEST_F(Verbose, AWriteFailureSaysWhyUnderTheWritersLine)
{
    if (runs_under_a_runner())
        GTEST_SKIP() << "the faults are injected on the host";
    std::vector<std::string> strace = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o",
                                       "/dev/null", "-e", "trace=fsync,fchmod", "-e"};
    bool traced = run_command({"strace", "-V"}).exit_code == 0;
    bool mountable = run_command({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"",
                                  dir}).exit_code == 0;
    struct Case {
        const char* what;
        std::vector<std::string> prefix;
        bool possible;
        const char* reason;
    };
    std::vector<std::string> fsync_eio = strace, fchmod_eperm = strace;
    fsync_eio.push_back("inject=fsync:error=EIO");
    fchmod_eperm.push_back("inject=fchmod:error=EPERM");
    const Case cases[] = {
        {"full disk",
         {"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\" && exec \"$@\"", out},
         mountable, "No space left on device"},
        {"size limit", {"bash", "-c", "ulimit -f 64 && exec \"$@\"", "limited"}, true, "File too large"},
        {"flush", fsync_eio, traced, "Input/output error"},
        {"mode", fchmod_eperm, traced, "Operation not permitted"},
    };
    // 300 x 200 becomes 512 x 256: 393,234 bytes of TGA, well past 64 KiB.
    put("big.tga", tga_bytes(noise_pixels(300, 200, 4), 24));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.possible) {
            std::printf("skipped: %s (not possible here)\n", c.what);
            continue;
        }
        for (bool verbose : {false, true}) {
            remove_tree(out);
            make_dirs(out);
            std::vector<std::string> argv = c.prefix;
            argv.insert(argv.end(), {tool_exe(), "--indir=" + in, "--outdir=" + out, "-q"});
            if (verbose)
                argv.push_back("-v");
            CommandResult r = run_command(argv);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            std::string expected = "stbi_write_tga failed\n";
            if (verbose)
                expected += std::string("    not written: ") + c.reason + "\n";
            EXPECT_EQ(r.err, expected);
            EXPECT_NE(r.out.find("Processing errors:   1\n"), std::string::npos) << r.out;
            EXPECT_FALSE(file_exists(out + "/big.tga"));
        }
    }
}
#endif

}  // namespace
