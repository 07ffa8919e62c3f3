/*
 * Checks how command-line arguments become Settings, and how bad ones are reported. Most tests are
 * tables of argument lists that go through the parse helper, which runs parse_options on a fresh
 * Settings and hands back the settings, the index of a refused argument, or the whole OptionError.
 * Strings in the result can point into storage that the helper reuses, so a result has to be
 * examined before the next call. The last tests leave the parser aside: they cover the two
 * functions that read environment values, and the usage text's way through the console hooks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/options.h"
#include "memory/console.h"
#include "resample/kernels.h"

// Runs one argument list as if it came from the command line. `unknown` receives 0 when all was
// accepted, otherwise the index of the refused argument, whether it was unknown or had a bad or
// missing value. A caller that starts it at -1 and finds 0 therefore knows that the whole list was
// taken.
static Settings parse(std::vector<std::string> args, int* unknown = nullptr,
                      OptionError* error = nullptr)
{
    std::vector<char*> argv;
    // Static, so that the strings outlive the call: the returned Settings may hold pointers such
    // as input_dir into them. The next call overwrites them, so path strings from an earlier
    // result must not be read after it.
    static std::vector<std::string> keep;  // values point into the arguments
    keep = args;
    // The program name takes index 0 and parsing starts at 1, so the first real argument has index
    // 1 in every table, and 0 is free to mean that nothing was refused.
    keep.insert(keep.begin(), "korvantile");
    // The pointers are taken only once `keep` has its final size: the insert above moves the
    // strings, and a short string can hold its bytes within the object itself. No null pointer
    // closes the array, so the parser has only the count to tell it where to stop.
    for (std::string& a : keep)
        argv.push_back(a.data());
    Settings s;
    OptionError e = parse_options(&s, int(argv.size()), argv.data(), 1);
    if (unknown)
        *unknown = e.problem == OptionProblem::None ? 0 : e.index;
    if (error)
        *error = e;
    return s;
}

TEST(Options, Defaults)
{
    Settings s = parse({});
    EXPECT_EQ(s.input_dir, nullptr);
    EXPECT_EQ(s.output_dir, nullptr);
    EXPECT_EQ(s.jpeg_quality, 100);
    EXPECT_EQ(s.round_mode, RoundMode::Up);
    // The default filter is Lanczos4 under the name "Lanczos4" without a space. The same kernel
    // chosen by --filter is called "Lanczos 4", so the name tells a default from a choice.
    EXPECT_EQ(s.filter.kernel, &lanczos4);
    EXPECT_EQ(s.filter.radius, 4.0f);
    EXPECT_STREQ(s.filter_name, "Lanczos4");
    EXPECT_FALSE(s.read_only);
}

// Each row lists the complete expected outcome, so a row for one option also proves that it leaves
// the others at their defaults.
TEST(Options, Table)
{
    struct Case {
        std::vector<std::string> args;
        // Null here means that the setting must stay null, not that it goes unchecked.
        const char* input;
        const char* output;
        int quality;
        RoundMode mode;
        float (*kernel)(float);
        float radius;
        const char* name;
        bool read_only;
    };
    // Repeated options show that the last one holds: --InDir=a then --indir=b gives "b". Leading
    // zeros are allowed, so 007 is quality 7. Names of options and of their values match in any
    // letter case.
    const Case cases[] = {
        {{"--InDir=a", "--indir=b"}, "b", nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--roundmode=NEAREST"}, nullptr, nullptr, 100, RoundMode::Nearest, lanczos4, 4, "Lanczos4", false},
        {{"--roundmode=down"}, nullptr, nullptr, 100, RoundMode::Down, lanczos4, 4, "Lanczos4", false},
        {{"--filter=lanczos3"}, nullptr, nullptr, 100, RoundMode::Up, lanczos3, 3, "Lanczos 3", false},
        {{"--filter=Lanczos4"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos 4", false},
        {{"--FILTER=BLACKMANHARRIS4"}, nullptr, nullptr, 100, RoundMode::Up, blackman_harris4, 4, "Blackman-Harris 4", false},
        {{"--jpeg=1"}, nullptr, nullptr, 1, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--jpeg=50", "--jpeg=100"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--jpeg=007"}, nullptr, nullptr, 7, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--roundmode=down", "--roundmode=Up"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", false},
        {{"--filter=BlackmanHarris3", "--filter=lanczos4"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos 4", false},
        {{"--readonly"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", true},
        {{"--READONLY"}, nullptr, nullptr, 100, RoundMode::Up, lanczos4, 4, "Lanczos4", true},
    };
    for (const Case& c : cases) {
        // Needs at least one argument in each row, as an empty list has no element 0.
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
        // Exact comparison is fine here, since small whole numbers such as 3 and 4 have exact
        // float values.
        EXPECT_EQ(s.filter.radius, c.radius);
        EXPECT_STREQ(s.filter_name, c.name);
        EXPECT_EQ(s.read_only, c.read_only);
    }
}

// The layouts that follow each source: --jpeg=source (quality 100 for
// what cannot be followed) against a number, the last one given winning,
// and --tga=source against raw.
TEST(Options, SourceLayouts)
{
    struct Case {
        std::vector<std::string> args;
        int quality;
        bool jpeg_source;
        bool tga_source;
    };
    // The order of the two --jpeg forms matters. 50 then source gives quality 100 with the flag
    // set, so source also undoes the 50; source then 50 gives quality 50 with the flag cleared.
    const Case cases[] = {
        {{}, 100, false, false},
        {{"--jpeg=source"}, 100, true, false},
        {{"--JPEG=Source"}, 100, true, false},
        {{"--jpeg", "source"}, 100, true, false},
        {{"--jpeg=50", "--jpeg=source"}, 100, true, false},
        {{"--jpeg=source", "--jpeg=50"}, 50, false, false},
        {{"--tga=source"}, 100, false, true},
        {{"--TGA", "SOURCE"}, 100, false, true},
        {{"--tga=source", "--tga=raw"}, 100, false, false},
        {{"--tga=raw"}, 100, false, false},
    };
    for (const Case& c : cases) {
        // Brackets keep the argument borders visible, so [--jpeg][source] differs from
        // [--jpeg=source], and the row without arguments gives an empty text instead of reading a
        // missing element.
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        int unknown = -1;
        Settings s = parse(c.args, &unknown);
        EXPECT_EQ(unknown, 0);
        EXPECT_EQ(s.jpeg_quality, c.quality);
        EXPECT_EQ(s.jpeg_source, c.jpeg_source);
        EXPECT_EQ(s.tga_source, c.tga_source);
    }
}

// An argument that is no option stops the parse and is handed back, also
// when it is only one byte away from one.
TEST(Options, UnknownArgumentsAreHandedBack)
{
    struct Case { std::vector<std::string> args; int unknown; };
    // The index is that of the first argument refused, not the last: --readonly, -h,
    // --indirect=foo gives 2, although the third is unknown too.
    const Case cases[] = {
        {{"--indirect=foo"}, 1},  // the eighth byte differs from --indir=
        {{"--readonlyX"}, 1},     // --readonly is a whole match
        {{"--readonly="}, 1},
        {{"--indir=a", "--help"}, 2},  // --help and --version count only first
        {{"--indir=a", "--VERSION", "--readonly"}, 2},
        {{"--readonly", "-h", "--indirect=foo"}, 2},
        {{"--readonly", "--indir=a", "x"}, 3},
        {{""}, 1},
        {{"-"}, 1},
        {{"--"}, 1},
        {{"--jobsx=2"}, 1},
        {{"-q1"}, 1},
        {{"--check=yes"}, 1},
    };
    for (const Case& c : cases) {
        // Shows the last argument, which in rows such as --indir=a, --VERSION, --readonly is not
        // the one refused.
        SCOPED_TRACE(c.args.back());
        int unknown = -1;
        parse(c.args, &unknown);
        EXPECT_EQ(unknown, c.unknown);
    }
}

// A known option with a value it does not take is refused, naming the
// option and what it takes; the boundaries, signs, spaces and empty values
// of every option. The end-to-end table proves nothing is then written.
TEST(Options, BadValuesAreRefused)
{
    // `index` is the place of the option even when its value is a separate argument: --indir=a,
    // --jpeg, abc gives 2, not 3. `option` is the name without '=' or value, so -j0 gives "-j" and
    // "0", and `value` keeps its spaces.
    struct Case { std::vector<std::string> args; int index; const char* option; const char* value; };
    // Some numbers are picked for overflow: 4294967297 is 2^32 + 1 and would turn into the legal
    // quality 1 if cut to 32 bits, and 18446744073709551616 is 2^64, one more than 64 bits hold.
    // 32768 and 536870912 are powers of two, but twice the largest caps that CapsAndVerbose
    // accepts.
    const Case cases[] = {
        {{"--jpeg=0"}, 1, "--jpeg", "0"},
        {{"--jpeg=101"}, 1, "--jpeg", "101"},
        {{"--jpeg=200"}, 1, "--jpeg", "200"},
        {{"--jpeg=9O"}, 1, "--jpeg", "9O"},
        {{"--jpeg=7x"}, 1, "--jpeg", "7x"},
        {{"--jpeg=-5"}, 1, "--jpeg", "-5"},
        {{"--jpeg=+50"}, 1, "--jpeg", "+50"},
        {{"--jpeg= 50"}, 1, "--jpeg", " 50"},
        {{"--jpeg=50 "}, 1, "--jpeg", "50 "},
        {{"--jpeg="}, 1, "--jpeg", ""},
        {{"--jpeg=4294967297"}, 1, "--jpeg", "4294967297"},
        {{"--indir=a", "--jpeg", "abc"}, 2, "--jpeg", "abc"},
        {{"--filter=lanczos"}, 1, "--filter", "lanczos"},
        {{"--filter=bicubic"}, 1, "--filter", "bicubic"},
        {{"--filter= Lanczos4"}, 1, "--filter", " Lanczos4"},
        {{"--filter="}, 1, "--filter", ""},
        {{"--roundmode=round"}, 1, "--roundmode", "round"},
        {{"--roundmode=invalid"}, 1, "--roundmode", "invalid"},
        {{"--roundmode="}, 1, "--roundmode", ""},
        {{"--edges=mirror"}, 1, "--edges", "mirror"},
        {{"--edges="}, 1, "--edges", ""},
        {{"--data=pixels"}, 1, "--data", "pixels"},
        {{"--jobs=0"}, 1, "--jobs", "0"},
        {{"--jobs=-1"}, 1, "--jobs", "-1"},
        {{"--jobs=+2"}, 1, "--jobs", "+2"},
        {{"--jobs=two"}, 1, "--jobs", "two"},
        {{"-j", "0"}, 1, "-j", "0"},
        {{"-j0"}, 1, "-j", "0"},
        {{"-j="}, 1, "-j", ""},
        {{"--indir="}, 1, "--indir", ""},
        {{"--outdir="}, 1, "--outdir", ""},
        {{"--indir", ""}, 1, "--indir", ""},
        {{"--report="}, 1, "--report", ""},
        {{"--jpeg=sources"}, 1, "--jpeg", "sources"},
        {{"--tga=rle"}, 1, "--tga", "rle"},
        {{"--tga="}, 1, "--tga", ""},
        // The caps: powers of two only, within the largest texture.
        {{"--max-side=0"}, 1, "--max-side", "0"},
        {{"--max-side=3000"}, 1, "--max-side", "3000"},
        {{"--max-side=32768"}, 1, "--max-side", "32768"},
        {{"--max-side=-2"}, 1, "--max-side", "-2"},
        {{"--max-side=2k"}, 1, "--max-side", "2k"},
        {{"--max-side="}, 1, "--max-side", ""},
        {{"--max-pixels=0"}, 1, "--max-pixels", "0"},
        {{"--max-pixels=2000000"}, 1, "--max-pixels", "2000000"},
        {{"--max-pixels=536870912"}, 1, "--max-pixels", "536870912"},
        {{"--max-pixels", "2048x1024"}, 1, "--max-pixels", "2048x1024"},
        {{"--max-pixels=18446744073709551616"}, 1, "--max-pixels", "18446744073709551616"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        OptionError e;
        parse(c.args, nullptr, &e);
        EXPECT_EQ(e.problem, OptionProblem::BadValue);
        EXPECT_EQ(e.index, c.index);
        EXPECT_STREQ(e.option, c.option);
        EXPECT_STREQ(e.value, c.value);
        // Only the presence of the text on accepted values is checked, so its wording can change
        // freely.
        EXPECT_NE(e.accepted, nullptr);
    }
    // A value-taking option as the last argument has none.
    for (const char* option : {"--indir", "--outdir", "--jpeg", "--roundmode", "--filter",
                               "--edges", "--jobs", "-j", "--report", "--tga", "--data",
                               "--max-side", "--max-pixels"}) {
        // With --readonly in front, the option stands at index 2, so an index that was always 1
        // would be noticed.
        OptionError e;
        parse({"--readonly", option}, nullptr, &e);
        EXPECT_EQ(e.problem, OptionProblem::MissingValue) << option;
        EXPECT_EQ(e.index, 2) << option;
        // Null means that no value was given, while an empty one, as in --indir followed by "", is
        // a BadValue with the value "".
        EXPECT_EQ(e.value, nullptr) << option;
        // Nor when another option follows: the forgotten value never
        // swallows it.
        parse({option, "--readonly"}, nullptr, &e);
        // A leading dash alone does not make the next argument an option: Spellings has --INDIR
        // take "-dir-" as its value. A directory named like an option can be given after '=', as
        // --indir=--odd shows.
        EXPECT_EQ(e.problem, OptionProblem::MissingValue) << option;
        EXPECT_EQ(e.index, 1) << option;
    }
}

// Every value after '=' or as the next argument, in any letter case; -j
// also straight after it; the new switches.
TEST(Options, Spellings)
{
    struct Case {
        std::vector<std::string> args;
        const char* input;
        const char* output;
        int quality;
        RoundMode mode;
        const char* filter;
        EdgeMode edges;
        int jobs;
    };
    // A jobs count of 0 means that none was given, as --jobs=0 itself is refused. Too large a
    // count is lowered rather than refused, so 1000 becomes 64, unlike --jpeg or the caps, where a
    // number above the range is an error.
    const Case cases[] = {
        {{"--indir", "a"}, "a", nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 0},
        {{"--INDIR", "-dir-"}, "-dir-", nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 0},
        {{"--indir=--odd"}, "--odd", nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 0},
        {{"--outdir", "o", "--indir=a"}, "a", "o", 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 0},
        {{"--jpeg", "90"}, nullptr, nullptr, 90, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 0},
        {{"--Jpeg=1"}, nullptr, nullptr, 1, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 0},
        {{"--roundmode", "NEAREST"}, nullptr, nullptr, 100, RoundMode::Nearest, "Lanczos4", EdgeMode::Wrap, 0},
        {{"--filter", "blackmanharris3"}, nullptr, nullptr, 100, RoundMode::Up, "Blackman-Harris 3", EdgeMode::Wrap, 0},
        {{"--edges=clamp"}, nullptr, nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Clamp, 0},
        {{"--EDGES", "Clamp", "--filter=Lanczos3"}, nullptr, nullptr, 100, RoundMode::Up, "Lanczos 3", EdgeMode::Clamp, 0},
        {{"--edges=clamp", "--edges", "WRAP"}, nullptr, nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 0},
        {{"--jobs=4"}, nullptr, nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 4},
        {{"--jobs", "1"}, nullptr, nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 1},
        {{"-j", "3"}, nullptr, nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 3},
        {{"-J8"}, nullptr, nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 8},
        {{"-j=2"}, nullptr, nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 2},
        {{"--jobs=1000"}, nullptr, nullptr, 100, RoundMode::Up, "Lanczos4", EdgeMode::Wrap, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        int unknown = -1;
        Settings s = parse(c.args, &unknown);
        // Ends the whole test on a refused list, because the settings of a parse that stopped
        // early say nothing about the row.
        ASSERT_EQ(unknown, 0);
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
        EXPECT_STREQ(s.filter_name, c.filter);
        EXPECT_EQ(s.filter.edges, c.edges);
        EXPECT_EQ(s.jobs, c.jobs);
    }

    // --edges=auto and --data: the last one given holds, as for every option.
    struct Judged {
        std::vector<std::string> args;
        bool edges_auto;
        EdgeMode edges;
        DataRule data;
    };
    // Auto is a flag beside the edge mode, and each --edges sets both: clamp then auto goes back
    // to Wrap with the flag on, auto then clamp gives Clamp with the flag off.
    const Judged judged[] = {
        {{"--indir=a"}, false, EdgeMode::Wrap, DataRule::Names},
        {{"--edges=AUTO"}, true, EdgeMode::Wrap, DataRule::Names},
        {{"--edges=auto", "--edges", "clamp"}, false, EdgeMode::Clamp, DataRule::Names},
        {{"--edges=clamp", "--edges=auto"}, true, EdgeMode::Wrap, DataRule::Names},
        {{"--data", "Auto"}, false, EdgeMode::Wrap, DataRule::Auto},
        {{"--data=auto", "--data=names", "--edges=auto"}, true, EdgeMode::Wrap, DataRule::Names},
    };
    for (const Judged& c : judged) {
        SCOPED_TRACE(c.args.back());
        int unknown = -1;
        Settings j = parse(c.args, &unknown);
        ASSERT_EQ(unknown, 0);
        EXPECT_EQ(j.edges_auto, c.edges_auto);
        EXPECT_EQ(j.filter.edges, c.edges);
        EXPECT_EQ(j.data_rule, c.data);
    }

    Settings s = parse({"--check", "-q", "--strict", "--report", "r.json"});
    EXPECT_TRUE(s.check);
    EXPECT_TRUE(s.read_only);   // a check writes nothing
    EXPECT_TRUE(s.quiet);
    EXPECT_TRUE(s.strict);
    EXPECT_STREQ(s.report_path, "r.json");
    // Starts from a fresh Settings, so nothing of the previous list may remain: read_only, strict
    // and the report path must be back at their defaults.
    s = parse({"--QUIET"});
    EXPECT_TRUE(s.quiet);
    EXPECT_FALSE(s.read_only);
    EXPECT_FALSE(s.strict);
    EXPECT_EQ(s.report_path, nullptr);
}

// The caps take every power of two in their range, the last one given
// wins; --verbose and -v are one switch.
TEST(Options, CapsAndVerbose)
{
    struct Case {
        std::vector<std::string> args;
        int32_t side;
        int64_t pixels;
        bool verbose;
    };
    // Each cap leaves the other at its default, 2048 for the side and 2048 * 1024 = 2097152 for
    // the pixels. The largest accepted values are 16384 and 268435456, which is 16384 * 16384.
    // Leading zeros do not make a number octal: 0004194304 is 4194304.
    const Case cases[] = {
        {{}, 2048, 2048 * 1024, false},
        {{"--max-side=1"}, 1, 2048 * 1024, false},
        {{"--MAX-SIDE", "16384"}, 16384, 2048 * 1024, false},
        {{"--max-side=4096", "--max-side=512"}, 512, 2048 * 1024, false},
        {{"--max-pixels=1"}, 2048, 1, false},
        {{"--max-pixels", "268435456"}, 2048, 268435456, false},
        {{"--max-pixels=0004194304", "-v"}, 2048, 4194304, true},
        {{"--Verbose", "--max-side=8192"}, 8192, 2048 * 1024, true},
    };
    for (const Case& c : cases) {
        // The first row has no arguments, so element 0 may be read only after the check.
        SCOPED_TRACE(c.args.empty() ? "defaults" : c.args[0]);
        int unknown = -1;
        Settings s = parse(c.args, &unknown);
        ASSERT_EQ(unknown, 0);
        EXPECT_EQ(s.cap_side, c.side);
        EXPECT_EQ(s.cap_pixels, c.pixels);
        EXPECT_EQ(s.verbose, c.verbose);
    }
}

TEST(Options, GeometryFromTheEnvironmentSetting)
{
    struct Case {
        const char* value;
        ResizeGeometry geometry;
    };
    // Only the whole word "classic", in any letter case, selects the classic geometry. Everything
    // else, "classical" included, falls back to Centred without an error.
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
    // Unlike --max-side, this takes numbers that are no power of two, such as 20000, and refuses
    // nothing. Text that is not a plain positive number gives IMAGE_MAX_SIDE, while a number that
    // is too large gives 65535. The last row exceeds 64 bits, so reading the digits must stop at
    // the limit and not wrap round.
    const Case cases[] = {
        {nullptr, IMAGE_MAX_SIDE}, {"", IMAGE_MAX_SIDE},      {"20000", 20000},
        {"100", 100},              {"0", IMAGE_MAX_SIDE},     {"-5", IMAGE_MAX_SIDE},
        {"16k", IMAGE_MAX_SIDE},   {" 20000", IMAGE_MAX_SIDE}, {"65536", 65535},
        {"99999999999999999999", 65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(max_side_named(c.value), c.max_side) << (c.value ? c.value : "(unset)");
}

// The usage goes through the console like every other line, so a status
// line on the terminal would step aside for it.
TEST(Options, TheUsageGoesThroughTheConsole)
{
    // The hook receives the address of `writes` as its context and adds one on each call.
    int writes = 0;
    console_set_hooks(ConsoleHooks{[](void* c) { ++*static_cast<int*>(c); }, nullptr, &writes});
    testing::internal::CaptureStdout();
    print_usage();
    std::string printed = testing::internal::GetCapturedStdout();
    // The hooks are cleared before the checks: ASSERT_EQ can leave the test early, and a hook left
    // in place would then point to a local variable that no longer exists.
    console_set_hooks(ConsoleHooks{});

    // rfind with position 0 can match only at the start, so this tests that the usage begins with
    // this text.
    ASSERT_EQ(printed.rfind("korvantile --indir=dir [--outdir=dir]", 0), 0u) << printed;
    // The hook must run exactly once per newline, so a usage text sent as one block of many lines
    // with a single hook call would fail.
    EXPECT_EQ(writes, std::count(printed.begin(), printed.end(), '\n'));
}
