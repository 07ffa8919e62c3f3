// The arena need of one resize, worked by hand: what an item's own block
// is sized from, and what a memory budget may plan with.
#include <gtest/gtest.h>

#include "jobs/process.h"
#include "resample/kernels.h"

namespace {

TEST(StageBytes, WorkedSizes)
{
    const ResizeFilter l4{lanczos4, 4.0f};

    // 2048 x 2048 -> 2048 x 1024, vertical pass only. Whole: F0 (64 MiB),
    // then F2 (32 MiB) and its list (1024 * 8 starts; scale 2 at radius 4
    // spans 8, so 10 pairs of 16 bytes per destination).
    EXPECT_EQ(whole_stage_bytes(2048, 2048, 2048, 1024, 4.0f), 67108864 + 33554432 + 8192 + 163840);
    // Streamed: B (8 MiB), the list, 8 finished rows (256 KiB) and F1 rows
    // of 32 KiB: 4 read round each edge (the taps reach 4 rows either side
    // of a centre) and a ring of 16. Destination y reads up to row 2y + 5,
    // made in a band of 8 rows; a row's slot is free once its last reader's
    // band is out, up to 16 rows later.
    EXPECT_EQ(streamed_stage_bytes(2048, 2048, 2048, 1024, l4), 8388608 + 8192 + 163840 + 262144 + 24 * 32768);

    // 4096 x 4096 -> 2048 x 1024. Whole: F0 (256 MiB) + F1 (128 MiB) +
    // list. Streamed: B, the horizontal list (16384 + 10 * 2048 * 16) and a
    // band of 4 source rows (256 KiB), the vertical list (8192 + 18 * 1024
    // * 16), 8 finished rows, and F1 rows: the taps reach 8 rows either
    // side, 7 past each edge, and a ring of 19 (destination y reads rows
    // 4y - 7 .. 4y + 10; made 4 at a time after the 7 bottom rows).
    EXPECT_EQ(whole_stage_bytes(4096, 4096, 2048, 1024, 4.0f), 268435456 + 134217728 + 16384 + 327680);
    EXPECT_EQ(streamed_stage_bytes(4096, 4096, 2048, 1024, l4),
              8388608 + 16384 + 327680 + 262144 + 8192 + 294912 + 262144 + 33 * 32768);

    // 300 x 256 -> 512 x 256, horizontal only: F0 beside F1 and its list
    // (scale 0.586 spans 3), then B beside F1's end. Streamed: B, the
    // list, a band of 54 source rows and the 54 rows it makes.
    int64_t f1_end = 512 * 256 * 16 + 4096 + (3 + 2) * 512 * 16;
    EXPECT_EQ(whole_stage_bytes(300, 256, 512, 256, 4.0f), 300 * 256 * 16 + f1_end);
    EXPECT_EQ(streamed_stage_bytes(300, 256, 512, 256, l4),
              512 * 256 * 4 + 4096 + (3 + 2) * 512 * 16 + 54 * 300 * 16 + 54 * 512 * 16);
}

}  // namespace
