#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "resample/kernels.h"

namespace {

struct KernelValue {
    const char* name;
    float (*kernel)(float);
    float x;
    float expected;
    float tolerance;   // 0: the value must be exactly `expected`
};

// Exact zeros are what lets the contribution lists drop taps, so they are
// checked to the bit; the rest within a few float steps of the true value.
const KernelValue kernel_values[] = {
    {"lanczos4", lanczos4, 0.0f, 1.0f, 0.0f},
    {"lanczos3", lanczos3, 0.0f, 1.0f, 0.0f},
    {"blackman_harris4", blackman_harris4, 0.0f, 1.0f, 1e-6f},
    {"blackman_harris3", blackman_harris3, 0.0f, 1.0f, 1e-6f},
    {"lanczos4", lanczos4, 1.0f, 0.0f, 0.0f},
    {"lanczos4", lanczos4, -2.0f, 0.0f, 0.0f},
    {"lanczos4", lanczos4, 3.0f, 0.0f, 0.0f},
    {"lanczos4", lanczos4, 4.0f, 0.0f, 0.0f},
    {"lanczos4", lanczos4, -4.5f, 0.0f, 0.0f},
    {"lanczos4", lanczos4, 1000.0f, 0.0f, 0.0f},
    {"lanczos4", lanczos4, 0.5f, 0.6203830f, 2e-6f},
    {"lanczos4", lanczos4, 1.5f, -0.1664152f, 2e-6f},
    {"lanczos4", lanczos4, 2.5f, 0.0599095f, 2e-6f},
    {"lanczos3", lanczos3, -1.0f, 0.0f, 0.0f},
    {"lanczos3", lanczos3, 2.0f, 0.0f, 0.0f},
    {"lanczos3", lanczos3, 3.0f, 0.0f, 0.0f},
    {"lanczos3", lanczos3, 3.5f, 0.0f, 0.0f},
    {"lanczos3", lanczos3, 0.5f, 0.6079271f, 2e-6f},
    {"blackman_harris4", blackman_harris4, 2.0f, 5.997e-5f, 1e-7f},
    {"blackman_harris4", blackman_harris4, -2.0f, 5.997e-5f, 1e-7f},
    {"blackman_harris3", blackman_harris3, 1.5f, 5.997e-5f, 1e-7f},
    {"blackman_harris3", blackman_harris3, -1.5f, 5.997e-5f, 1e-7f},
    {"blackman_harris4", blackman_harris4, 4.0f, 1.0f, 1e-5f},
    {"blackman_harris4", blackman_harris4, -4.0f, 1.0f, 1e-5f},
    {"blackman_harris3", blackman_harris3, 3.0f, 1.0f, 1e-5f},
    {"blackman_harris3", blackman_harris3, -3.0f, 1.0f, 1e-5f},
    {"blackman_harris4", blackman_harris4, 1.0f, 0.21747f, 1e-5f},
    {"blackman_harris4", blackman_harris4, 3.0f, 0.21747f, 1e-5f},
    {"blackman_harris4", blackman_harris4, -1.0f, 0.21747f, 1e-5f},
    {"blackman_harris3", blackman_harris3, 1.0f, 0.05564f, 1e-5f},
    {"blackman_harris3", blackman_harris3, 2.0f, 0.05564f, 1e-5f},
    {"blackman_harris4", blackman_harris4, 3.4133334f, 0.605f, 1e-3f},
    {"blackman_harris4", blackman_harris4, 1.7066667f, 0.0046f, 1e-4f},
};

TEST(Kernels, WorkedValues)
{
    for (const KernelValue& v : kernel_values) {
        float got = v.kernel(v.x);
        if (v.tolerance == 0.0f)
            EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(v.expected))
                << v.name << "(" << v.x << ") = " << got;
        else
            EXPECT_NEAR(got, v.expected, v.tolerance) << v.name << "(" << v.x << ")";
    }
}

TEST(Kernels, LanczosAreEvenToTheBit)
{
    for (float x = 0.0f; x < 5.0f; x += 0.0625f) {
        EXPECT_EQ(std::bit_cast<uint32_t>(lanczos4(x)), std::bit_cast<uint32_t>(lanczos4(-x))) << x;
        EXPECT_EQ(std::bit_cast<uint32_t>(lanczos3(x)), std::bit_cast<uint32_t>(lanczos3(-x))) << x;
    }
}

TEST(Kernels, BlackmanHarrisUsesTheSignedArgument)
{
    // Folding to |x| would make these equal; the periodic form keeps the
    // rounding of each side.
    float x = 1.7066667f;
    EXPECT_NE(std::bit_cast<uint32_t>(blackman_harris4(x)), std::bit_cast<uint32_t>(blackman_harris4(-x)));
    EXPECT_NEAR(blackman_harris4(x), blackman_harris4(-x), 1e-6f);
}

TEST(Kernels, NaNArgumentGivesZeroForLanczos)
{
    EXPECT_EQ(lanczos4(NAN), 0.0f);
    EXPECT_EQ(lanczos3(NAN), 0.0f);
}

// Every build must weigh taps with the same bits, or the Linux and the
// Windows binaries would write different files from one texture. The
// fingerprint of a dense sweep is pinned; a change to it means resized
// images change too.
TEST(Kernels, SameBitsOnEveryBuild)
{
    float (*const kernels[])(float) = {lanczos4, lanczos3, blackman_harris4, blackman_harris3};
    uint64_t hash = 1469598103934665603ull;
    for (auto kernel : kernels) {
        for (int32_t i = -12 * 4096; i <= 12 * 4096; i++) {
            hash ^= std::bit_cast<uint32_t>(kernel(float(i) / 4096.0f * 1.0001f));
            hash *= 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 0x3fb084002c50198aull) << std::hex << hash;
}

} // namespace
