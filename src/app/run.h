// The run driver: parses the command line into Settings, answers --version
// and --help, resolves and checks the directories, echoes the settings,
// walks the input tree, processes every work item in order and prints the
// summary. Owns the exit codes: 0 done (also with processing errors),
// 1 no input directory or an unknown option, 2 invalid input directory,
// 128 + the signal number when SIGINT, SIGTERM or SIGHUP stopped the run;
// fatal ends exit with 666.
#pragma once

#include "memory/types.h"

// "Invalid", "Up", "Nearest", "Down", indexed by RoundMode.
extern const char* const ROUND_MODE_NAMES[4];

// Fills `settings` with the defaults and then applies argv[first..argc-1]
// in order. Returns the index of the first argument that is no option
// (which stops the parse), or 0 when every one is. Never prints.
int parse_options(Settings* settings, int argc, char** argv, int first);

void print_usage();

// The geometry the environment setting KORVANTILE_GEOMETRY names: Classic
// for "classic" (ASCII case folded), Centred for any other text or none.
ResizeGeometry geometry_named(const char* value);

// The longest side a source may have, from the environment setting
// KORVANTILE_MAX_SIDE: a positive decimal number (digits only; above 65535,
// the most either format can state, it is 65535); IMAGE_MAX_SIDE for any
// other text or none.
int32_t max_side_named(const char* value);

// The whole program; returns the exit code.
int run_korvantile(int argc, char** argv);
