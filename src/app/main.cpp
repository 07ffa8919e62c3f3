/*
 * Hands the command line to run_korvantile, whose result becomes the exit code.
 */
#include "app/run.h"

int main(int argc, char** argv)
{
    return run_korvantile(argc, argv);
}
