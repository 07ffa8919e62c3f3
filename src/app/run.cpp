#include "app/run.h"

int run_korvantile(int, char**) { return 0; }
