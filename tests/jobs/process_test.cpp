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
    // spans 8, so 10 pairs of 16 bytes per destination; a clamp window of
    // ceil(2) + 3 offsets of 4 bytes).
    int64_t list = 8192 + 163840 + 20480;
    EXPECT_EQ(whole_stage_bytes(2048, 2048, 2048, 1024, 4.0f), 67108864 + 33554432 + list);
    // Streamed: B (8 MiB), the list, 8 finished rows (256 KiB) and F1 rows
    // of 32 KiB. The whole Lanczos support reaches 8 rows either side of a
    // centre, so 8 are read round each edge; destination y reads rows
    // 2y - 8 .. 2y + 9, made 8 at a time after the 8 bottom rows, and a
    // row's slot is free once the band that completes its last reader is
    // made: a ring of 24 (row 8, last read by destination 8, complete with
    // row 25, made in the band that ends at row 31). A mark per destination
    // and F1 row says which a second run over a few rows makes.
    EXPECT_EQ(streamed_stage_bytes(2048, 2048, 2048, 1024, l4),
              8388608 + list + 262144 + (8 + 8 + 24) * 32768 + (1024 + 2048));

    // 4096 x 4096 -> 2048 x 1024. Whole: F0 (256 MiB) + F1 (128 MiB) +
    // the horizontal list (16384 + 10 * 2048 * 16 + 5 * 2048 * 4).
    // Streamed: B, that list and a band of 4 source rows (256 KiB), the
    // vertical list (8192 + 18 * 1024 * 16 + 7 * 1024 * 4), 8 finished
    // rows, and F1 rows: the taps reach 16 rows either side, 15 past each
    // edge, destination y reads rows 4y - 15 .. 4y + 18, and the ring is 35
    // (4 rows a band, made after the 15 bottom rows).
    int64_t horizontal = 16384 + 327680 + 40960;
    int64_t vertical = 8192 + 294912 + 28672;
    EXPECT_EQ(whole_stage_bytes(4096, 4096, 2048, 1024, 4.0f), 268435456 + 134217728 + horizontal);
    EXPECT_EQ(streamed_stage_bytes(4096, 4096, 2048, 1024, l4),
              8388608 + horizontal + 262144 + vertical + 262144 + (15 + 15 + 35) * 32768 + (1024 + 4096));

    // 300 x 256 -> 512 x 256, horizontal only: F0 beside F1 and its list
    // (an enlargement has room for a whole radius-4 Lanczos, 4 + 2 pairs
    // twice, and a window of 4 offsets), then B beside F1's end. Streamed:
    // B, the list, a band of 54 source rows, the 54 rows it makes and the
    // rows' marks.
    int64_t wide = 4096 + (4 + 2) * 512 * 16 + 4 * 512 * 4;
    EXPECT_EQ(whole_stage_bytes(300, 256, 512, 256, 4.0f), 300 * 256 * 16 + 512 * 256 * 16 + wide);
    EXPECT_EQ(streamed_stage_bytes(300, 256, 512, 256, l4),
              512 * 256 * 4 + wide + 54 * 300 * 16 + 54 * 512 * 16 + (256 + 256));
}

}  // namespace
