// The arena need of one resize, worked by hand: what an item's own block
// is sized from, and what a memory budget may plan with.
#include <gtest/gtest.h>

#include "jobs/process.h"

namespace {

TEST(StageBytes, WorkedSizes)
{
    // 2048 x 2048 -> 2048 x 1024, vertical pass only: F0 (64 MiB), then F2
    // (32 MiB) and its list (1024 * 8 starts; scale 2 at radius 4 spans 8,
    // so 10 pairs of 16 bytes per destination; a clamp window of
    // ceil(2) + 3 offsets of 4 bytes).
    EXPECT_EQ(ordinary_stage_bytes(2048, 2048, 2048, 1024, 4.0f), 67108864 + 33554432 + 8192 + 163840 + 20480);
    EXPECT_EQ(streamed_stage_bytes(2048, 2048, 2048, 1024, 4.0f), 67108864 + 33554432 + 8192 + 163840 + 20480);

    // 4096 x 4096 -> 2048 x 1024: F0 (256 MiB) + F1 (128 MiB) + list does
    // not fit the standard block. Streamed: a band of 4 rows (256 KiB),
    // F1 and its list (16384 + 10 * 2048 * 16 + 5 * 2048 * 4), then F1 and
    // list + F2 and its list (8192 + 18 * 1024 * 16 + 7 * 1024 * 4).
    EXPECT_EQ(ordinary_stage_bytes(4096, 4096, 2048, 1024, 4.0f), 268435456 + 134217728 + 16384 + 327680 + 40960);
    EXPECT_EQ(streamed_stage_bytes(4096, 4096, 2048, 1024, 4.0f),
              134217728 + 16384 + 327680 + 40960 + 33554432 + 8192 + 294912 + 28672);

    // 8192 x 8192 -> 2048 x 1024 streamed: F1 (256 MiB) and its list
    // (16384 + 18 * 2048 * 16 + 7 * 2048 * 4) + F2 and its list
    // (8192 + 34 * 1024 * 16 + 11 * 1024 * 4).
    EXPECT_EQ(streamed_stage_bytes(8192, 8192, 2048, 1024, 4.0f),
              268435456 + 16384 + 589824 + 57344 + 33554432 + 8192 + 557056 + 45056);

    // 300 x 256 -> 512 x 256, horizontal only: F0 beside F1 and its list
    // (an enlargement has room for a whole radius-4 Lanczos, 4 + 2 pairs
    // twice, and a window of 4 offsets), then B (512 * 256 * 4) beside
    // F1's end, which is the larger once F0 is only a band of 54 rows.
    int64_t f1_end = 512 * 256 * 16 + 4096 + (4 + 2) * 512 * 16 + 4 * 512 * 4;
    EXPECT_EQ(ordinary_stage_bytes(300, 256, 512, 256, 4.0f), 300 * 256 * 16 + f1_end);
    EXPECT_EQ(streamed_stage_bytes(300, 256, 512, 256, 4.0f), f1_end + 512 * 256 * 4);
}

}  // namespace
