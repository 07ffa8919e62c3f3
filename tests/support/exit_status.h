// The fatal exit code 666 as a parent process sees it. Windows hands the
// whole 32-bit code to the parent (and to a death test); POSIX keeps only
// its low byte, 154, which is also what a Linux parent of Wine receives.
#pragma once

#if defined(_WIN32)
constexpr int FATAL_EXIT_STATUS = 666;
#else
constexpr int FATAL_EXIT_STATUS = 666 & 0xff;
#endif
