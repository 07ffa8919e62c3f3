// The one record of vector paths: for each user of vector code (the
// writers, the TGA reader, the passes, the conversions) the path it takes.
// It is chosen once from the processor check and the test switches, which
// the run driver reads with the rest of the environment and hands to
// simd_paths_set before any worker starts; every user then reads
// simd_paths() instead of asking the processor or the environment itself.
// Each user still caps a path by the code its build has. A path the
// processor lacks, asked for by a switch, falls back to the widest it runs.
#pragma once

#include <cstdint>

// Who computes a writer's bytes. The fast writers reproduce stb's bytes
// exactly; stb stays as their reference and as the writer without SSE2.
// Ssse3 is the SSE2 set with the TGA rows by byte shuffle. Each path's
// processor runs every path before it.
enum class EncodePath : int32_t { Stb = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3 };

// Who computes the TGA reader's pixels. Plain is the reference loop the
// vector paths are tested against; each path's processor runs every path
// before it.
enum class TgaReadPath : int32_t { Stb = 0, Plain = 1, Ssse3 = 2, Avx2 = 3 };

// Who runs the passes and the conversions: the plain loops, SSE2 (the
// x86-64 baseline) or AVX. Every path gives the same bits.
enum class PassPath : int32_t { Scalar = 0, Sse2 = 1, Avx = 2 };

struct SimdPaths {
    EncodePath writers;
    TgaReadPath tga_reader;
    PassPath passes;
    PassPath conversions;
};

// The test switches as the environment gave them (null when unset):
// KORVANTILE_ENCODER=stb|sse2|ssse3|avx2 picks the writers' path,
// KORVANTILE_TGA_READER=stb|plain|ssse3|avx2 the reader's, and
// KORVANTILE_TEST_LANES=scalar|sse2 narrows the passes and conversions.
// Any other value changes nothing.
struct SimdSwitches {
    const char* encoder;
    const char* tga_reader;
    const char* lanes;
};

// The widest path of each user this processor runs (the processor check
// alone; the build's baseline without it).
SimdPaths simd_paths_processor();

// The record `processor` and the switches give: each switch's path, or the
// processor's where it names a wider one. Keeps no state.
SimdPaths simd_paths_choose(SimdPaths processor, SimdSwitches switches);

// Called by the run driver once, before any worker starts.
void simd_paths_set(SimdPaths paths);

// The record every user consults: the one set, or before any set (tests,
// benchmarks and fuzz targets that never reach the run driver) the
// processor's widest paths.
SimdPaths simd_paths();
