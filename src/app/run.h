// The run driver: parses the command line into Settings, answers --version
// and --help, resolves and checks the directories, echoes the settings,
// walks the input tree, processes every work item in order and prints the
// summary, and writes the report when one is asked for. Owns the exit
// codes: 0 done (also with processing errors), 1 no input directory, an
// unknown option or a refused value, 2 invalid input directory, 3 a file
// failed (--strict, --check), 4 findings and no failure (--check), 5 the
// report could not be written, 128 + the signal number when SIGINT,
// SIGTERM or SIGHUP stopped the run; fatal ends exit with 666.
#pragma once

// The whole program; returns the exit code, or ends the process with it
// once a run is complete (platform_leave).
int run_korvantile(int argc, char** argv);
