// The batch on several workers reads exactly like the batch on one: over a
// tree with every finding and every kind of failure, KORVANTILE_JOBS = 1, 2
// and 8 give the same standard output (but for the duration), the same
// standard error, the same exit code and the same files, byte for byte, in
// place, mirrored and read-only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <unistd.h>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/listing.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

// Every file below `root` (path relative to it) with its bytes; a
// directory is listed with the bytes "<dir>".
void snapshot(const std::string& root, const std::string& rel,
              std::map<std::string, std::vector<uint8_t>>* files)
{
    std::string here = rel.empty() ? root : root + "/" + rel;
    for (const auto& [name, is_dir] : list_directory(here)) {
        std::string path = rel.empty() ? name : rel + "/" + name;
        if (is_dir) {
            (*files)[path] = {'<', 'd', 'i', 'r', '>'};
            snapshot(root, path, files);
        } else {
            (*files)[path] = read_file(root + "/" + path);
        }
    }
}

struct Outcome {
    int exit_code = 0;
    std::string out;   // duration cut off
    std::string err;
    std::map<std::string, std::vector<uint8_t>> files;   // the whole scratch tree
};

ToolRun run_with_jobs(const char* jobs, const std::vector<std::string>& args)
{
    setenv("KORVANTILE_JOBS", jobs, 1);
    ToolRun r = run_tool(args);
    unsetenv("KORVANTILE_JOBS");
    return r;
}

class Parallel : public TempTree {
protected:
    void put_jpeg(const std::string& rel, const Pixels& p, bool progressive)
    {
        std::string path = place(rel);
        ASSERT_TRUE(make_jpeg(path, p, 90, progressive)) << path;
    }

    // The same tree every time, made in the same order, so the walk lists
    // it in the same order. The big sources come first and the small ones
    // after, so with several workers later items finish before earlier ones.
    void make_tree(bool mirrored)
    {
        remove_tree(dir);
        make_dirs(in);
        put("a/big.tga", tga_bytes(noise_pixels(1500, 900, 1), 32));
        put_jpeg("a/big.jpg", noise_pixels(1100, 700, 2), true);
        for (int i = 0; i < 12; i++) {
            std::string n = std::to_string(i);
            put("b/t" + n + ".tga", tga_bytes(noise_pixels(20 + i, 10 + i, 10 + i), i % 2 ? 24 : 32));
            put_jpeg("b/j" + n + ".jpg", noise_pixels(30 + i, 17, 40 + i), i % 3 == 0);
        }
        put("c/grey.tga", tga_bytes(noise_pixels(33, 9, 3), 8));
        put_jpeg("c/good_progressive.jpg", noise_pixels(64, 32, 4), true);   // bad JPEG only
        put_jpeg("c/good.jpg", noise_pixels(64, 64, 5), false);              // nothing to do
        put("c/good.tga", tga_bytes(noise_pixels(16, 16, 6), 24));
        put("c/thin.tga", tga_bytes(noise_pixels(4097, 3, 7), 24));   // a zero side kept at 1
        put("c/broken.tga", {1, 2, 3, 4, 5});                          // fails to open
        put("c/broken.jpg", {0xFF, 0xD8, 0xFF, 0xD9});
        put("c/sky.png", {0x89, 'P', 'N', 'G'});                       // unsupported
        put("c/sky.bmp", {'B', 'M'});
        put("d/blocked.tga", tga_bytes(noise_pixels(5, 5, 8), 24));
        put("d/blocked.jpg", tga_bytes(noise_pixels(6, 5, 9), 24));
        put("e/orphan.tga", tga_bytes(noise_pixels(7, 5, 11), 24));
        // Two names of one file, side by side in the work list: whichever
        // comes second finds it repaired on one thread, and must on several.
        put("real.tga", tga_bytes(noise_pixels(300, 200, 12), 24));
        ASSERT_EQ(symlink("real.tga", (in + "/link.tga").c_str()), 0);
        if (mirrored) {
            // Unwritable destinations: a directory where a file goes, and a
            // file where a directory goes.
            make_dirs(out + "/d/blocked.tga/inside");
            make_dirs(out + "/d/blocked.jpg");
            ASSERT_TRUE(write_text(out + "/e", "not a directory"));
        }
    }

    Outcome run(const char* jobs, bool mirrored, bool read_only)
    {
        make_tree(mirrored);
        std::vector<std::string> args = {"--indir=" + tool_path(in)};
        if (mirrored)
            args.push_back("--outdir=" + tool_path(out));
        if (read_only)
            args.push_back("--readonly");
        ToolRun r = run_with_jobs(jobs, args);
        Outcome o;
        o.exit_code = r.exit_code;
        o.out = strip_duration(r.out);
        o.err = r.err;
        snapshot(dir, "", &o.files);
        return o;
    }
};

TEST_F(Parallel, EveryJobCountGivesTheSingleThreadedRun)
{
    struct Mode {
        const char* name;
        bool mirrored;
        bool read_only;
    };
    const Mode modes[] = {
        {"in place", false, false},
        {"mirrored", true, false},
        {"read-only in place", false, true},
        {"read-only mirrored", true, true},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        Outcome one = run("1", m.mirrored, m.read_only);
        ASSERT_EQ(one.exit_code, 0) << one.err;
        ASSERT_FALSE(one.out.empty());
        // The tree really has every finding and failure in it.
        EXPECT_NE(one.out.find("... bad JPEG encoding\n"), std::string::npos);
        EXPECT_NE(one.out.find("... 4097x3 -> 2048x1\n"), std::string::npos);
        EXPECT_NE(one.out.find("... unsupported image file format\n"), std::string::npos);
        EXPECT_NE(one.err.find("Failed to open "), std::string::npos);
        if (m.mirrored && !m.read_only) {
            EXPECT_NE(one.err.find("stbi_write_tga failed\n"), std::string::npos);
            EXPECT_NE(one.err.find("stbi_write_jpg failed\n"), std::string::npos);
            EXPECT_NE(one.err.find("Directory creation failed\n"), std::string::npos);
        }
        for (const char* jobs : {"2", "8"}) {
            SCOPED_TRACE(std::string("KORVANTILE_JOBS=") + jobs);
            Outcome many = run(jobs, m.mirrored, m.read_only);
            EXPECT_EQ(many.exit_code, one.exit_code);
            EXPECT_EQ(many.out, one.out);
            EXPECT_EQ(many.err, one.err);
            EXPECT_EQ(many.files.size(), one.files.size());
            EXPECT_TRUE(many.files == one.files) << "the written files differ";
        }
    }
}

}  // namespace
