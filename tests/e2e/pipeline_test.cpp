// The run as a build pipeline meets it: exit codes that tell (plain,
// --strict, --check, stopped, fatal), the JSON report beside each (read
// back by Python's json parser), values refused before anything is read
// or written, the accepted spellings, an output root inside the input
// tree, and the answers that need no memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/listing.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

const std::string REPORT_LINES = KORVANTILE_FIXTURES "/../e2e/report_lines.py";

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    return lines;
}

// The lines of a run that records stand for: findings, load failures,
// saved files and the summary's counters, in the order printed.
std::vector<std::string> record_lines_of(const std::string& printed)
{
    std::vector<std::string> kept;
    for (const std::string& l : lines_of(printed)) {
        if (l.rfind("Processing ", 0) == 0 || l.rfind("Failed to open ", 0) == 0 ||
            l.rfind("    Saved to ", 0) == 0 || l.rfind("Bad JPEG files   : ", 0) == 0 ||
            l.rfind("Bad resolution   : ", 0) == 0 || l.rfind("Bad image formats: ", 0) == 0 ||
            l.rfind("Processing errors: ", 0) == 0)
            kept.push_back(l);
    }
    return kept;
}

// What the report says, through Python's json parser: the console lines
// its records imply, then "exit", "examined", "signal", "fatal", "jobs"
// and "error" lines. Empty when the report does not parse.
struct ReportView {
    bool parsed = false;
    std::vector<std::string> console;   // implied console lines and the counters
    std::vector<std::string> facts;     // everything after them
    std::string text;
};

ReportView read_report(const std::string& path)
{
    ReportView v;
    CommandResult r = run_command({"python3", REPORT_LINES, path, tool_is_windows() ? "\\" : "/"});
    v.text = r.out + r.err;
    if (r.exit_code != 0)
        return v;
    v.parsed = true;
    for (const std::string& l : lines_of(r.out)) {
        bool fact = l.rfind("exit ", 0) == 0 || l.rfind("examined ", 0) == 0 ||
                    l.rfind("signal ", 0) == 0 || l.rfind("fatal ", 0) == 0 ||
                    l.rfind("jobs ", 0) == 0 || l.rfind("error ", 0) == 0 ||
                    l.rfind("missing ", 0) == 0;
        (fact ? v.facts : v.console).push_back(l);
    }
    return v;
}

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Pipeline : public TempTree {
protected:
    std::string report;

    void SetUp() override
    {
        TempTree::SetUp();
        report = dir + "/report.json";
    }

    // A clean tree: one good texture. Findings: a bad size, a progressive
    // JPEG (when cjpeg is there) and an unsupported file. Failing: the
    // findings and a TGA cut short.
    void make_tree(int kind)
    {
        put("good.tga", tga_bytes(noise_pixels(16, 16, 1), 24));
        if (kind >= 1) {
            put("walls/wide.tga", tga_bytes(noise_pixels(30, 20, 2), 32));
            put("sky.png", {0x89, 'P', 'N', 'G'});
            if (have_program("cjpeg"))
                make_jpeg(place("walls/prog.jpg"), noise_pixels(16, 16, 3), 90, true);
        }
        if (kind >= 2) {
            std::vector<uint8_t> cut = tga_bytes(noise_pixels(30, 20, 4), 24);
            cut.resize(cut.size() / 2);
            put("cut.tga", cut);
        }
    }
};

TEST_F(Pipeline, ExitCodesTellAndTheReportMatchesTheConsole)
{
    struct Case {
        const char* name;
        int tree;                  // 0 clean, 1 findings only, 2 a failing file
        std::vector<std::string> options;
        int code;
    };
    const Case cases[] = {
        {"clean, plain", 0, {}, 0},
        {"clean, strict", 0, {"--strict"}, 0},
        {"clean, check", 0, {"--check"}, 0},
        {"findings, plain", 1, {}, 0},
        {"findings, strict", 1, {"--strict"}, 0},
        {"findings, check", 1, {"--check"}, 4},
        {"failing, plain", 2, {}, 0},
        {"failing, strict", 2, {"--strict"}, 3},
        {"failing, check", 2, {"--check"}, 3},
        {"failing, check and strict, quiet", 2, {"--check", "--strict", "-q"}, 3},
        {"failing, read-only strict", 2, {"--readonly", "--strict", "-j", "2"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(in);
        remove_tree(out);
        make_dirs(in);
        make_tree(c.tree);
        std::vector<std::string> args = {"--indir", tool_path(in), "--outdir", tool_path(out),
                                         "--report=" + tool_path(report)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolRun r = run_tool(args, "", true);
        EXPECT_EQ(r.exit_code, c.code) << r.out;
        // A check writes nothing, not even the output root.
        bool check = std::find(c.options.begin(), c.options.end(), "--check") != c.options.end();
        EXPECT_EQ(file_exists(out), !check);

        ReportView v = read_report(report);
        ASSERT_TRUE(v.parsed) << v.text;
        EXPECT_EQ(v.console, record_lines_of(r.out)) << r.out << v.text;
        EXPECT_TRUE(has(v.facts, "exit " + std::to_string(c.code))) << v.text;
        EXPECT_TRUE(has(v.facts, "signal None")) << v.text;
        EXPECT_TRUE(has(v.facts, "fatal None")) << v.text;
        if (c.tree == 2) {
            EXPECT_TRUE(has(v.facts, "error cut.tga: cut short")) << v.text;
        }
        for (const std::string& f : v.facts)
            EXPECT_NE(f.rfind("missing ", 0), 0u) << f;
        remove_tree(report);
    }
}

// The reasons a file failed, which the console's one line does not give.
TEST_F(Pipeline, ReportSaysWhyAFileFailed)
{
    std::vector<uint8_t> cut = tga_bytes(noise_pixels(30, 20, 4), 24);
    cut.resize(40);
    put("cut.tga", cut);
    put("text.jpg", {'h', 'e', 'l', 'l', 'o'});
    put("cut.jpg", {0xFF, 0xD8, 0xFF, 0xDB, 0x00});
    std::vector<std::string> expected = {"error cut.tga: cut short",
                                         "error text.jpg: not a TGA or JPEG",
                                         "error cut.jpg: cut short"};
#ifndef _WIN32
    // The special files and permissions are the host's; the Windows build
    // meets them only through Wine.
    if (!tool_is_windows()) {
        ASSERT_EQ(mkfifo((in + "/pipe.tga").c_str(), 0644), 0);
        expected.push_back("error pipe.tga: not a regular file");
        put("locked.tga", tga_bytes(noise_pixels(30, 20, 5), 24));
        if (geteuid() != 0) {
            chmod((in + "/locked.tga").c_str(), 0);
            expected.push_back("error locked.tga: Permission denied");
        }
    }
#endif
    ToolRun r = run_tool({"--indir=" + tool_path(in), "--readonly", "--report", tool_path(report)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ReportView v = read_report(report);
    ASSERT_TRUE(v.parsed) << v.text;
    for (const std::string& e : expected)
        EXPECT_TRUE(has(v.facts, e)) << e << "\n" << v.text;
}

#ifndef _WIN32
// Stopped after the walk: what was done (the walk's findings) is in the
// report, with the signal and 128 + n as the exit code.
TEST_F(Pipeline, StoppedRunStillWritesItsReport)
{
    if (tool_is_windows())
        GTEST_SKIP() << "the test-only pause is POSIX only";
    make_tree(1);
    PausedRun run;
    ASSERT_TRUE(start_paused(&run, {"--indir=" + in, "--outdir=" + out, "--report=" + report},
                             "walked"));
    resume_paused(&run, SIGTERM);
    ToolRun r = finish_paused(&run);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
    ReportView v = read_report(report);
    ASSERT_TRUE(v.parsed) << v.text;
    std::vector<std::string> printed = record_lines_of(r.out + r.err);
    std::vector<std::string> records(v.console.begin(), v.console.end() - 4);   // no summary
    EXPECT_EQ(records, printed);
    EXPECT_TRUE(has(v.facts, "exit 143")) << v.text;
    EXPECT_TRUE(has(v.facts, "signal 15")) << v.text;
    EXPECT_TRUE(has(v.facts, "examined 0")) << v.text;
}
#endif

TEST_F(Pipeline, FatalEndStillWritesItsReport)
{
    write_text(dir + "/blocker", "a file where a directory should go");
    std::string bad_out = dir + "/blocker/out";
    ToolRun r = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(bad_out),
                          "--report=" + tool_path(report), "--strict"});
    EXPECT_EQ(r.exit_code, 666 & 0xff);
    std::string named = "Output directory: " + tool_path(bad_out) + " (";
    EXPECT_EQ(r.err.rfind("Fatal error: The output directory doesn't exist or can't be created.\n" + named, 0), 0u)
        << r.err;
    ReportView v = read_report(report);
    ASSERT_TRUE(v.parsed) << v.text;
    EXPECT_TRUE(has(v.facts, "exit 666")) << v.text;
    // The report holds both lines.
    EXPECT_TRUE(has(v.facts, "fatal The output directory doesn't exist or can't be created.")) << v.text;
    EXPECT_NE(v.text.find(named), std::string::npos) << v.text;
}

TEST_F(Pipeline, ReportThatCannotBeWrittenExits5)
{
#ifndef _WIN32
    if (tool_is_windows())
        GTEST_SKIP() << "a FIFO is the host's";
    make_tree(1);
    // Something the writer never replaces stands where the report goes.
    std::string fifo = dir + "/report.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const char* mode : {"--readonly", "--check"}) {
        ToolRun r = run_tool({"--indir=" + in, mode, "--report=" + fifo});
        EXPECT_EQ(r.exit_code, 5) << mode;
        EXPECT_EQ(r.err.rfind("Couldn't write the report " + fifo + ": ", 0), 0u) << r.err;
        EXPECT_NE(strip_duration(r.out), "") << "the run itself is complete";
    }
#else
    GTEST_SKIP() << "no FIFO on Windows";
#endif
}

// Each refused value exits 1 with one line naming the option and what it
// takes, the usage text, and nothing read or written: no output root, no
// report, the bad texture as it was.
TEST_F(Pipeline, BadValuesAreRefusedWithNothingWritten)
{
    std::vector<uint8_t> bad = tga_bytes(noise_pixels(3, 3, 1), 24);
    ASSERT_TRUE(write_file(in + "/bad.tga", bad));
    const std::string usage = run_tool({"--help"}).out;
    const std::string tin = tool_path(in), tout = tool_path(out), trep = tool_path(report);
    const std::string quality = " (accepted: a whole number from 1 to 100)\n";
    const std::string jobs = " (accepted: a whole number from 1 (above 64 counts as 64))\n";
    struct Case { std::vector<std::string> args; std::string err; };
    const Case cases[] = {
        {{"--jpeg=0"}, "Invalid value for --jpeg: '0'" + quality},
        {{"--jpeg=101"}, "Invalid value for --jpeg: '101'" + quality},
        {{"--jpeg=200"}, "Invalid value for --jpeg: '200'" + quality},
        {{"--jpeg=9O"}, "Invalid value for --jpeg: '9O'" + quality},
        {{"--jpeg=-1"}, "Invalid value for --jpeg: '-1'" + quality},
        {{"--jpeg=+50"}, "Invalid value for --jpeg: '+50'" + quality},
        {{"--jpeg", " 50"}, "Invalid value for --jpeg: ' 50'" + quality},
        {{"--jpeg="}, "Invalid value for --jpeg: ''" + quality},
        {{"--filter=lanczos"},
         "Invalid value for --filter: 'lanczos' (accepted: Lanczos4, Lanczos3, BlackmanHarris4, "
         "BlackmanHarris3)\n"},
        {{"--roundmode=round"},
         "Invalid value for --roundmode: 'round' (accepted: up, down, nearest)\n"},
        {{"--roundmode", "invalid"},
         "Invalid value for --roundmode: 'invalid' (accepted: up, down, nearest)\n"},
        {{"--edges=mirror"}, "Invalid value for --edges: 'mirror' (accepted: wrap, clamp, auto)\n"},
        {{"--data=guess"}, "Invalid value for --data: 'guess' (accepted: names, auto)\n"},
        {{"--data"}, "Missing value for --data (accepted: names, auto)\n"},
        {{"--jobs=0"}, "Invalid value for --jobs: '0'" + jobs},
        {{"-j", "x"}, "Invalid value for -j: 'x'" + jobs},
        {{"--outdir="}, "Invalid value for --outdir: '' (accepted: a directory)\n"},
        {{"--report="}, "Invalid value for --report: '' (accepted: a file name)\n"},
        {{"--report=" + tool_path(dir + "/none/r.json")},
         "Invalid value for --report: '" + tool_path(dir + "/none/r.json") +
             "' (accepted: a file in an existing directory)\n"},
        {{"--report", tin}, "Invalid value for --report: '" + tin +
                                "' (accepted: a file in an existing directory)\n"},
        {{"--outdir"}, "Missing value for --outdir (accepted: a directory)\n"},
        {{"--outdir", "--readonly"}, "Missing value for --outdir (accepted: a directory)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args = {"--indir=" + tin, "--outdir=" + tout};
        if (c.args[0].rfind("--report", 0) != 0)
            args.push_back("--report=" + trep);
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = run_tool(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(read_file(in + "/bad.tga"), bad);
        EXPECT_EQ(list_directory(dir).size(), 1u);  // no output root, no report
    }
}

// A report never replaces a file of the tree: one the run examines (a
// texture, or an unsupported image it lists) or writes, named however the
// path spells it, and nothing at all in the input tree of a run into
// another tree. Refused with one line, exit 1, before anything is read or
// written. Beside the tree's files, and beside the results in the output
// tree (also one inside the input tree), the report is written.
TEST_F(Pipeline, ReportThatWouldReplaceAFileOfTheTreeIsRefused)
{
    const std::string examined = "The report can't replace a file the run examines or writes: ";
    const std::string input = "The report can't go into the input directory of a run into another: ";
    struct Case {
        const char* what;
        std::string out;      // the output directory, "" in place
        std::string report;
        std::string refusal;  // "" when the report is written
        bool windows_only;
    };
    const std::string inner = in + "/out";
    const Case cases[] = {
        {"a texture of the tree", "", in + "/a.tga", examined, false},
        {"one spelled through ..", "", in + "/sub/../a.tga", examined, false},
        {"a texture that does not exist yet", "", in + "/sub/new.JPG", examined, false},
        {"an unsupported image it lists", "", in + "/sky.png", examined, false},
        {"the input tree of a mirrored run", out, in + "/report.json", input, false},
        {"a result in the output tree", out, out + "/a.tga", examined, false},
        {"a result in an output tree inside the input", inner, inner + "/a.tga", examined, false},
        {"a texture named in other capitals", "", tool_is_windows() ? in + "/A.TGA" : "", examined, true},
        {"beside the tree's files", "", in + "/report.json", "", false},
        {"beside the results", out, out + "/report.json", "", false},
        {"beside the results inside the input", inner, inner + "/report.json", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.windows_only && !tool_is_windows())
            continue;
        remove_tree(in);
        remove_tree(out);
        std::vector<uint8_t> a = tga_bytes(noise_pixels(30, 20, 5), 24);
        put("a.tga", a);
        put("sky.png", {0x89, 'P', 'N', 'G'});
        make_dirs(in + "/sub");
        if (!c.out.empty())
            make_dirs(c.out);
        std::vector<std::string> args = {"--indir=" + tool_path(in), "--report=" + tool_path(c.report)};
        if (!c.out.empty())
            args.push_back("--outdir=" + tool_path(c.out));
        ToolRun r = run_tool(args);
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.exit_code, 1);
            std::string resolved = c.report;
            size_t dots = resolved.find("/sub/..");
            if (dots != std::string::npos)
                resolved.erase(dots, 7);
            EXPECT_EQ(r.err, c.refusal + tool_path(resolved) + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(read_file(in + "/a.tga"), a);
            EXPECT_FALSE(file_exists(c.out + "/a.tga"));
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(read_report(c.report).parsed);
            EXPECT_EQ(parse_tga(read_file(c.out.empty() ? in + "/a.tga" : c.out + "/a.tga")).pixels.width, 32);
        }
    }
}

// The next-argument forms, -j, and the boundaries of --jpeg, echoed as
// the '=' forms are.
TEST_F(Pipeline, AcceptedSpellings)
{
    const std::string tin = tool_path(in);
    struct Case { std::vector<std::string> args; std::string echo; int jobs; };
    const Case cases[] = {
        {{"--indir", tin, "--jpeg", "1", "-j", "1"}, echo_text(tin, tin, false, "Lanczos4", "Up", 1), 1},
        {{"--INDIR=" + tin, "--JPEG=100", "--jobs=2"}, echo_text(tin, tin, false, "Lanczos4", "Up", 100), 2},
        {{"--indir", tin, "--roundmode", "NEAREST", "--filter", "BlackmanHarris3", "-j2", "--readonly"},
         echo_text(tin, tin, true, "Blackman-Harris 3", "Nearest"), 2},
        {{"--indir", tin, "--Jobs", "3", "--edges", "Clamp"},
         echo_text(tin, tin) + "Edges           : Clamp\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        std::vector<std::string> args = c.args;
        args.push_back("--report");
        args.push_back(tool_path(report));
        ToolRun r = run_tool(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(strip_duration(r.out), c.echo + summary_text(0, 0, 0, 0));
        ReportView v = read_report(report);
        ASSERT_TRUE(v.parsed) << v.text;
        EXPECT_TRUE(has(v.facts, "jobs " + std::to_string(c.jobs))) << v.text;
    }
}

// --jobs wins over the environment; the output is the same whatever the
// count, and -q leaves the findings, the errors and the summary.
TEST_F(Pipeline, QuietPrintsOnlyProblemsAndTheSummary)
{
    make_tree(2);
    ToolRun loud = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(out)}, "", true);
    remove_tree(out);
    ToolRun quiet = run_tool({"-q", "--indir=" + tool_path(in), "--outdir=" + tool_path(out)}, "", true);
    EXPECT_EQ(quiet.exit_code, 0);
    std::string expected;
    for (const std::string& l : lines_of(loud.out)) {
        bool echo = l.find(" : ") == 15 || l.rfind("Output directory: ", 0) == 0;
        if (!echo && l.rfind("    Saved to ", 0) != 0)
            expected += l + "\n";
    }
    EXPECT_EQ(strip_duration(quiet.out), strip_duration(expected)) << quiet.out;
    EXPECT_NE(quiet.out.find("Failed to open "), std::string::npos);
    EXPECT_NE(quiet.out.find("Processing "), std::string::npos);
}

// An output root inside the input tree is said once and never walked:
// the second run finds exactly what the first found, and no out/out
// appears.
TEST_F(Pipeline, OutputRootInsideTheInputIsNotWalked)
{
    make_tree(1);
    std::string inner = in + "/out";
    const std::string note = "The output directory is inside the input directory; it is not walked.\n";
    // The job count is fixed: left to the memory the machine has free, two
    // runs on a busy machine may take different counts, which the report states.
    std::vector<std::string> args = {"--indir=" + tool_path(in), "--outdir=" + tool_path(inner),
                                     "--report=" + tool_path(report), "--jobs=2"};
    ToolRun first = run_tool(args);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    std::string echo = echo_text(tool_path(in), tool_path(inner));
    EXPECT_EQ(first.out.substr(0, echo.size() + note.size()), echo + note);
    EXPECT_TRUE(file_exists(inner + "/walls/wide.tga"));
    ReportView one = read_report(report);

    ToolRun second = run_tool(args);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(findings_of(second.out, echo + note), findings_of(first.out, echo + note));
    EXPECT_EQ(second.out.find("Processing " + tool_path(inner)), std::string::npos);
    EXPECT_FALSE(file_exists(inner + "/out"));
    ReportView two = read_report(report);
    ASSERT_TRUE(one.parsed && two.parsed) << two.text;
    EXPECT_EQ(two.console, one.console);
    EXPECT_EQ(two.facts, one.facts);
}

// Any file name gives a report Python's json parser reads, each name
// coming back as its bytes decoded as UTF-8 with every stray byte as the
// code point of that byte.
TEST_F(Pipeline, HostileNamesGiveValidJson)
{
    if (tool_is_windows())
        GTEST_SKIP() << "names are in the system code page there";
    const std::vector<std::string> names = {
        "caf\xc3\xa9.tga", "\xff\xfe.tga", "q\"b\\s.tga", "new\nline.tga", "tab\t\x01.tga",
        "\xed\xa0\x80.tga", "\xc0\xaf.tga", "\xe2\x82.tga", "\xf0\x9f\x98\x80.tga", "\x7f.tga"};
    for (const std::string& n : names)
        put(n, tga_bytes(noise_pixels(30, 20, 7), 24));
    ToolRun r = run_tool({"--indir=" + in, "--check", "--report=" + report});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    std::string script =
        "import codecs, json, sys\n"
        "codecs.register_error('bytes', lambda e: (''.join(chr(b) for b in e.object[e.start:e.end]), e.end))\n"
        "doc = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
        "got = sorted(r['path'] for r in doc['items'])\n"
        "want = sorted(bytes.fromhex(h).decode('utf-8', 'bytes') for h in sys.argv[2:])\n"
        "print('same' if got == want else 'differ: %r %r' % (got, want))\n";
    std::vector<std::string> argv = {"python3", "-c", script, report};
    for (const std::string& n : names) {
        std::string h;
        for (unsigned char c : n) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", c);
            h += b;
        }
        argv.push_back(h);
    }
    CommandResult check = run_command(argv);
    EXPECT_EQ(check.out, "same\n") << check.err;
}

// --edges=clamp end to end: a black texture with a white last column and
// last row, enlarged in both passes. Under wrap the first column and row
// take part of the white across the edge; under clamp they stay black,
// each pixel reading only its own side.
TEST_F(Pipeline, ClampKeepsTheOppositeEdgeOut)
{
    Pixels p = solid_pixels(30, 20, 0, 0, 0);
    for (int32_t y = 0; y < p.height; y++)
        p.at(p.width - 1, y)[0] = p.at(p.width - 1, y)[1] = p.at(p.width - 1, y)[2] = 255;
    for (int32_t x = 0; x < p.width; x++)
        p.at(x, p.height - 1)[0] = p.at(x, p.height - 1)[1] = p.at(x, p.height - 1)[2] = 255;
    put("sprite.tga", tga_bytes(p, 24));
    for (const char* edges : {"wrap", "clamp"}) {
        SCOPED_TRACE(edges);
        remove_tree(out);
        ToolRun r = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(out),
                              "--edges", edges});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        TgaFile t = parse_tga(read_file(out + "/sprite.tga"));
        ASSERT_TRUE(t.ok);
        ASSERT_EQ(t.pixels.width, 32);
        ASSERT_EQ(t.pixels.height, 32);
        bool clamp = std::string(edges) == "clamp";
        EXPECT_EQ(t.pixels.at(0, 8)[0] == 0, clamp) << int(t.pixels.at(0, 8)[0]);
        EXPECT_EQ(t.pixels.at(8, 0)[0] == 0, clamp) << int(t.pixels.at(8, 0)[0]);
    }
}

#ifndef _WIN32
// Help, version and refusals come before any memory is reserved: under a
// 200 MB address-space limit (less than one stage arena) they still
// answer, where the reservation would end the run.
TEST_F(Pipeline, AnswersFromTheCommandLineNeedNoMemory)
{
    const char* runner = std::getenv("KORVANTILE_RUNNER");
    if (runner && *runner)
        GTEST_SKIP() << "the limit would apply to the runner";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
#endif
    if (KORVANTILE_SANITIZE)
        GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
    const std::string usage = run_tool({"--help"}).out;
    std::string exe = std::getenv("KORVANTILE_EXE") ? std::getenv("KORVANTILE_EXE")
                                                    : KORVANTILE_DEFAULT_EXE;
    struct Case { std::vector<std::string> args; int code; bool usage; std::string err; };
    const Case cases[] = {
        {{"--help"}, 0, true, ""},
        {{"-h"}, 0, true, ""},
        {{"--indir=" + in, "--jpeg=200"}, 1, true,
         "Invalid value for --jpeg: '200' (accepted: a whole number from 1 to 100)\n"},
        {{"--indir=" + in, "--dry-run"}, 1, true, "Unknown option: --dry-run\n"},
        {{"--version"}, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {"sh", "-c", "ulimit -v 200000 && exec \"$0\" \"$@\"", exe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CommandResult r = run_command(argv);
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.usage) {
            EXPECT_EQ(r.out, usage);
        } else {
            EXPECT_EQ(r.out.size(), 41u);
        }
    }
    // A run itself needs its arena, and says so.
    CommandResult run = run_command({"sh", "-c", "ulimit -v 200000 && exec \"$0\" \"$@\"", exe,
                                     "--indir=" + in});
    EXPECT_EQ(run.exit_code, 666 & 0xff);
    EXPECT_EQ(run.err.rfind("Fatal error: Couldn't reserve", 0), 0u) << run.err;
}
#endif

} // namespace
