// Option parsing: the command line becomes Settings. Every name and value
// is compared with ASCII capitals folded. A bad value of a known option is
// ignored without a message; an argument that is no option at all is
// handed back, because a mistyped "--read-only" must never turn into a run
// that rewrites the tree.
#include "app/run.h"

#include <cstdint>
#include <cstdio>

#include "memory/text_fold.h"
#include "resample/kernels.h"

struct FilterEntry {
    const char* value;
    ResizeFilter filter;
    const char* display_name;
};

static const FilterEntry FILTER_TABLE[] = {
    {"Lanczos4", {lanczos4, 4.0f}, "Lanczos 4"},
    {"Lanczos3", {lanczos3, 3.0f}, "Lanczos 3"},
    {"BlackmanHarris4", {blackman_harris4, 4.0f}, "Blackman-Harris 4"},
    {"BlackmanHarris3", {blackman_harris3, 3.0f}, "Blackman-Harris 3"},
};

const char* const ROUND_MODE_NAMES[4] = {"Invalid", "Up", "Nearest", "Down"};

ResizeGeometry geometry_named(const char* value)
{
    if (value && text_equal_folded(value, "classic"))
        return ResizeGeometry::Classic;
    return ResizeGeometry::Centred;
}

// Reads a decimal integer as atoi does (leading white space, optional sign,
// digits up to the first other byte, none giving 0), but saturates instead
// of overflowing, so a huge number is simply out of range.
static int64_t read_decimal(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        if (value < (int64_t(1) << 40))
            value = value * 10 + (*text - '0');
        text++;
    }
    return negative ? -value : value;
}

int parse_options(Settings* s, int argc, char** argv, int first)
{
    s->input_dir = nullptr;
    s->output_dir = nullptr;
    s->jpeg_quality = 100;
    s->round_mode = RoundMode::Up;
    s->filter = ResizeFilter{lanczos4, 4.0f};
    s->filter_name = "Lanczos4";
    s->read_only = false;
    s->output_differs = false;

    for (int i = first; i < argc; i++) {
        const char* arg = argv[i];
        const char* value;
        if ((value = text_match_prefix_folded(arg, "--indir="))) {
            s->input_dir = value;
        } else if ((value = text_match_prefix_folded(arg, "--outdir="))) {
            s->output_dir = value;
        } else if ((value = text_match_prefix_folded(arg, "--jpeg="))) {
            int64_t q = read_decimal(value);
            if (q >= 1 && q <= 100)
                s->jpeg_quality = int32_t(q);
        } else if ((value = text_match_prefix_folded(arg, "--roundmode="))) {
            s->round_mode = RoundMode::Invalid;
            for (int32_t m = 0; m < 4; m++) {
                if (text_equal_folded(value, ROUND_MODE_NAMES[m])) {
                    s->round_mode = RoundMode(m);
                    break;
                }
            }
        } else if ((value = text_match_prefix_folded(arg, "--filter="))) {
            for (const FilterEntry& f : FILTER_TABLE) {
                if (text_equal_folded(value, f.value)) {
                    s->filter = f.filter;
                    s->filter_name = f.display_name;
                    break;
                }
            }
        } else if (text_equal_folded(arg, "--readonly")) {
            s->read_only = true;
        } else {
            return i;
        }
    }
    return 0;
}

void print_usage()
{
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
    };
    std::fputs("korvantile --indir=dir [--outdir=dir] [--jpeg=quality] [--roundmode=mode]\n", stdout);
    std::fputs("           [--readonly] [--filter=resize]\n", stdout);
    std::fputs("Arguments in brackets are optional. All arguments are case-insensitive:\n", stdout);
    for (const auto& line : option_lines) {
        if (line[0])
            std::printf("    %s\n", line[0]);
        else
            std::printf("        %s\n", line[1]);
    }
}
