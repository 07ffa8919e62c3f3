// ASCII case folding, the one helper every layer compares names with.
#include <gtest/gtest.h>

#include "base/text_fold.h"

TEST(TextFold, AsciiCapitalsOnly)
{
    EXPECT_TRUE(text_equal_folded("--VERSION", "--version"));
    EXPECT_TRUE(text_equal_folded("C:\\In\\Dir", "c:\\in\\dIR"));
    EXPECT_FALSE(text_equal_folded("--versio", "--version"));
    EXPECT_FALSE(text_equal_folded("--versionX", "--version"));
    // Only ASCII capitals fold: bytes above 0x7F compare as they are.
    EXPECT_FALSE(text_equal_folded("\xC4", "\xE4"));
    // '@' and '[' sit just outside A..Z.
    EXPECT_FALSE(text_equal_folded("@[", "`{"));
    EXPECT_STREQ(text_match_prefix_folded("--INDIR=Dir", "--indir="), "Dir");
    EXPECT_STREQ(text_match_prefix_folded("--indir=", "--indir="), "");
    EXPECT_EQ(text_match_prefix_folded("--indi", "--indir="), nullptr);
}
