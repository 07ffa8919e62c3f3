// The options' API: the command line parsed into Settings, the defaults,
// the usage text, and the names tables the settings echo and the report
// print. The parse never prints and never reads the environment: the run
// driver folds that in afterwards. Owns no state; the driver and the
// report include it, and it includes nothing of app/.
#pragma once

#include "base/types.h"

// "Invalid", "Up", "Nearest", "Down", indexed by RoundMode.
extern const char* const ROUND_MODE_NAMES[4];

enum class OptionProblem : int32_t { None, Unknown, BadValue, MissingValue };

// Why the parse stopped: the argument's index, and for a value the option's
// name, the refused value (null when missing) and what it takes.
struct OptionError {
    OptionProblem problem;
    int32_t index;
    const char* option;
    const char* value;
    const char* accepted;
};

// The defaults: every field cleared, quality 100, rounding up, Lanczos 4.
void settings_defaults(Settings* settings);

// Fills `settings` with the defaults and then applies argv[first..argc-1]
// in order. Each option takes its value after '=' or as the next argument
// (-j also straight after it). Stops at the first argument that is no
// option, or whose value the option does not take. --check implies
// read-only. Never prints.
// --exclude patterns go into `excludes` (and --exclude-from file names
// into its file list); without one, --exclude and --exclude-from are refused.
OptionError parse_options(Settings* settings, int argc, char** argv, int first,
                          ExcludeList* excludes = nullptr);

void print_usage();

// The geometry the environment setting KORVANTILE_GEOMETRY names: Classic
// for "classic" (ASCII case folded), Centred for any other text or none.
ResizeGeometry geometry_named(const char* value);

// The longest side a source may have, from the environment setting
// KORVANTILE_MAX_SIDE: a positive decimal number (digits only; above 65535,
// the most either format can state, it is 65535); IMAGE_MAX_SIDE for any
// other text or none.
int32_t max_side_named(const char* value);
