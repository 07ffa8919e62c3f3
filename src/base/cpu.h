// What the processor offers beyond the build's baseline (SSE2 on x86-64):
// asked once, for the record of vector paths (base/simd_paths.h) that the
// writers, the TGA reader, the passes and the conversions consult. Every path gives the same
// bytes; this only picks the fastest one the machine can run.
#pragma once

bool cpu_has_ssse3();
// AVX, with the wide registers saved by the system.
bool cpu_has_avx();
// AVX2 and BMI2, which the AVX2 writers need together.
bool cpu_has_avx2_bmi2();
