#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "memory/arena.h"
#include "support/exit_status.h"
#include "support/support.h"

class Arena : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_arena_init();
        arena = test_arena();
    }
    StageArena* arena = nullptr;
};

TEST_F(Arena, RoundsRequestsToThirtyTwoBytesAndAligns)
{
    uint8_t* a = static_cast<uint8_t*>(arena_alloc(arena, 1));
    uint8_t* b = static_cast<uint8_t*>(arena_alloc(arena, 32));
    uint8_t* c = static_cast<uint8_t*>(arena_alloc(arena, 0));
    uint8_t* d = static_cast<uint8_t*>(arena_alloc(arena, 33));
    EXPECT_EQ(a, arena->base);
    EXPECT_EQ(b, a + 32);
    EXPECT_EQ(c, b + 32);  // a zero request takes nothing and returns the current end
    EXPECT_EQ(d, c);
    EXPECT_EQ(arena->kept_used, 128);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(arena->base) % 32, 0u);
}

TEST_F(Arena, BothEndsAndSwap)
{
    uint8_t* first = static_cast<uint8_t*>(arena_alloc(arena, 64));
    first[0] = 0xAB;
    arena_swap(arena);
    uint8_t* second = static_cast<uint8_t*>(arena_alloc(arena, 32));
    EXPECT_EQ(second, arena->base + arena->capacity - 32);
    EXPECT_EQ(first[0], 0xAB);
    EXPECT_EQ(arena->kept_used, 64);  // the other end keeps its contents
    arena_swap(arena);                        // empties the bottom end
    EXPECT_EQ(arena_alloc(arena, 32), arena->base);
    EXPECT_EQ(arena->work_used, 32);
}

// Beginning at an end empties that end only and makes it current, from
// either end: the other end's bytes and counts stay.
TEST_F(Arena, BeginAtEmptiesOnlyThatEnd)
{
    for (ArenaEnd before : {ArenaEnd::Kept, ArenaEnd::Work})
        for (ArenaEnd end : {ArenaEnd::Kept, ArenaEnd::Work}) {
            arena_reset(arena);
            arena->current = before;
            uint8_t* kept = static_cast<uint8_t*>(arena_alloc_kept(arena, 64));
            arena_begin_work(arena);
            uint8_t* work = static_cast<uint8_t*>(arena_alloc(arena, 96));
            kept[0] = 0xAB;
            work[0] = 0xCD;
            arena_begin_at(arena, end);
            EXPECT_EQ(arena->current, end);
            EXPECT_EQ(arena->kept_used, end == ArenaEnd::Kept ? 0 : 64);
            EXPECT_EQ(arena->work_used, end == ArenaEnd::Work ? 0 : 96);
            EXPECT_EQ(end == ArenaEnd::Kept ? work[0] : kept[0], end == ArenaEnd::Kept ? 0xCD : 0xAB);
            uint8_t* next = static_cast<uint8_t*>(arena_alloc(arena, 32));
            EXPECT_EQ(next, end == ArenaEnd::Kept ? arena->base : arena->base + arena->capacity - 32);
        }
}

// B at the kept end stays while the stages take the work end and empty it
// again, whichever end was current before.
TEST_F(Arena, KeptEndAndWorkEndByRole)
{
    for (ArenaEnd before : {ArenaEnd::Kept, ArenaEnd::Work}) {
        arena_reset(arena);
        arena->current = before;
        uint8_t* b = static_cast<uint8_t*>(arena_alloc_kept(arena, 64));
        EXPECT_EQ(b, arena->base);
        b[0] = 0xAB;
        arena_begin_work(arena);
        EXPECT_EQ(arena->current, ArenaEnd::Work);
        EXPECT_EQ(arena_alloc(arena, 32), arena->base + arena->capacity - 32);
        EXPECT_EQ(arena_alloc_kept(arena, 1), arena->base + 64);  // the kept end, though work is current
        arena_begin_work(arena);   // empties the work end only
        EXPECT_EQ(arena->work_used, 0);
        EXPECT_EQ(arena->kept_used, 96);
        EXPECT_EQ(b[0], 0xAB);
    }
}

// The counting arena sums what the real one takes, rounded, at both ends,
// and keeps the largest total; an end emptied by a swap stops counting.
TEST_F(Arena, CounterTakesTheRealArenasPeak)
{
    StageArena counter = arena_counter();
    for (StageArena* a : {arena, &counter}) {
        arena_reset(a);
        a->peak = 0;
        a->current = ArenaEnd::Kept;
        arena_alloc(a, 100);       // 128
        arena_swap(a);
        arena_alloc(a, 33);        // 64: 192 in all
        arena_swap(a);             // the kept end emptied
        arena_alloc(a, 1);         // 32: 96
        arena_alloc_kept(a, 64);   // 64: 160
    }
    EXPECT_EQ(counter.peak, 192);
    EXPECT_EQ(arena->peak, counter.peak);
    EXPECT_EQ(counter.kept_used, arena->kept_used);
    EXPECT_EQ(counter.work_used, arena->work_used);
    EXPECT_EQ(arena_alloc(&counter, int64_t(1) << 40), nullptr);   // no limit, no memory
    EXPECT_EQ(counter.peak, (int64_t(1) << 40) + 160);
}

TEST_F(Arena, ResetKeepsTheSide)
{
    arena_swap(arena);
    arena_alloc(arena, 100);
    arena_reset(arena);
    EXPECT_EQ(arena->current, ArenaEnd::Work);
    EXPECT_EQ(arena_alloc(arena, 100), arena->base + arena->capacity - 128);
}

TEST_F(Arena, WholeBlockThenNothingMore)
{
    EXPECT_EQ(arena_alloc(arena, 268435456), arena->base);
    EXPECT_EQ(arena_alloc(arena, 0), arena->base + arena->capacity);
    EXPECT_EXIT(arena_alloc(arena, 1), ::testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "^Fatal error: Couldn't allocate 32 bytes, only 0 bytes free!$");
}

TEST_F(Arena, OversizedRequestsAreFatalAndPrintedInFull)
{
    arena_alloc(arena, 1000);
    // A 64-bit request past the 32-bit range must not wrap into a small one.
    EXPECT_EXIT(arena_alloc(arena, int64_t(1) << 32), ::testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "^Fatal error: Couldn't allocate 4294967296 bytes, only 268434432 bytes free!$");
    // The check counts both ends: a stage may fail although its own end is empty.
    arena_swap(arena);
    EXPECT_EXIT(arena_alloc(arena, 268435456), ::testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "only 268434432 bytes free!$");
}

// Run in a fresh process (the threadsafe style starts the test program
// again), so the call below is the first whatever ran before it. The
// steady clock read around the calls is the independent measure.
TEST(ElapsedMs, FirstCallIsZeroAndTimeOnlyGrows)
{
    std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto s0 = std::chrono::steady_clock::now();
            int64_t first = elapsed_ms();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            int64_t later = elapsed_ms();
            int64_t steady = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - s0).count();
            int64_t last = elapsed_ms();
            std::fprintf(stderr, "first %lld, later %lld, last %lld, steady %lld\n",
                         (long long)first, (long long)later, (long long)last, (long long)steady);
            // The system tick may be as coarse as 16 ms (Windows).
            bool ok = first == 0 && later >= 15 && later <= steady + 16 && last >= later;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(Arena, ItemBlockStandsInForTheStandardOneUntilReleased)
{
    uint8_t* standard = arena->base;
    EXPECT_TRUE(arena_reserve_item(arena, arena->capacity));  // fits: nothing changes
    EXPECT_EQ(arena->base, standard);
    arena_alloc(arena, 64);
    int64_t bytes = int64_t(ARENA_CAPACITY) + 33;
    ASSERT_TRUE(arena_reserve_item(arena, bytes));
    EXPECT_NE(arena->base, standard);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(arena->base) % 32, 0u);
    EXPECT_EQ(arena->capacity, ARENA_CAPACITY + 64);
    EXPECT_EQ(arena->kept_used, 0);  // the item's block starts empty
    EXPECT_EQ(arena_alloc(arena, bytes), arena->base);
    EXPECT_EQ(arena->kept_used, arena->capacity);
    arena_release_item(arena);
    EXPECT_EQ(arena->base, standard);
    EXPECT_EQ(arena->capacity, ARENA_CAPACITY);
    EXPECT_EQ(arena->kept_used, 0);
}

TEST_F(Arena, ItemBlockBeyondReachLeavesTheArenaAsItWas)
{
    arena_alloc(arena, 64);
    uint8_t* standard = arena->base;
    EXPECT_FALSE(arena_reserve_item(arena, int64_t(1) << 40));
    int64_t saved = arena->item_limit;
    arena->item_limit = int64_t(ARENA_CAPACITY) * 2;
    EXPECT_FALSE(arena_reserve_item(arena, int64_t(ARENA_CAPACITY) * 2 + 1));
    arena->item_limit = saved;
    EXPECT_EQ(arena->base, standard);
    EXPECT_EQ(arena->kept_used, 64);
}
