// The output caps as options: --max-side and --max-pixels change the
// target sizes, the echo names them only when they differ from the
// defaults, the report carries them, the written file has the size the
// line says, and a value that is no power of two in range is refused
// before anything is read or written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

class Caps : public TempTree {};

TEST_F(Caps, TheCapsShapeTheTargetsTheEchoAndTheFiles)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int w, h, tw, th;
        const char* echo;   // the lines after the specified echo
        int side;
        long pixels;
    };
    const Case cases[] = {
        {"defaults", {}, 2100, 10, 2048, 8, "", 2048, 2097152},
        {"defaults spelled out", {"--max-side=2048", "--max-pixels=2097152"}, 2100, 10, 2048, 8, "",
         2048, 2097152},
        {"a larger side", {"--max-side=4096"}, 2100, 10, 4096, 16, "Maximum side    : 4096\n", 4096,
         2097152},
        {"a smaller side", {"--max-side", "128"}, 300, 100, 128, 32, "Maximum side    : 128\n", 128,
         2097152},
        {"fewer pixels", {"--max-pixels=1024"}, 40, 40, 32, 32, "Maximum pixels  : 1024\n", 2048, 1024},
        // 64 x 32, both halved to 16 x 8, then the longer side to 8 x 8.
        {"both", {"--max-pixels=64", "--max-side=16"}, 40, 20, 8, 8,
         "Maximum side    : 16\nMaximum pixels  : 64\n", 16, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(in);
        remove_tree(out);
        make_dirs(in);
        Pixels image = noise_pixels(c.w, c.h, uint32_t(c.w * 7 + c.h));
        std::string path = put("t.tga", tga_bytes(image, 32));
        std::vector<std::string> args = {"--indir=" + in, "--outdir=" + out, "--report=" + dir + "/r.json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolRun r = run_tool(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string echo = echo_text(tool_path(in), tool_path(out)) + c.echo;
        std::string written = tool_join(tool_path(out), "t.tga");
        EXPECT_EQ(findings_of(r.out, echo),
                  resize_line(tool_path(path), c.w, c.h, c.tw, c.th) + saved_line(written));
        TgaFile f = parse_tga(read_file(out + "/t.tga"));
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.pixels.width, c.tw);
        EXPECT_EQ(f.pixels.height, c.th);
        std::vector<uint8_t> report = read_file(dir + "/r.json");
        std::string text(report.begin(), report.end());
        EXPECT_NE(text.find("\"max_side\": " + std::to_string(c.side) + ","), std::string::npos) << text;
        EXPECT_NE(text.find("\"max_pixels\": " + std::to_string(c.pixels)), std::string::npos) << text;
    }
}

TEST_F(Caps, ValuesThatAreNoPowerOfTwoInRangeAreRefused)
{
    put("t.tga", tga_bytes(noise_pixels(30, 20, 1), 24));
    const std::vector<std::string> refused[] = {
        {"--max-side=3000", "--max-side", "3000", "a power of two from 1 to 16384"},
        {"--max-side=32768", "--max-side", "32768", "a power of two from 1 to 16384"},
        {"--max-pixels=0", "--max-pixels", "0", "a power of two from 1 to 268435456"},
        {"--max-pixels=2000000", "--max-pixels", "2000000", "a power of two from 1 to 268435456"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c[0]);
        ToolRun r = run_tool({"--indir=" + in, "--outdir=" + out, c[0]});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Invalid value for " + c[1] + ": '" + c[2] + "' (accepted: " + c[3] + ")\n");
        EXPECT_FALSE(file_exists(out));
    }
}

}  // namespace
