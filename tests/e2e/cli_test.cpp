// The command line as a user meets it: usage, version, the directory
// errors, the settings echo and the summary, compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/listing.h"
#include "support/support.h"
#include "support/texture_files.h"

// Starts the tool afresh for each argument list and compares its exit code, standard output and
// standard error with expected text. The settings echo and the summary come from shared builders,
// but the usage text is spelled out here because the help, missing-directory and refusal tests
// match it whole, so a change to the tool's help must be made here to the byte. Output that ends
// in a summary goes through strip_duration first, since the run time varies; refusals and fatal
// errors print no summary and are compared as they are. Two tests also count the entries of dir to
// show that a refused run created nothing.
static const char USAGE[] =
    "korvantile --indir=dir [--outdir=dir] [--jpeg=quality] [--roundmode=mode]\n"
    "           [--readonly] [--filter=resize]\n"
    "           [--edges=mode] [--check] [--strict] [--report=file] [--jobs=count]\n"
    "           [--quiet] [--verbose] [--max-side=N] [--max-pixels=N] [--tga=layout]\n"
    "           [--data=mode] [--exclude=pattern] [--exclude-from=file] [--copy-unchanged]\n"
    "           [--incremental]\n"
    "korvantile --version | --help\n"
    "Arguments in brackets are optional. All arguments are case-insensitive:\n"
    "    --indir=dir\n"
    "        The folder with potentially 'bad' images.\n"
    "    [--outdir=dir]\n"
    "        If the output path is missing, the input directory is used.\n"
    "    [--jpeg=quality]\n"
    "        JPEG quality must be in the [1;100] range. Default: 100.\n"
    "    [--roundmode=mode]\n"
    "        Rounding mode must be one of: 'up', 'down', 'nearest'. Default: 'up'.\n"
    "    [--readonly]\n"
    "        Read-only mode disables writing to files. It reports work items only.\n"
    "    [--filter=resize]\n"
    "        Filter must be one of: 'Lanczos4', 'BlackmanHarris4',\n"
    "                               'Lanczos3', 'BlackmanHarris3'.\n"
    "        Default: 'Lanczos4'.\n"
    "        Lanczos is the sharper filter.\n"
    "        The digit is the support 'radius':\n"
    "        4 means the filter uses 8 pixels from the source along each axis.\n"
    "        3 means the filter uses 6 pixels from the source along each axis.\n"
    "    [--edges=mode]\n"
    "        Edge mode must be one of: 'wrap', 'clamp'. Default: 'wrap'.\n"
    "        Clamp repeats the edge pixel, for images that do not tile.\n"
    "    [--check]\n"
    "        Read-only; exit code 4 when there are findings, 3 when a file failed.\n"
    "        Reads the headers only (--readonly decodes every file).\n"
    "    [--strict]\n"
    "        Exit code 3 when a file could not be processed.\n"
    "    [--report=file]\n"
    "        Writes a JSON report of the run to the file.\n"
    "    [--jobs=count], -j count\n"
    "        Files processed at once. Default: one per processor.\n"
    "    [--quiet], -q\n"
    "        Prints only findings, errors and the summary.\n"
    "    [--jpeg=source]\n"
    "        JPEGs made from JPEGs keep their source's tables, grey and chroma sampling.\n"
    "    [--tga=layout]\n"
    "        Layout must be one of: 'raw', 'source'. Default: 'raw'.\n"
    "        Source keeps each TGA's depth (grey stays grey) and run-length coding.\n"
    "    [--edges=auto]\n"
    "        Each image wraps along the axes where it tiles, clamps along the others.\n"
    "    [--data=mode]\n"
    "        Data mode must be one of: 'names', 'auto'. Default: 'names'.\n"
    "        Names: a normal-map name counts when the pixels are a normal map's.\n"
    "        Auto: any image whose pixels are a normal map's is one.\n"
    "    [--verbose], -v\n"
    "        Prints the reason under each failure.\n"
    "    [--max-side=N]\n"
    "        The longest side an output may have: a power of two up to 16384.\n"
    "        Default: 2048.\n"
    "    [--max-pixels=N]\n"
    "        The most pixels an output may have: a power of two up to 268435456.\n"
    "        Default: 2097152 (2048 x 1024).\n"
    "    [--exclude=pattern]\n"
    "        Leaves out what the pattern matches below the input directory;\n"
    "        '*' within a name, '**' across directories, 'dir/' directories only.\n"
    "    [--exclude-from=file]\n"
    "        Patterns from a file, one a line; '#' starts a comment line.\n"
    "    [--copy-unchanged]\n"
    "        With --outdir: every file not rewritten is copied there too.\n"
    "    [--incremental]\n"
    "        With --outdir: outputs of an earlier run with the same sources and\n"
    "        settings are kept, not made again.\n"
    "    --version\n"
    "        Prints the git revision the binary was built from.\n"
    "    --help, -h, /?\n"
    "        Prints this text.\n"
    "        Every option also takes its value as the next argument: --indir dir.\n";

// Adds nothing to TempTree and gives these tests their own suite name. They count on a fresh tree
// per test in which in exists, out does not, and dir holds no other entry.
class Cli : public TempTree {};

// Usage goes to standard output in every case; what separates asking for help from forgetting the
// directory is the exit code (0 or 1) and the line on standard error. Help is the first argument
// in each case here; after --indir it is refused, as UnknownOptionsAreRefusedWithNothingWritten
// shows.
TEST_F(Cli, InformationalCommands)
{
    struct Case { std::vector<std::string> args; int code; std::string out; std::string err; };
    const Case cases[] = {
        {{}, 1, USAGE, "Missing input directory!\n"},
        {{"--readonly"}, 1, USAGE, "Missing input directory!\n"},
        {{"--help"}, 0, USAGE, ""},
        {{"--HELP", "--indir=x"}, 0, USAGE, ""},
        {{"-h"}, 0, USAGE, ""},
        {{"/?"}, 0, USAGE, ""},
    };
    for (const Case& c : cases) {
        ToolRun r = run_tool(c.args);
        // The first case has no arguments, so args[0] would read past an empty vector; it gets a
        // fixed label instead.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The directory named after the version switch does not exist, yet the run succeeds: a leading
// version switch is answered before the input directory is looked at. Dash and slash forms are
// both taken, in either case.
TEST_F(Cli, VersionIsTheFortyDigitRevision)
{
    for (const char* arg : {"--version", "/version", "/VERSION", "--Version"}) {
        ToolRun r = run_tool({arg, "--indir=ignored"});
        EXPECT_EQ(r.exit_code, 0) << arg;
        // 40 digits and the newline make 41 characters. The first character outside the lower-case
        // hex set must then be at index 40, the newline itself, so a shorter revision, an
        // upper-case digit or a suffix fails.
        EXPECT_EQ(r.out.size(), 41u);
        EXPECT_EQ(r.out.find_first_not_of("0123456789abcdef"), 40u) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(r.err, "");
    }
}

// The message carries the path twice: Received is the argument as typed, Resolved is the absolute
// path after normalising. Nothing goes to standard output, so the directory is checked before the
// settings are echoed.
TEST_F(Cli, InvalidInputDirectory)
{
    std::string missing = dir + "/does-not-exist";
    write_text(dir + "/file", "x");
    struct Case { std::string value; std::string resolved; };
    // In the last case x is never created, so the path must be reduced without needing x to exist:
    // the "." goes, "x/.." cancels out, and the same path as in the first case is left.
    const Case cases[] = {
        {missing, tool_path(missing)},
        {dir + "/file", tool_path(dir + "/file")},  // a file is not a directory
        {dir + "/./x/../does-not-exist", tool_path(missing)},
    };
    for (const Case& c : cases) {
        std::string typed = c.value.empty() ? c.value : tool_path(c.value);
        ToolRun r = run_tool({"--indir=" + typed});
        EXPECT_EQ(r.exit_code, 2) << typed;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Invalid input directory!\nReceived: " + typed + "\nResolved: " + c.resolved + "\n");
    }
}

// One case per echoed text; how each value is parsed is pinned by the
// option tests.
TEST_F(Cli, EchoesTheSettingsAndAnEmptySummary)
{
    std::string tin = tool_path(in);
    struct Case { std::vector<std::string> args; std::string echo; };
    // The arguments after the two paths in echo_text are read-only, filter, rounding and quality;
    // those left out stand for the tool's defaults. Without --outdir the input directory is echoed
    // as the output too. Edges get a line only when they differ from the default, so clamp adds
    // one and a spelled-out wrap does not.
    const Case cases[] = {
        {{"--indir=" + tin}, echo_text(tin, tin)},
        {{"--INDIR=" + tin, "--readonly", "--jpeg=7", "--roundmode=NEAREST", "--filter=lanczos3"},
         echo_text(tin, tin, true, "Lanczos 3", "Nearest", 7)},
        {{"--indir=" + tin, "--filter=Lanczos4", "--roundmode=down", "--jpeg=90"},
         echo_text(tin, tin, false, "Lanczos 4", "Down", 90)},
        {{"--indir=" + tin, "--filter=BlackmanHarris4", "--roundmode=up"},
         echo_text(tin, tin, false, "Blackman-Harris 4")},
        {{"--indir=" + tin, "--filter=blackmanharris3"}, echo_text(tin, tin, false, "Blackman-Harris 3")},
        {{"--indir", tin, "--edges=clamp"},
         echo_text(tin, tin) + "Edges           : Clamp\n"},
        {{"--indir", tin, "--edges", "wrap"}, echo_text(tin, tin)},
    };
    for (const Case& c : cases) {
        ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        // The input directory is empty, so all four counts are 0 whatever the settings.
        EXPECT_EQ(strip_duration(r.out), c.echo + summary_text(0, 0, 0, 0)) << r.out;
    }
}

// An argument the tool does not know is refused before anything is read or
// written: each of these once meant a harmless run to its user, and being
// ignored turned it into an in-place rewrite of the tree. Near misses of
// known names (--readonlyX, --indirect=) are parsing cases: options_test.
TEST_F(Cli, UnknownOptionsAreRefusedWithNothingWritten)
{
    // 3 is no power of two, so an ordinary run without --outdir would resize this image and
    // overwrite it. That makes unchanged bytes real evidence that the refusal came first; an image
    // of a good size would prove nothing.
    std::vector<uint8_t> bad = tga_bytes(noise_pixels(3, 3, 1), 24);
    ASSERT_TRUE(write_file(in + "/bad.tga", bad));
    std::string tin = tool_path(in);
    struct Case { std::vector<std::string> args; std::string named; };
    // The second member is what the message must name: the whole argument, value included. Help
    // and version switches count as unknown once another argument comes before them. In the last
    // case the argument holds a real escape byte, and the message must show it as the four
    // printable characters \x1b, so that the terminal does not act on it.
    const Case cases[] = {
        {{"--indir=" + tin, "--dry-run"}, "--dry-run"},
        {{"--indir=" + tin, "--read-only"}, "--read-only"},
        {{"-n", "--indir=" + tin}, "-n"},
        {{"--indir=" + tin, "--output=" + tool_path(out)}, "--output=" + tool_path(out)},
        {{"--indir=" + tin, "--help"}, "--help"},
        {{"--indir=" + tin, "/?"}, "/?"},
        {{"--indir=" + tin, "--version"}, "--version"},
        {{"--dry-run"}, "--dry-run"},  // refused before the missing directory
        {{"--indir=" + tin, "--x\x1b[2Jy"}, "--x\\x1b[2Jy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Unknown option: " + c.named + "\n");
        EXPECT_EQ(r.out, USAGE);
        EXPECT_EQ(read_file(in + "/bad.tga"), bad);
        // The one entry is in; a created out would make it two.
        EXPECT_EQ(list_directory(dir).size(), 1u);  // no output root either
    }
}

// The second argument of run_tool is the directory the tool starts in. From work, "./in/../in//"
// has to come out as work/in, with the dot parts and the trailing slashes gone, in both echoed
// paths.
TEST_F(Cli, RelativeInputDirectoryIsResolvedAgainstTheCurrentOne)
{
    make_dirs(dir + "/work/in");
    std::string full = tool_path(dir + "/work/in");
    ToolRun r = run_tool({"--indir=./in/../in//"}, dir + "/work");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(strip_duration(r.out), echo_text(full, full) + summary_text(0, 0, 0, 0));
}

// Read-only still creates the output root, here two missing levels, out and deeper. The sub
// directory is walked, since its file is reported, but it is not mirrored below the root.
TEST_F(Cli, SeparateOutputRootIsCreatedEvenReadOnlyButNothingBelowIt)
{
    make_dirs(in + "/sub");
    write_text(in + "/sub/a.png", "not really");
    std::string deeper = out + "/deeper";
    ToolRun r = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(deeper), "--readonly"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(file_exists(deeper));
    EXPECT_FALSE(file_exists(deeper + "/sub"));
    std::string line = "Processing " + tool_join(tool_join(tool_path(in), "sub"), "a.png") +
                       "... unsupported image file format\n";
    // The unsupported file is counted in the third summary figure, and without --strict it leaves
    // the exit code at 0.
    EXPECT_EQ(strip_duration(r.out),
              echo_text(tool_path(in), tool_path(deeper), true) + line + summary_text(0, 0, 1, 0));
}

TEST_F(Cli, OutputRootThatCannotBeCreatedIsFatal)
{
    // A regular file stands where a parent directory is needed, so creating the root fails
    // whatever the user's permissions, which a write-protected directory would not ensure for
    // root.
    write_text(dir + "/blocker", "a file where a directory should go");
    ToolRun r = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(dir + "/blocker/out")});
    // A POSIX exit status keeps only the low eight bits: 666 is 2 x 256 + 154, so 154 arrives.
    EXPECT_EQ(r.exit_code, 666 & 0xff);
    // The specified line, then the directory and the system's reason
    // (Windows words its own).
    std::string first = "Fatal error: The output directory doesn't exist or can't be created.\n"
                        "Output directory: " + tool_path(dir + "/blocker/out") + " (";
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // system's wording open.
    if (tool_is_windows())
        EXPECT_EQ(r.err.rfind(first, 0), 0u) << r.err;
    else
        EXPECT_EQ(r.err, first + "Not a directory)\n");
    // These two checks hold on every platform: the reason is closed by the bracket, and it adds no
    // line break of its own to the two-line message.
    EXPECT_EQ(r.err.substr(r.err.size() - 2), ")\n");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    // The settings are echoed before the root is created, and the run ends there without a
    // summary, so there is no duration to strip.
    EXPECT_EQ(r.out, echo_text(tool_path(in), tool_path(dir + "/blocker/out")));
}

// An empty directory cannot be resolved, and is never the current one: it
// is a refused value (the refusal table in pipeline_test has the rest).
TEST_F(Cli, EmptyOutputDirectoryIsRefusedNotTakenAsTheCurrentOne)
{
    // The --indir= case follows a valid --indir, so an empty value is refused even when a usable
    // one was given earlier.
    for (const char* empty : {"--indir=", "--outdir="}) {
        ToolRun r = run_tool({"--indir=" + tool_path(in), empty}, dir);
        // Drops the trailing "=", so "--indir=" (8 characters) becomes "--indir" (7), the name as
        // the message prints it.
        std::string name(empty, std::strlen(empty) - 1);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, USAGE);
        EXPECT_EQ(r.err, "Invalid value for " + name + ": '' (accepted: a directory)\n");
        EXPECT_EQ(list_directory(dir).size(), 1u);
    }
}
