#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "resample/kernels.h"

static Settings parse(std::vector<std::string> args, int* unknown = nullptr)
{
    std::vector<char*> argv;
    static std::vector<std::string> keep;  // values point into the arguments
    keep = args;
    keep.insert(keep.begin(), "korvantile");
    for (std::string& a : keep)
        argv.push_back(a.data());
    Settings s;
    int first_unknown = parse_options(&s, int(argv.size()), argv.data(), 1);
    if (unknown)
        *unknown = first_unknown;
    return s;
}

TEST(Options, Defaults)
{
    Settings s = parse({});
    EXPECT_EQ(s.input_dir, nullptr);
    EXPECT_EQ(s.output_dir, nullptr);
    EXPECT_EQ(s.jpeg_quality, 100);
    EXPECT_EQ(s.round_mode, RoundMode::Up);
    EXPECT_EQ(s.filter.kernel, &lanczos4);
    EXPECT_EQ(s.filter.radius, 4.0f);
    EXPECT_STREQ(s.filter_name, "Lanczos4");
    EXPECT_FALSE(s.read_only);
}

TEST(Options, Table)
{
    struct Case {
        std::vector<std::string> args;
        const char* input;
        const char* output;
        int quality;
        RoundMode mode;
        float (*kernel)(float);
        float radius;
        const char* name;
        bool read_only;
    };
    const Case cases[] = {
        {{"--indir="}, "", nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--InDir=a", "--indir=b"}, "b", nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--outdir="}, nullptr, "", 100, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--jpeg=0"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--jpeg=50", "--jpeg=101"}, nullptr, nullptr, 50, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--jpeg=50", "--jpeg=abc"}, nullptr, nullptr, 50, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--jpeg=7x"}, nullptr, nullptr, 7, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--JPEG= \t-0001"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--jpeg=\n+1"}, nullptr, nullptr, 1, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--jpeg=4294967297"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--roundmode=NEAREST"}, nullptr, nullptr, 100, RoundMode::Nearest, lanczos4, 4, "Lanczos4", false},
        {{"--roundmode=down"}, nullptr, nullptr, 100, RoundMode::Down, lanczos4, 4, "Lanczos4", false},
        {{"--roundmode=down", "--roundmode=sideways"}, nullptr, nullptr, 100, RoundMode::Invalid, lanczos4, 4, "Lanczos4", false},
        {{"--roundmode=invalid"}, nullptr, nullptr, 100, RoundMode::Invalid, lanczos4, 4, "Lanczos4", false},
        {{"--roundmode="}, nullptr, nullptr, 100, RoundMode::Invalid, lanczos4, 4, "Lanczos4", false},
        {{"--filter=lanczos3"}, nullptr, nullptr, 100, RoundMode::Up, lanczos3, 3, "Lanczos 3", false},
        {{"--filter=Lanczos4"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos 4", false},
        {{"--FILTER=BLACKMANHARRIS4"}, nullptr, nullptr, 100, RoundMode::Up, blackman_harris4, 4, "Blackman-Harris 4", false},
        {{"--filter=BlackmanHarris3", "--filter=bicubic"}, nullptr, nullptr, 100, RoundMode::Up, blackman_harris3, 3, "Blackman-Harris 3", false},
        {{"--filter=Lanczos"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--readonly"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", true},
        {{"--READONLY"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        int unknown = -1;
        Settings s = parse(c.args, &unknown);
        EXPECT_EQ(unknown, 0);
        if (c.input)
            EXPECT_STREQ(s.input_dir, c.input);
        else
            EXPECT_EQ(s.input_dir, nullptr);
        if (c.output)
            EXPECT_STREQ(s.output_dir, c.output);
        else
            EXPECT_EQ(s.output_dir, nullptr);
        EXPECT_EQ(s.jpeg_quality, c.quality);
        EXPECT_EQ(s.round_mode, c.mode);
        EXPECT_EQ(s.filter.kernel, c.kernel);
        EXPECT_EQ(s.filter.radius, c.radius);
        EXPECT_STREQ(s.filter_name, c.name);
        EXPECT_EQ(s.read_only, c.read_only);
    }
}

// An argument that is no option stops the parse and is handed back, also
// when it is only one byte away from one; bad values of known options are
// not unknown arguments.
TEST(Options, UnknownArgumentsAreHandedBack)
{
    struct Case { std::vector<std::string> args; int unknown; };
    const Case cases[] = {
        {{"--indirect=foo"}, 1},  // the eighth byte differs from --indir=
        {{"--readonlyX"}, 1},     // --readonly is a whole match
        {{"--readonly="}, 1},
        {{"--indir=a", "--help"}, 2},  // --help and --version count only first
        {{"--indir=a", "--VERSION", "--readonly"}, 2},
        {{"--readonly", "-h", "--indirect=foo"}, 2},
        {{"--jpeg=abc", "--filter=bicubic", "--roundmode=sideways", "x"}, 4},
        {{""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        int unknown = -1;
        parse(c.args, &unknown);
        EXPECT_EQ(unknown, c.unknown);
    }
}

TEST(Options, GeometryFromTheEnvironmentSetting)
{
    struct Case {
        const char* value;
        ResizeGeometry geometry;
    };
    const Case cases[] = {
        {nullptr, ResizeGeometry::Centred},  {"", ResizeGeometry::Centred},
        {"classic", ResizeGeometry::Classic}, {"CLASSIC", ResizeGeometry::Classic},
        {"classical", ResizeGeometry::Centred}, {"centred", ResizeGeometry::Centred},
    };
    for (const Case& c : cases)
        EXPECT_EQ(geometry_named(c.value), c.geometry) << (c.value ? c.value : "(unset)");
    // The options alone always give the default geometry.
    EXPECT_EQ(parse({"--filter=BlackmanHarris3"}).filter.geometry, ResizeGeometry::Centred);
}

TEST(Options, MaxSideFromTheEnvironmentSetting)
{
    struct Case {
        const char* value;
        int32_t max_side;
    };
    const Case cases[] = {
        {nullptr, IMAGE_MAX_SIDE}, {"", IMAGE_MAX_SIDE},      {"20000", 20000},
        {"100", 100},              {"0", IMAGE_MAX_SIDE},     {"-5", IMAGE_MAX_SIDE},
        {"16k", IMAGE_MAX_SIDE},   {" 20000", IMAGE_MAX_SIDE}, {"65536", 65535},
        {"99999999999999999999", 65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(max_side_named(c.value), c.max_side) << (c.value ? c.value : "(unset)");
}
