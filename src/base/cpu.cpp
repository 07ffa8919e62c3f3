#include "base/cpu.h"

// GCC's tests also ask the system whether it saves the wide registers.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define CPU_SUPPORTS(feature) __builtin_cpu_supports(feature)
#else
#define CPU_SUPPORTS(feature) false
#endif

bool cpu_has_ssse3()
{
    return CPU_SUPPORTS("ssse3");
}

bool cpu_has_avx()
{
    return CPU_SUPPORTS("avx");
}

bool cpu_has_avx2_bmi2()
{
    return CPU_SUPPORTS("avx2") && CPU_SUPPORTS("bmi2");
}
