// Option parsing: the command line becomes Settings. Every name and value
// is compared with ASCII capitals folded. An argument that is no option,
// a known option with a value it does not take, or one whose value is
// missing stops the parse and is handed back, because a mistyped
// "--read-only" or "--jpeg=9O" must never turn into a run that rewrites
// the tree with settings nobody asked for.
#include "app/options.h"

#include <cstdint>
#include <cstring>

#include "jobs/pool.h"
#include "jobs/target_size.h"
#include "memory/print.h"
#include "base/text_fold.h"
#include "resample/kernels.h"
#include "scan/exclude.h"

// One accepted --filter word with what it selects. A filter added to the table below also has to
// be named in the --filter entry of VALUE_OPTIONS and in the usage text, since neither is built
// from the table.
struct FilterEntry {
    const char* value;
    // Entries give only the kernel and its radius; the other members are left at their initial
    // values, which is why set_filter never copies this struct whole.
    ResizeFilter filter;
    const char* display_name;
};

// The radius goes with the kernel beside it and must change with it: radius 4 means 8 source
// pixels along each axis, radius 3 means 6, as the usage text tells the user.
static const FilterEntry FILTER_TABLE[] = {
    {"Lanczos4", {lanczos4, 4.0f}, "Lanczos 4"},
    {"Lanczos3", {lanczos3, 3.0f}, "Lanczos 3"},
    {"BlackmanHarris4", {blackman_harris4, 4.0f}, "Blackman-Harris 4"},
    {"BlackmanHarris3", {blackman_harris3, 3.0f}, "Blackman-Harris 3"},
};

// The order is part of the contract: set_round_mode casts the index of a matching name to
// RoundMode, and the report indexes the table by the mode, so moving an entry changes what a word
// selects.
const char* const ROUND_MODE_NAMES[4] = {"Invalid", "Up", "Nearest", "Down"};

ResizeGeometry geometry_named(const char* value)
{
    // The null test comes first, so an unset value never reaches the comparison and ends as
    // Centred.
    if (value && text_equal_folded(value, "classic"))
        return ResizeGeometry::Classic;
    return ResizeGeometry::Centred;
}

// A number written as digits only (no sign, no spaces, at least one
// digit), saturated so that a huge one is simply out of range; -1 for any
// other text.
static int64_t read_digits(const char* text)
{
    // Without this test the loop would not run and empty text would read as 0 instead of -1.
    if (*text == '\0')
        return -1;
    int64_t value = 0;
    for (; *text; text++) {
        if (*text < '0' || *text > '9')
            return -1;
        // Once the value has reached 2^40 further digits are checked but no longer added, so it
        // stays below about 1.1e13 and cannot overflow. The loop still runs to the end, because a
        // letter after twenty digits must give -1 too.
        if (value < (int64_t(1) << 40))
            value = value * 10 + (*text - '0');
    }
    return value;
}

int32_t max_side_named(const char* value)
{
    // Null and malformed text both become -1, so the single test below sends them, and a plain 0,
    // to IMAGE_MAX_SIDE.
    int64_t n = value ? read_digits(value) : -1;
    if (n < 1)
        return IMAGE_MAX_SIDE;
    // The comparison is made in 64 bits before the cast: "70000" gives 65535, and a saturated
    // number cannot wrap into a small or negative side.
    return int32_t(n < 65535 ? n : 65535);
}

// Each setter applies one value and says whether it was one the option
// takes; a refused value leaves the settings as they were.
static bool set_input(Settings* s, const char* v) { s->input_dir = v; return *v != '\0'; }
// The settings keep the pointer, not a copy, so the argument text must live as long as they do.
// The report path below is held the same way.
static bool set_output(Settings* s, const char* v) { s->output_dir = v; return *v != '\0'; }
static bool set_report(Settings* s, const char* v) { s->report_path = v; return *v != '\0'; }

static bool set_quality(Settings* s, const char* v)
{
    // "source" follows each JPEG source; what cannot follow it gets 100.
    if (text_equal_folded(v, "source")) {
        // Both fields are written here and in the numeric case, so the last --jpeg on the line
        // wins: "--jpeg=source --jpeg=90" ends with quality 90 and jpeg_source false.
        s->jpeg_quality = 100;
        s->jpeg_source = true;
        return true;
    }
    // Malformed text arrives as -1 and fails the same range test as 0 or 101. The cast further
    // down is therefore only reached with 1 to 100.
    int64_t q = read_digits(v);
    if (q < 1 || q > 100)
        return false;
    s->jpeg_quality = int32_t(q);
    s->jpeg_source = false;
    return true;
}

static bool set_tga(Settings* s, const char* v)
{
    if (text_equal_folded(v, "raw"))
        s->tga_source = false;
    else if (text_equal_folded(v, "source"))
        s->tga_source = true;
    else
        return false;
    return true;
}

static bool set_round_mode(Settings* s, const char* v)
{
    // "Invalid" names the table's first entry, never a mode to ask for.
    for (int32_t m = 1; m < 4; m++) {
        if (text_equal_folded(v, ROUND_MODE_NAMES[m])) {
            // The index is the mode: "nearest" matches entry 2 and becomes RoundMode(2).
            s->round_mode = RoundMode(m);
            return true;
        }
    }
    return false;
}

static bool set_filter(Settings* s, const char* v)
{
    for (const FilterEntry& f : FILTER_TABLE) {
        if (text_equal_folded(v, f.value)) {
            // Only these two members are copied. The edges and geometry share the struct, and
            // assigning it whole would undo an --edges given earlier on the line.
            s->filter.kernel = f.filter.kernel;
            s->filter.radius = f.filter.radius;
            s->filter_name = f.display_name;
            return true;
        }
    }
    return false;
}

// Auto keeps the run's filter at wrap: each item sets its axes' modes.
static bool set_edges(Settings* s, const char* v)
{
    bool wrap = text_equal_folded(v, "wrap"), clamp = text_equal_folded(v, "clamp");
    bool automatic = text_equal_folded(v, "auto");
    if (!wrap && !clamp && !automatic)
        return false;
    // Both fields are set each time, so a later --edges fully replaces an earlier one: clamp after
    // auto also clears edges_auto.
    s->filter.edges = clamp ? EdgeMode::Clamp : EdgeMode::Wrap;
    s->edges_auto = automatic;
    return true;
}

static bool set_data(Settings* s, const char* v)
{
    if (text_equal_folded(v, "names"))
        s->data_rule = DataRule::Names;
    else if (text_equal_folded(v, "auto"))
        s->data_rule = DataRule::Auto;
    else
        return false;
    return true;
}

static bool set_jobs(Settings* s, const char* v)
{
    int64_t n = read_digits(v);
    if (n < 1)
        return false;
    // A count above the limit is lowered, not refused, while 0 and malformed text are refused
    // above. The cast is made only for numbers below POOL_MAX_JOBS, so a huge count cannot be cut
    // down to a wrong one.
    s->jobs = n < POOL_MAX_JOBS ? int32_t(n) : POOL_MAX_JOBS;
    return true;
}

// A pattern goes into the list the caller gave; without one it cannot be
// honoured, so it is refused rather than ignored.
static bool set_exclude(Settings* s, const char* v)
{
    // The list is tested before exclude_add is called with it, and any result other than Added
    // makes the parse stop with BadValue.
    return s->excludes && exclude_add(s->excludes, v, int64_t(std::strlen(v))) == ExcludeAdd::Added;
}

static bool set_exclude_from(Settings* s, const char* v)
{
    ExcludeList* list = s->excludes;
    // The count is checked before the store below, which keeps the index inside the files array.
    if (!list || *v == '\0' || list->file_count == EXCLUDE_FILES_MAX)
        return false;
    // Only the name is recorded, as a pointer into the caller's argument text; the file is not
    // opened during the parse, so a missing one is not noticed here.
    list->files[list->file_count++] = v;
    return true;
}

// A power of two from 1 to `largest`, in digits; -1 for anything else.
static int64_t power_of_two_upto(const char* v, int64_t largest)
{
    int64_t n = read_digits(v);
    // Clearing the lowest set bit leaves 0 only for a power of two: 2048 & 2047 is 0, but 3000 &
    // 2999 is 2992. The test for at least 1 is needed because 0 would pass the bit test as well.
    return n >= 1 && n <= largest && (n & (n - 1)) == 0 ? n : -1;
}

static bool set_cap_side(Settings* s, const char* v)
{
    int64_t n = power_of_two_upto(v, TARGET_LARGEST_SIDE);
    if (n < 0)
        return false;
    s->cap_side = int32_t(n);
    return true;
}

static bool set_cap_pixels(Settings* s, const char* v)
{
    // Each cap is checked on its own; nothing here compares the pixel cap with the side cap, so
    // the two options may come in either order.
    int64_t n = power_of_two_upto(v, TARGET_LARGEST_PIXELS);
    if (n < 0)
        return false;
    s->cap_pixels = n;
    return true;
}

// One option that needs a value. parse_options finds the entry by name, works out the value and
// calls the setter; when the value is missing or refused, the accepted text goes back to the
// caller in OptionError.
struct ValueOption {
    const char* name;       // the name as the user writes it before '=' or a space
    const char* accepted;   // what the refusal line lists
    // Called with a value that is never null, though it may be empty, as in "--indir=".
    bool (*set)(Settings* s, const char* value);
};

// An entry may be a prefix of another in any order: "--exclude" also matches the start of
// "--exclude-from=list", but the rest, "-from=list", begins with neither '=' nor the end, so the
// search goes on. The limits in the accepted texts are typed out and must be kept in step with the
// constants the setters use.
static const ValueOption VALUE_OPTIONS[] = {
    {"--indir", "a directory", set_input},
    {"--outdir", "a directory", set_output},
    {"--jpeg", "a whole number from 1 to 100", set_quality},
    {"--roundmode", "up, down, nearest", set_round_mode},
    {"--filter", "Lanczos4, Lanczos3, BlackmanHarris4, BlackmanHarris3", set_filter},
    {"--edges", "wrap, clamp, auto", set_edges},
    {"--jobs", "a whole number from 1 (above 64 counts as 64)", set_jobs},
    {"-j", "a whole number from 1 (above 64 counts as 64)", set_jobs},
    {"--report", "a file name", set_report},
    {"--max-side", "a power of two from 1 to 16384", set_cap_side},
    {"--max-pixels", "a power of two from 1 to 268435456", set_cap_pixels},
    {"--tga", "raw, source", set_tga},
    {"--exclude-from", "a file of patterns (at most 16 such files)", set_exclude_from},
    {"--exclude", "a pattern below the root of at most 511 characters (at most 256 in all)",
     set_exclude},
    {"--data", "names, auto", set_data},
};

// The whole argument has to match, so a flag with a value, such as "--quiet=1", is not taken here,
// finds no entry in VALUE_OPTIONS either and is reported as unknown.
static bool set_flag(Settings* s, const char* arg)
{
    if (text_equal_folded(arg, "--readonly"))
        s->read_only = true;
    else if (text_equal_folded(arg, "--check"))
        s->check = true;
    else if (text_equal_folded(arg, "--strict"))
        s->strict = true;
    else if (text_equal_folded(arg, "--quiet") || text_equal_folded(arg, "-q"))
        s->quiet = true;
    else if (text_equal_folded(arg, "--copy-unchanged"))
        s->copy_unchanged = true;
    else if (text_equal_folded(arg, "--incremental"))
        s->incremental = true;
    else if (text_equal_folded(arg, "--verbose") || text_equal_folded(arg, "-v"))
        s->verbose = true;
    else
        return false;
    return true;
}

void settings_defaults(Settings* s)
{
    *s = Settings{};
    // Only the defaults that differ from a cleared Settings are listed; a new field whose default
    // is not its cleared value needs a line here.
    s->jpeg_quality = 100;
    s->round_mode = RoundMode::Up;
    s->filter = ResizeFilter{lanczos4, 4.0f};
    s->filter_name = "Lanczos4";
    s->cap_side = TARGET_DEFAULT_SIDE;
    s->cap_pixels = TARGET_DEFAULT_PIXELS;
}

// Each argument is tried as a flag first and then against VALUE_OPTIONS. After an error the
// settings hold the options before the bad one and the last step for --check has not run, so the
// caller has to look at the result before using them.
OptionError parse_options(Settings* s, int argc, char** argv, int first, ExcludeList* excludes)
{
    // The defaults clear every field, the exclude list pointer included, so the pointer has to be
    // stored after this call and before any setter runs.
    settings_defaults(s);
    s->excludes = excludes;
    for (int i = first; i < argc; i++) {
        const char* arg = argv[i];
        if (set_flag(s, arg))
            continue;
        const ValueOption* option = nullptr;
        const char* value = nullptr;
        // Kept because i moves on when the value is the next argument: for "--jpeg 200" the error
        // gives the index of "--jpeg", not of "200".
        int at = i;
        for (const ValueOption& o : VALUE_OPTIONS) {
            const char* rest = text_match_prefix_folded(arg, o.name);
            if (!rest)
                continue;
            // "--indir=dir", "--indir dir"; the one-letter -j also "-j4".
            bool short_name = o.name[1] != '-';
            // "-j4" leaves "4", which is the value itself, and "-j=4" skips the sign first. A long
            // name followed by other text, as in "--jobs4", fits neither branch and ends as
            // unknown.
            if (*rest == '=' || (short_name && *rest)) {
                option = &o;
                value = *rest == '=' ? rest + 1 : rest;
            } else if (*rest == '\0') {
                // The next argument, unless it is another option: a
                // forgotten value must not swallow "--readonly".
                option = &o;
                // Only two dashes count as another option, so "--indir -old" takes "-old" as the
                // directory. A value that does begin with two dashes can still be given after '='.
                if (i + 1 >= argc || text_match_prefix_folded(argv[i + 1], "--"))
                    return OptionError{OptionProblem::MissingValue, at, o.name, nullptr, o.accepted};
                // Moving i here makes the outer loop step over the value, which would otherwise be
                // parsed as an argument of its own.
                value = argv[++i];
            }
            if (option)
                break;
        }
        // With no table entry to name, the error carries the argument as the user typed it and no
        // accepted text.
        if (!option)
            return OptionError{OptionProblem::Unknown, at, arg, nullptr, nullptr};
        if (!option->set(s, value))
            return OptionError{OptionProblem::BadValue, at, option->name, value, option->accepted};
    }
    // Done after the loop so that --check works wherever it stands on the line; no option sets
    // read_only back to false.
    if (s->check)
        s->read_only = true;
    // The cleared result has problem None, the first enumerator, which is how the caller sees
    // success.
    return OptionError{};
}

void print_usage()
{
    // Each row fills exactly one of its two places: the first for an option heading, the second
    // for a line of description. The loop at the end picks the indent by which one is set.
    static const char* const option_lines[][2] = {
        {"--indir=dir", nullptr},
        {nullptr, "The folder with potentially 'bad' images."},
        {"[--outdir=dir]", nullptr},
        {nullptr, "If the output path is missing, the input directory is used."},
        {"[--jpeg=quality]", nullptr},
        {nullptr, "JPEG quality must be in the [1;100] range. Default: 100."},
        {"[--roundmode=mode]", nullptr},
        {nullptr, "Rounding mode must be one of: 'up', 'down', 'nearest'. Default: 'up'."},
        {"[--readonly]", nullptr},
        {nullptr, "Read-only mode disables writing to files. It reports work items only."},
        {"[--filter=resize]", nullptr},
        {nullptr, "Filter must be one of: 'Lanczos4', 'BlackmanHarris4',"},
        {nullptr, "                       'Lanczos3', 'BlackmanHarris3'."},
        {nullptr, "Default: 'Lanczos4'."},
        {nullptr, "Lanczos is the sharper filter."},
        {nullptr, "The digit is the support 'radius':"},
        {nullptr, "4 means the filter uses 8 pixels from the source along each axis."},
        {nullptr, "3 means the filter uses 6 pixels from the source along each axis."},
        {"[--edges=mode]", nullptr},
        {nullptr, "Edge mode must be one of: 'wrap', 'clamp'. Default: 'wrap'."},
        {nullptr, "Clamp repeats the edge pixel, for images that do not tile."},
        {"[--check]", nullptr},
        {nullptr, "Read-only; exit code 4 when there are findings, 3 when a file failed."},
        {nullptr, "Reads the headers only (--readonly decodes every file)."},
        {"[--strict]", nullptr},
        {nullptr, "Exit code 3 when a file could not be processed."},
        {"[--report=file]", nullptr},
        {nullptr, "Writes a JSON report of the run to the file."},
        {"[--jobs=count], -j count", nullptr},
        {nullptr, "Files processed at once. Default: one per processor."},
        {"[--quiet], -q", nullptr},
        {nullptr, "Prints only findings, errors and the summary."},
        {"[--jpeg=source]", nullptr},
        {nullptr, "JPEGs made from JPEGs keep their source's tables, grey and chroma sampling."},
        {"[--tga=layout]", nullptr},
        {nullptr, "Layout must be one of: 'raw', 'source'. Default: 'raw'."},
        {nullptr, "Source keeps each TGA's depth (grey stays grey) and run-length coding."},
        {"[--edges=auto]", nullptr},
        {nullptr, "Each image wraps along the axes where it tiles, clamps along the others."},
        {"[--data=mode]", nullptr},
        {nullptr, "Data mode must be one of: 'names', 'auto'. Default: 'names'."},
        {nullptr, "Names: a normal-map name counts when the pixels are a normal map's."},
        {nullptr, "Auto: any image whose pixels are a normal map's is one."},
        {"[--verbose], -v", nullptr},
        {nullptr, "Prints the reason under each failure."},
        {"[--max-side=N]", nullptr},
        {nullptr, "The longest side an output may have: a power of two up to 16384."},
        {nullptr, "Default: 2048."},
        {"[--max-pixels=N]", nullptr},
        {nullptr, "The most pixels an output may have: a power of two up to 268435456."},
        {nullptr, "Default: 2097152 (2048 x 1024)."},
        {"[--exclude=pattern]", nullptr},
        {nullptr, "Leaves out what the pattern matches below the input directory;"},
        {nullptr, "'*' within a name, '**' across directories, 'dir/' directories only."},
        {"[--exclude-from=file]", nullptr},
        {nullptr, "Patterns from a file, one a line; '#' starts a comment line."},
        {"[--copy-unchanged]", nullptr},
        {nullptr, "With --outdir: every file not rewritten is copied there too."},
        {"[--incremental]", nullptr},
        {nullptr, "With --outdir: outputs of an earlier run with the same sources and"},
        {nullptr, "settings are kept, not made again."},
        {"--version", nullptr},
        {nullptr, "Prints the git revision the binary was built from."},
        {"--help, -h, /?", nullptr},
        {nullptr, "Prints this text."},
        {nullptr, "Every option also takes its value as the next argument: --indir dir."},
    };
    // This synopsis is written apart from the rows above, so a new option has to be added in both
    // places.
    print_out("korvantile --indir=dir [--outdir=dir] [--jpeg=quality] [--roundmode=mode]\n");
    print_out("           [--readonly] [--filter=resize]\n");
    print_out("           [--edges=mode] [--check] [--strict] [--report=file] [--jobs=count]\n");
    print_out("           [--quiet] [--verbose] [--max-side=N] [--max-pixels=N] [--tga=layout]\n");
    print_out("           [--data=mode] [--exclude=pattern] [--exclude-from=file] [--copy-unchanged]\n");
    print_out("           [--incremental]\n");
    print_out("korvantile --version | --help\n");
    print_out("Arguments in brackets are optional. All arguments are case-insensitive:\n");
    for (const auto& line : option_lines) {
        if (line[0])
            print_out("    %s\n", line[0]);
        else
            print_out("        %s\n", line[1]);
    }
}
