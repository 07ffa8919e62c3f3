// The record of vector paths: what each test switch picks on a wide
// processor and on a narrow one, where a path it lacks falls back.
#include <gtest/gtest.h>

#include "base/simd_paths.h"

namespace {

constexpr SimdPaths WIDE = {EncodePath::Avx2, TgaReadPath::Avx2, PassPath::Avx, PassPath::Avx};
// SSE2 alone: no byte shuffle, no AVX.
constexpr SimdPaths NARROW = {EncodePath::Sse2, TgaReadPath::Plain, PassPath::Sse2, PassPath::Sse2};

struct SwitchCase {
    SimdPaths processor;
    SimdSwitches switches;
    SimdPaths chosen;
};

bool same(SimdPaths a, SimdPaths b)
{
    return a.writers == b.writers && a.tga_reader == b.tga_reader && a.passes == b.passes &&
           a.conversions == b.conversions;
}

}  // namespace

TEST(SimdPaths, SwitchesPickOrNarrowEachUsersPath)
{
    const SwitchCase cases[] = {
        {WIDE, {nullptr, nullptr, nullptr}, WIDE},
        {NARROW, {nullptr, nullptr, nullptr}, NARROW},
        {WIDE, {"stb", nullptr, nullptr}, {EncodePath::Stb, TgaReadPath::Avx2, PassPath::Avx, PassPath::Avx}},
        {WIDE, {"sse2", nullptr, nullptr}, {EncodePath::Sse2, TgaReadPath::Avx2, PassPath::Avx, PassPath::Avx}},
        {WIDE, {"ssse3", nullptr, nullptr}, {EncodePath::Ssse3, TgaReadPath::Avx2, PassPath::Avx, PassPath::Avx}},
        {NARROW, {"avx2", nullptr, nullptr}, NARROW},
        {NARROW, {"ssse3", nullptr, nullptr}, NARROW},
        {NARROW, {"stb", nullptr, nullptr}, {EncodePath::Stb, TgaReadPath::Plain, PassPath::Sse2, PassPath::Sse2}},
        {WIDE, {nullptr, "stb", nullptr}, {EncodePath::Avx2, TgaReadPath::Stb, PassPath::Avx, PassPath::Avx}},
        {WIDE, {nullptr, "plain", nullptr}, {EncodePath::Avx2, TgaReadPath::Plain, PassPath::Avx, PassPath::Avx}},
        {WIDE, {nullptr, "ssse3", nullptr}, {EncodePath::Avx2, TgaReadPath::Ssse3, PassPath::Avx, PassPath::Avx}},
        {NARROW, {nullptr, "avx2", nullptr}, NARROW},
        {NARROW, {nullptr, "stb", nullptr}, {EncodePath::Sse2, TgaReadPath::Stb, PassPath::Sse2, PassPath::Sse2}},
        {WIDE, {nullptr, nullptr, "scalar"}, {EncodePath::Avx2, TgaReadPath::Avx2, PassPath::Scalar, PassPath::Scalar}},
        {WIDE, {nullptr, nullptr, "sse2"}, {EncodePath::Avx2, TgaReadPath::Avx2, PassPath::Sse2, PassPath::Sse2}},
        {NARROW, {nullptr, nullptr, "scalar"}, {EncodePath::Sse2, TgaReadPath::Plain, PassPath::Scalar, PassPath::Scalar}},
        // The lanes switch only narrows; the writers and reader are their own.
        {NARROW, {nullptr, nullptr, "avx"}, NARROW},
        // Values are exact: anything else leaves the processor's path.
        {WIDE, {"AVX2 ", "Plain", "Scalar"}, WIDE},
        {WIDE, {"", "", ""}, WIDE},
        {WIDE, {"stb", "stb", "scalar"}, {EncodePath::Stb, TgaReadPath::Stb, PassPath::Scalar, PassPath::Scalar}},
    };
    for (const SwitchCase& c : cases) {
        SimdPaths got = simd_paths_choose(c.processor, c.switches);
        EXPECT_TRUE(same(got, c.chosen))
            << (c.switches.encoder ? c.switches.encoder : "-") << " / "
            << (c.switches.tga_reader ? c.switches.tga_reader : "-") << " / "
            << (c.switches.lanes ? c.switches.lanes : "-");
    }
}

// What the users take before the run driver sets a record: the processor's.
TEST(SimdPaths, UnsetRecordIsTheProcessors)
{
    EXPECT_TRUE(same(simd_paths(), simd_paths_processor()));
}
