/*
 * Turns the processor checks and the test switches into one record of paths, one per user of
 * vector code. Choosing works on values alone; storing the result is a separate step that fills
 * the two file statics. Readers get the stored record, or the cached processor record while none
 * is stored.
 */
#include "base/simd_paths.h"

#include <cstring>

#include "base/cpu.h"

// Written once by the run driver before the workers start, read-only after.
static SimdPaths g_paths;
static bool g_paths_set = false;

static SimdPaths processor_paths()
{
    SimdPaths p;
#if defined(__SSE2__)
    p.writers = cpu_has_avx2_bmi2() ? EncodePath::Avx2
                : cpu_has_ssse3()   ? EncodePath::Ssse3
                                    : EncodePath::Sse2;
    p.passes = cpu_has_avx() ? PassPath::Avx : PassPath::Sse2;
#else
    p.writers = EncodePath::Stb;
    p.passes = PassPath::Scalar;
#endif
    // Sits outside the SSE2 condition, so the processor check alone decides; Stb comes only from a
    // switch.
    p.tga_reader = cpu_has_avx2_bmi2() ? TgaReadPath::Avx2
                   : cpu_has_ssse3()   ? TgaReadPath::Ssse3
                                       : TgaReadPath::Plain;
    p.conversions = p.passes;
    return p;
}

SimdPaths simd_paths_processor()
{
    static const SimdPaths paths = processor_paths();
    return paths;
}

static bool named(const char* text, const char* name)
{
    return text && std::strcmp(text, name) == 0;
}

// Relies on enum values rising with width: Avx2 (3) wanted where Ssse3 (2) is widest gives 2, Sse2
// (1) gives 1.
template <typename Path>
static Path narrower(Path wanted, Path widest)
{
    return int32_t(wanted) <= int32_t(widest) ? wanted : widest;
}

SimdPaths simd_paths_choose(SimdPaths processor, SimdSwitches switches)
{
    // Starting from the processor's record keeps its path wherever a switch is null or unknown.
    SimdPaths p = processor;
    const char* e = switches.encoder;
    if (named(e, "stb"))
        p.writers = EncodePath::Stb;
    else if (named(e, "sse2"))
        p.writers = narrower(EncodePath::Sse2, processor.writers);
    else if (named(e, "ssse3"))
        p.writers = narrower(EncodePath::Ssse3, processor.writers);
    else if (named(e, "avx2"))
        p.writers = narrower(EncodePath::Avx2, processor.writers);
    const char* t = switches.tga_reader;
    if (named(t, "stb"))
        p.tga_reader = TgaReadPath::Stb;
    else if (named(t, "plain"))
        p.tga_reader = narrower(TgaReadPath::Plain, processor.tga_reader);
    else if (named(t, "ssse3"))
        p.tga_reader = narrower(TgaReadPath::Ssse3, processor.tga_reader);
    else if (named(t, "avx2"))
        p.tga_reader = narrower(TgaReadPath::Avx2, processor.tga_reader);
    // An unset or unknown value caps at Avx, the highest value, which narrows nothing.
    PassPath cap = named(switches.lanes, "scalar") ? PassPath::Scalar
                   : named(switches.lanes, "sse2") ? PassPath::Sse2
                                                   : PassPath::Avx;
    p.passes = narrower(processor.passes, cap);
    p.conversions = narrower(processor.conversions, cap);
    return p;
}

void simd_paths_set(SimdPaths paths)
{
    // Neither static is atomic, so this must finish before another thread calls simd_paths.
    g_paths = paths;
    g_paths_set = true;
}

SimdPaths simd_paths()
{
    if (g_paths_set)
        return g_paths;
    return simd_paths_processor();
}
