// Writes never leave the trees: a link in the way of a write is followed
// only into the tree being written, a directory swapped for a link while
// the run goes on is neither read through nor written through, a file
// swapped for a FIFO cannot hang the run, and a source that changes while
// it is processed is kept. The outside files are checked byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class Escapes : public TempTree {
protected:
    void SetUp() override
    {
        TempTree::SetUp();
        elsewhere = dir + "/elsewhere";
        make_dirs(elsewhere);
        victim_bytes = tga_bytes(noise_pixels(30, 20, 7), 24);
        ASSERT_TRUE(write_file(elsewhere + "/victim.tga", victim_bytes));
    }
    std::vector<uint8_t> bad_texture(uint32_t seed) { return tga_bytes(noise_pixels(30, 20, seed), 24); }
    void expect_outside_untouched()
    {
        EXPECT_EQ(read_file(elsewhere + "/victim.tga"), victim_bytes);
        EXPECT_EQ(run_command({"ls", "-A", elsewhere}).out, "victim.tga\n");
    }
    std::string elsewhere;
    std::vector<uint8_t> victim_bytes;
};

std::string summary_of(const std::string& out)
{
    std::string s = strip_duration(out);
    size_t at = s.rfind("\nBad JPEG");
    return at == std::string::npos ? "<no summary>\n" + out : s.substr(at);
}

// Temporary files of the tool anywhere below `dir`.
std::string temporaries(const std::string& dir)
{
    return run_command({"find", dir, "-name", ".korvantile-????????"}).out;
}

// Links made by the host: the Windows build sees a link to a directory as a
// reparse point and a link to a file as a file whose final name lies
// elsewhere, and names where it leads by that final name. A dangling link
// to a file is no file to it: the new file replaces the link itself, which
// writes nothing outside either.
TEST_F(Escapes, LinksOutOfTheTreeAreNotWrittenThrough)
{
    struct Case {
        const char* name;
        bool in_place;
        const char* link;        // below the written tree
        std::string target;      // the link's text
        const char* line;        // the refusal's start
        const char* leads_to;    // below dir, where the link leads; "" when nowhere
    };
    const char* to_file = "Not written, the link points out of the tree: ";
    const char* to_dir = "Not written, a directory on the way is a link: ";
    const Case cases[] = {
        {"in place, a link to a file outside", true, "l.tga", "../elsewhere/victim.tga", to_file,
         "elsewhere/victim.tga"},
        {"mirrored, a link to a file outside", false, "l.tga", "../elsewhere/victim.tga", to_file,
         "elsewhere/victim.tga"},
        {"mirrored, an absolute link", false, "l.tga", dir + "/elsewhere/victim.tga", to_file,
         "elsewhere/victim.tga"},
        {"mirrored, a dangling link", false, "l.tga", "../elsewhere/new.tga", to_file, ""},
        {"mirrored, a directory link", false, "sub", "../elsewhere", to_dir, "elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(in);
        remove_tree(out);
        make_dirs(in + "/sub");
        std::string root = c.in_place ? in : out;
        make_dirs(root);
        bool dir_case = std::string(c.link) == "sub";
        std::string source = in + (dir_case ? "/sub/victim.tga" : "/l.tga");
        if (!c.in_place || dir_case) {
            ASSERT_TRUE(write_file(source, bad_texture(1)));
        }
        ASSERT_EQ(symlink(c.target.c_str(), (root + "/" + c.link).c_str()), 0);

        std::vector<std::string> args = {"--indir=" + tool_path(in)};
        if (!c.in_place)
            args.push_back("--outdir=" + tool_path(out));
        ToolRun r = run_tool(args, dir);
        EXPECT_EQ(r.exit_code, 0);
        bool refused = !tool_is_windows() || *c.leads_to;
        std::string where = tool_is_windows() ? tool_path(dir + "/" + c.leads_to) : c.target;
        EXPECT_EQ(r.err, refused ? c.line + tool_path(root + "/" + c.link) + " -> " + where + "\n"
                                 : "");
        EXPECT_EQ(summary_of(r.out), summary_text(0, 1, 0, refused ? 1 : 0));
        expect_outside_untouched();
        EXPECT_EQ(temporaries(dir), "");
    }
}

TEST_F(Escapes, LinkInsideTheOutputTreeIsWrittenThrough)
{
    make_dirs(out + "/real");
    ASSERT_TRUE(write_file(out + "/real/a.tga", victim_bytes));
    ASSERT_TRUE(write_file(in + "/a.tga", bad_texture(2)));
    ASSERT_EQ(symlink("real/a.tga", (out + "/a.tga").c_str()), 0);
    ToolRun r = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(out)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parse_tga(read_file(out + "/real/a.tga")).pixels.width, 32);
    EXPECT_EQ(summary_of(r.out), summary_text(0, 1, 0, 0));
}

// A directory of queued files swapped for a link to elsewhere, at the two
// moments it matters: after the walk (nothing is read through the link)
// and while the file's replacement is in flight (the write stays in the
// directory that was walked).
TEST_F(Escapes, DirectorySwappedForALinkRedirectsNothing)
{
    if (tool_is_windows())
        GTEST_SKIP() << "the pause hook is POSIX only";
    struct Case { const char* point; int resized; int errors; };
    for (const Case& c : {Case{"walked", 0, 1}, Case{"rename", 1, 0}}) {
        SCOPED_TRACE(c.point);
        remove_tree(in);
        make_dirs(in + "/sub");
        std::vector<uint8_t> mine = bad_texture(3);
        ASSERT_TRUE(write_file(in + "/sub/victim.tga", mine));
        PausedRun run;
        ASSERT_TRUE(start_paused(&run, {"--indir=" + in}, c.point));
        ASSERT_EQ(rename((in + "/sub").c_str(), (dir + "/walked").c_str()), 0);
        ASSERT_EQ(symlink("../elsewhere", (in + "/sub").c_str()), 0);
        resume_paused(&run);
        ToolRun r = finish_paused(&run);
        EXPECT_EQ(r.exit_code, 0);
        expect_outside_untouched();
        EXPECT_EQ(summary_of(r.out), summary_text(0, c.resized, 0, c.errors));
        if (c.errors) {
            EXPECT_EQ(r.err, "Failed to open " + in + "/sub/victim.tga\n"
                             "Not written, a directory on the way is a link: " + in +
                                 "/sub -> ../elsewhere\n");
            EXPECT_EQ(read_file(dir + "/walked/victim.tga"), mine);
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(parse_tga(read_file(dir + "/walked/victim.tga")).pixels.width, 32);
        }
        EXPECT_EQ(temporaries(dir), "");
        remove_tree(dir + "/walked");
    }
}

TEST_F(Escapes, FileSwappedForAFifoDoesNotHang)
{
    if (tool_is_windows())
        GTEST_SKIP() << "the pause hook is POSIX only";
    ASSERT_TRUE(write_file(in + "/a.tga", bad_texture(4)));
    PausedRun run;
    ASSERT_TRUE(start_paused(&run, {"--indir=" + in}, "walked"));
    ASSERT_EQ(unlink((in + "/a.tga").c_str()), 0);
    ASSERT_EQ(mkfifo((in + "/a.tga").c_str(), 0600), 0);
    resume_paused(&run);
    ToolRun r = finish_paused(&run);   // a hang is killed after 30 s and fails here
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Failed to open " + in + "/a.tga\n");
    EXPECT_EQ(summary_of(r.out), summary_text(0, 0, 0, 1));
}

TEST_F(Escapes, SourceChangedWhileProcessedIsKept)
{
    if (tool_is_windows())
        GTEST_SKIP() << "the pause hook is POSIX only";
    std::vector<uint8_t> newer = tga_bytes(noise_pixels(16, 16, 5), 24);
    struct Case { const char* name; bool removed; };
    for (const Case& c : {Case{"rewritten", false}, Case{"removed", true}}) {
        SCOPED_TRACE(c.name);
        std::string path = in + "/a.tga";
        ASSERT_TRUE(write_file(path, bad_texture(6)));
        PausedRun run;
        ASSERT_TRUE(start_paused(&run, {"--indir=" + in}, "rename"));
        if (c.removed)
            ASSERT_EQ(unlink(path.c_str()), 0);
        else
            ASSERT_TRUE(write_file(path, newer));
        resume_paused(&run);
        ToolRun r = finish_paused(&run);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "Not written, the file changed while it was processed: " + path + "\n");
        EXPECT_EQ(summary_of(r.out), summary_text(0, 1, 0, 1));
        if (c.removed)
            EXPECT_FALSE(file_exists(path));   // not brought back
        else
            EXPECT_EQ(read_file(path), newer);
        EXPECT_EQ(temporaries(dir), "");
    }
}

// An edit made after the last check, while the new file is renamed into
// place: the rename exchanges the two files, the one exchanged out is
// found changed and moved back, and nothing of the edit is lost.
TEST_F(Escapes, AnEditDuringTheRenameIsKept)
{
    if (tool_is_windows())
        GTEST_SKIP() << "the pause hook is POSIX only";
    std::vector<uint8_t> newer = tga_bytes(noise_pixels(16, 16, 8), 24);
    struct Case { const char* name; };
    for (const Case& c : {Case{"rewritten"}, Case{"replaced"}, Case{"removed"}}) {
        SCOPED_TRACE(c.name);
        std::string path = in + "/a.tga";
        ASSERT_TRUE(write_file(path, bad_texture(9)));
        PausedRun run;
        ASSERT_TRUE(start_paused(&run, {"--indir=" + in}, "renaming"));
        std::string name = c.name;
        if (name == "rewritten") {
            ASSERT_TRUE(write_file(path, newer));
        } else if (name == "replaced") {
            ASSERT_TRUE(write_file(dir + "/saved.tga", newer));
            ASSERT_EQ(rename((dir + "/saved.tga").c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
        resume_paused(&run);
        ToolRun r = finish_paused(&run);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "Not written, the file changed while it was processed: " + path + "\n");
        EXPECT_EQ(summary_of(r.out), summary_text(0, 1, 0, 1));
        if (name == "removed")
            EXPECT_FALSE(file_exists(path));
        else
            EXPECT_EQ(read_file(path), newer);
        EXPECT_EQ(temporaries(dir), "");
        unlink(path.c_str());
    }
}

// A rename that fails (a directory put in the file's place at the last
// moment) says so, names the file and the system's reason, and counts one
// error.
TEST_F(Escapes, AFailedRenameSaysWhy)
{
    if (tool_is_windows())
        GTEST_SKIP() << "the pause hook is POSIX only";
    ASSERT_TRUE(write_file(in + "/a.tga", bad_texture(10)));
    PausedRun run;
    ASSERT_TRUE(start_paused(&run, {"--indir=" + in, "--outdir=" + out}, "renaming"));
    make_dirs(out + "/a.tga/inside");
    resume_paused(&run);
    ToolRun r = finish_paused(&run);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Not written, the rename failed: " + out + "/a.tga (Is a directory)\n");
    EXPECT_EQ(summary_of(r.out), summary_text(0, 1, 0, 1));
    EXPECT_TRUE(file_exists(out + "/a.tga/inside"));
    EXPECT_EQ(temporaries(dir), "");
}

TEST_F(Escapes, PathAtTheLengthLimitIsRepairedInPlace)
{
    if (tool_is_windows())
        GTEST_SKIP() << "the Windows build's limit is MAX_PATH";
    // 4,095 bytes, the longest a POSIX path can be: the temporary name is
    // opened beside the file, so its own length no longer counts.
    std::string path = in;
    while (path.size() + 1 + 200 + 6 < 4095)
        path += "/" + std::string(200, 'd');
    path += "/" + std::string(4095 - path.size() - 1 - 4, 'n') + ".tga";
    ASSERT_EQ(path.size(), 4095u);
    make_dirs(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(write_file(path, bad_texture(8)));
    ToolRun r = run_tool({"--indir=" + in});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(summary_of(r.out), summary_text(0, 1, 0, 0));
    EXPECT_EQ(parse_tga(read_file(path)).pixels.width, 32);
}

}  // namespace
