// The output writer on its own: the bytes of the TGA it writes, the lines it
// prints, the output directory, and what is left behind when a write fails.
#include "jobs/writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <vector>

#include "jobs/worker.h"
#include "platform/platform.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

struct WriterTest : ::testing::Test {
    std::string dir;
    std::vector<uint8_t> pixels;
    RunContext run = {};

    void SetUp() override
    {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
        run.settings.jpeg_quality = 100;
        run.input_root = run.output_root = dir.c_str();
        test_worker_run(&run);
        test_worker()->counters = RunCounters{};
        writer_init();
        platform_open_trees(dir.c_str(), dir.c_str());
    }
    void TearDown() override
    {
        test_worker_run(nullptr);
        remove_tree(dir);
    }

    // A width x height RGBA image whose every byte is distinct enough to
    // show a swapped channel or row.
    Image make_image(int32_t width, int32_t height, int32_t components)
    {
        pixels.resize(size_t(width) * size_t(height) * 4);
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = uint8_t(i * 7 + 3);
        return Image{pixels.data(), width, height, components};
    }

    struct Output {
        std::string out;
        std::string err;
    };

    Output write(Image image, const std::string& path, ImageKind kind)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        write_output_image(test_worker(), image, path.c_str(), kind);
        std::fflush(stdout);
        std::fflush(stderr);
        Output o;
        o.out = ::testing::internal::GetCapturedStdout();
        o.err = ::testing::internal::GetCapturedStderr();
        return o;
    }
};

// The uncompressed true-colour TGA built by hand: bottom row first, B G R (A).
std::vector<uint8_t> expected_tga(const Image& image, int bits)
{
    std::vector<uint8_t> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              uint8_t(image.width), uint8_t(image.width >> 8),
                              uint8_t(image.height), uint8_t(image.height >> 8),
                              uint8_t(bits), uint8_t(bits == 32 ? 8 : 0)};
    for (int32_t y = image.height - 1; y >= 0; y--) {
        for (int32_t x = 0; x < image.width; x++) {
            const uint8_t* p = image.pixels + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
            b.push_back(p[2]);
            b.push_back(p[1]);
            b.push_back(p[0]);
            if (bits == 32)
                b.push_back(p[3]);
        }
    }
    return b;
}

TEST_F(WriterTest, TgaDepthFollowsSourceComponents)
{
    // Grey and grey-with-alpha sources are written as 32-bit colour.
    const struct { int32_t components; int bits; } cases[] = {{3, 24}, {4, 32}, {1, 32}, {2, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.components);
        Image image = make_image(5, 3, c.components);
        std::string path = dir + "/out.tga";
        Output o = write(image, path, ImageKind::Tga);
        EXPECT_EQ(o.out, "    Saved to " + path + "\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(read_file(path), expected_tga(image, c.bits));
    }
    EXPECT_EQ(test_worker()->counters.processing_errors, 0);
}

TEST_F(WriterTest, TwentyFourBitTgaBeyondSixteenMebibytesIsWrittenWhole)
{
    // 16 MiB of RGB holds 5,592,405 pixels; this one needs more (stb's
    // writer packs it into a scratch block that must grow).
    Image small = make_image(3, 3, 3);
    std::vector<uint8_t> small_expected = expected_tga(small, 24);
    write(small, dir + "/small.tga", ImageKind::Tga);
    EXPECT_EQ(read_file(dir + "/small.tga"), small_expected);

    Image big = make_image(2400, 2400, 3);
    write(big, dir + "/big.tga", ImageKind::Tga);
    EXPECT_EQ(read_file(dir + "/big.tga"), expected_tga(big, 24));
    EXPECT_EQ(test_worker()->counters.processing_errors, 0);
}

// The quantisation tables of a JPEG by table index, each in the file's
// zig-zag order; read by hand, up to the first scan.
std::vector<std::vector<int>> quant_tables(const std::vector<uint8_t>& b)
{
    std::vector<std::vector<int>> tables(4);
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF && b[i + 1] != 0xDA) {
        size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        if (b[i + 1] == 0xDB) {
            for (size_t p = i + 4; p + 65 <= i + 2 + length && p + 65 <= b.size(); p += 65)
                tables[b[p] & 3].assign(b.begin() + ptrdiff_t(p) + 1, b.begin() + ptrdiff_t(p) + 65);
        }
        i += 2 + length;
    }
    return tables;
}

// The example tables of the JPEG standard (its Annex K), row by row; the
// usual quality scale gives them at 50 and all ones at 100.
const int kLuminance[64] = {
    16, 11, 10, 16, 24, 40, 51, 61,      12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56,      14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77,    24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101,  72, 92, 95, 98, 112, 100, 103, 99,
};
const int kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99,  47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,  99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,  99, 99, 99, 99, 99, 99, 99, 99,
};
// Row-by-row position of each zig-zag entry.
const int kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

std::vector<int> zigzag(const int (&table)[64])
{
    std::vector<int> z(64);
    for (int k = 0; k < 64; k++)
        z[size_t(k)] = table[kZigZag[k]];
    return z;
}

TEST_F(WriterTest, JpegIsBaselineAtTheConfiguredQuality)
{
    Image image = make_image(16, 8, 3);
    std::string path = dir + "/out.jpg";
    Output o = write(image, path, ImageKind::Jpeg);
    EXPECT_EQ(o.out, "    Saved to " + path + "\n");
    std::vector<uint8_t> bytes = read_file(path);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
    JpegFrame frame = read_jpeg_frame(bytes);
    EXPECT_EQ(frame.marker, 0xC0);  // baseline
    EXPECT_EQ(frame.precision, 8);
    EXPECT_EQ(frame.width, 16);
    EXPECT_EQ(frame.height, 8);
    EXPECT_EQ(frame.component_ids.size(), 3u);
    EXPECT_EQ(frame.scans, 1);
    std::vector<std::vector<int>> tables = quant_tables(bytes);
    EXPECT_EQ(tables[0], std::vector<int>(64, 1));
    EXPECT_EQ(tables[1], std::vector<int>(64, 1));

    run.settings.jpeg_quality = 50;
    write(image, path, ImageKind::Jpeg);
    std::vector<uint8_t> at50 = read_file(path);
    EXPECT_EQ(read_jpeg_frame(at50).marker, 0xC0);
    tables = quant_tables(at50);
    EXPECT_EQ(tables[0], zigzag(kLuminance));
    EXPECT_EQ(tables[1], zigzag(kChrominance));
    // A lower quality gives a smaller file of the same image.
    EXPECT_LT(at50.size(), bytes.size());
}

TEST_F(WriterTest, ReadOnlyWritesAndPrintsNothing)
{
    run.settings.read_only = true;
    run.settings.output_differs = true;
    Output o = write(make_image(4, 4, 4), dir + "/sub/out.tga", ImageKind::Tga);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(file_exists(dir + "/sub"));
    EXPECT_EQ(test_worker()->counters.processing_errors, 0);
}

TEST_F(WriterTest, SeparateTreeCreatesMissingDirectories)
{
    run.settings.output_differs = true;
    std::string path = dir + "/a/b/c/out.jpg";
    Output o = write(make_image(4, 4, 3), path, ImageKind::Jpeg);
    EXPECT_EQ(o.out, "    Saved to " + path + "\n");
    EXPECT_TRUE(file_exists(path));
}

TEST_F(WriterTest, FailuresAreReportedCountedAndLeaveTheOldFile)
{
    ASSERT_TRUE(write_text(dir + "/plain", "not a directory"));
    ASSERT_TRUE(write_text(dir + "/old.tga", "old contents"));
    make_dirs(dir + "/taken.jpg");
    std::string too_long = dir;
    while (too_long.size() <= 5000)
        too_long += "/abcdefgh";
    too_long += "/out.tga";

    const struct {
        const char* name;
        std::string path;
        bool output_differs;
        int32_t width;
        ImageKind kind;
        const char* line;
    } cases[] = {
        {"parent is a file", dir + "/plain/out.tga", true, 4, ImageKind::Tga,
         "Directory creation failed\n"},
        {"path too long for a separate tree", too_long, true, 4, ImageKind::Tga,
         "Directory creation failed\n"},
        {"path too long in place", too_long, false, 4, ImageKind::Tga, "stbi_write_tga failed\n"},
        {"destination is a directory", dir + "/taken.jpg", false, 4, ImageKind::Jpeg,
         "stbi_write_jpg failed\n"},
        {"image without pixels (TGA)", dir + "/old.tga", false, 0, ImageKind::Tga,
         "stbi_write_tga failed\n"},
        {"image without pixels (JPEG)", dir + "/old.tga", false, 0, ImageKind::Jpeg,
         "stbi_write_jpg failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_worker()->counters = RunCounters{};
        run.settings.output_differs = c.output_differs;
        Image image = make_image(4, 4, 3);
        image.width = c.width;
        Output o = write(image, c.path, c.kind);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.line);
        EXPECT_EQ(test_worker()->counters.processing_errors, 1);
    }
    EXPECT_EQ(read_file(dir + "/old.tga"), std::vector<uint8_t>({'o', 'l', 'd', ' ', 'c', 'o', 'n',
                                                                 't', 'e', 'n', 't', 's'}));
    EXPECT_TRUE(file_exists(dir + "/taken.jpg"));
#ifndef _WIN32
    // Nothing but what the test made is left in the directory.
    CommandResult ls = run_command({"ls", "-A", dir});
    EXPECT_EQ(ls.out, "old.tga\nplain\ntaken.jpg\n");
#endif
}

#ifndef _WIN32
// POSIX modes and links; the Windows side is in platform_win32_test.cpp.
TEST_F(WriterTest, ReplacedFileKeepsModeAndLink)
{
    std::string real = dir + "/real.tga", link = dir + "/link.tga";
    ASSERT_TRUE(write_text(real, "old"));
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.tga", link.c_str()), 0);

    Image image = make_image(2, 2, 4);
    Output o = write(image, link, ImageKind::Tga);
    EXPECT_EQ(o.out, "    Saved to " + link + "\n");

    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(real), expected_tga(image, 32));
}
#endif

TEST_F(WriterTest, LongestFileNameIsReplaced)
{
    // The temporary file beside it must not need a longer name than it has.
#ifdef _WIN32
    // Here the whole path is limited, to MAX_PATH with its NUL.
    size_t name_length = size_t(PLATFORM_PATH_MAX) - 2 - dir.size() - 4;
#else
    size_t name_length = 251;
#endif
    std::string path = dir + "/" + std::string(name_length, 'n') + ".tga";
    ASSERT_TRUE(write_text(path, "old"));
    Image image = make_image(2, 2, 3);
    Output o = write(image, path, ImageKind::Tga);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(read_file(path), expected_tga(image, 24));
}

#ifndef _WIN32
// A file size limit and fork are POSIX hooks.
TEST_F(WriterTest, FullDiskLeavesTheOriginal)
{
    // In a child: a file size limit below the new file's size stands in for
    // a full disk; with SIGXFSZ ignored the write reports EFBIG.
    std::string path = dir + "/in.tga";
    std::vector<uint8_t> original(1000, 0x5A);
    ASSERT_TRUE(write_file(path, original));
    std::string report = dir + "/report.txt";
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        FILE* r = std::fopen(report.c_str(), "w");
        struct rlimit limit = {4096, 4096};
        if (!r || setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        write_output_image(test_worker(), make_image(64, 64, 4), path.c_str(), ImageKind::Tga);
        std::fflush(stdout);
        std::fflush(stderr);
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        std::fprintf(r, "%d|%s|%s", test_worker()->counters.processing_errors, out.c_str(), err.c_str());
        std::fclose(r);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::vector<uint8_t> text = read_file(report);
    EXPECT_EQ(std::string(text.begin(), text.end()), "1||stbi_write_tga failed\n");
    EXPECT_EQ(read_file(path), original);
    CommandResult ls = run_command({"ls", "-A", dir});
    EXPECT_EQ(ls.out, "in.tga\nreport.txt\n");
}
#endif

}  // namespace
