/*
 * Hands out memory from one heap block by moving two counters toward each other, so an allocation
 * is a bounds check and an addition, and freeing is setting a counter to zero. Both public
 * allocators go through alloc_at, which serves real and counting arenas alike. An item too large
 * for the standard block swaps its own block into raw, base and capacity, and the standard_ fields
 * bring the old one back. Requests that cannot be met leave through item_fatal, which does not
 * return.
 */
#include "memory/arena.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "memory/console.h"
#include "platform/platform.h"

// The 31 spare bytes let base move up to a 32-byte boundary without losing capacity.
static constexpr int64_t ARENA_BLOCK_BYTES = int64_t(ARENA_CAPACITY) + 31;

// A test hook's byte count, or `fallback` when unset or not a number.
static int64_t test_limit(const char* name, int64_t fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // Trailing characters make the whole value invalid: "64k" gives the fallback, not 64.
    return (*end || v < 0) ? fallback : int64_t(v);
}

bool arena_init(StageArena* arena)
{
    *arena = StageArena{};
    arena->raw = static_cast<uint8_t*>(std::malloc(size_t(ARENA_BLOCK_BYTES)));
    if (!arena->raw)
        return false;
    // Every worker touches its block afresh: large pages make that cheap.
    platform_prefer_large_pages(arena->raw, ARENA_BLOCK_BYTES);
    uintptr_t p = reinterpret_cast<uintptr_t>(arena->raw);
    arena->base = reinterpret_cast<uint8_t*>((p + 31) & ~uintptr_t(31));
    int64_t capacity = test_limit("KORVANTILE_TEST_ARENA_CAPACITY", ARENA_CAPACITY);
    // Rounded down to a multiple of 32 (1000 becomes 992), because work-end addresses are counted
    // back from capacity and would otherwise lose their alignment.
    arena->capacity = capacity < ARENA_CAPACITY ? int32_t(capacity & ~int64_t(31)) : ARENA_CAPACITY;
    arena->work_used = 0;
    arena->kept_used = 0;
    arena->current = ArenaEnd::Kept;
    arena->standard_raw = arena->raw;
    arena->standard_base = arena->base;
    arena->standard_capacity = arena->capacity;
    arena->item_block = false;
    arena->item_limit = test_limit("KORVANTILE_TEST_ITEM_LIMIT", INT64_MAX);
    return true;
}

bool arena_reserve_item(StageArena* arena, int64_t bytes)
{
    if (bytes <= arena->standard_capacity)
        return true;
    // The counters are 32-bit; an item beyond them is one nobody can have.
    int64_t capacity = arena_rounded(bytes);
    if (capacity > INT32_MAX - 31 || capacity > arena->item_limit)
        return false;
    auto* raw = static_cast<uint8_t*>(std::malloc(size_t(capacity + 31)));
    if (!raw)
        return false;
    // Only after the new block is in hand, so a failed request leaves the arena and its contents
    // untouched.
    arena_release_item(arena);
    uintptr_t p = reinterpret_cast<uintptr_t>(raw);
    arena->raw = raw;
    arena->base = reinterpret_cast<uint8_t*>((p + 31) & ~uintptr_t(31));
    arena->capacity = int32_t(capacity);
    arena->item_block = true;
    arena_reset(arena);
    return true;
}

void arena_release_item(StageArena* arena)
{
    // Without an item block, raw is the standard block and must survive, so a repeated call only
    // empties the arena.
    if (arena->item_block)
        std::free(arena->raw);
    arena->raw = arena->standard_raw;
    arena->base = arena->standard_base;
    arena->capacity = arena->standard_capacity;
    arena->item_block = false;
    arena_reset(arena);
}

StageArena arena_counter()
{
    StageArena arena{};
    arena.counting = true;
    return arena;
}

static void* alloc_at(StageArena* arena, ArenaEnd end, int64_t bytes)
{
    // Sized and compared in 64 bits: a request beyond the 32-bit range
    // reaches the fatal message, printed in full, instead of wrapping.
    int64_t m = bytes < 0 ? bytes : arena_rounded(bytes);
    int64_t free_bytes = arena->counting ? INT64_MAX : int64_t(arena->capacity) - arena->kept_used - arena->work_used;
    if (m < 0 || m > free_bytes)
        fatal_error_in(arena->text, "Couldn't allocate %lld bytes, only %lld bytes free!",
                       (long long)m, (long long)free_bytes);
    int64_t* used = end == ArenaEnd::Kept ? &arena->kept_used : &arena->work_used;
    // The kept end returns the old top; the work end returns the low edge of the new piece. With
    // 0x10000000 bytes and an empty work end, 100 bytes round to 128 and start at 0x0FFFFF80.
    int64_t offset = end == ArenaEnd::Kept ? *used : arena->capacity - (*used + m);
    *used += m;
    // Resets leave the peak alone, so it covers all stages.
    if (arena->kept_used + arena->work_used > arena->peak)
        arena->peak = arena->kept_used + arena->work_used;
    return arena->counting ? nullptr : arena->base + offset;
}

void* arena_alloc(StageArena* arena, int64_t bytes) { return alloc_at(arena, arena->current, bytes); }

void* arena_alloc_kept(StageArena* arena, int64_t bytes) { return alloc_at(arena, ArenaEnd::Kept, bytes); }

static void empty_end(StageArena* arena, ArenaEnd end)
{
    if (end == ArenaEnd::Kept)
        arena->kept_used = 0;
    else
        arena->work_used = 0;
}

void arena_begin_work(StageArena* arena)
{
    arena->current = ArenaEnd::Work;
    empty_end(arena, ArenaEnd::Work);
}

void arena_swap(StageArena* arena)
{
    // The end just filled stays intact as input, while older buffers at the other end are
    // overwritten.
    arena->current = arena->current == ArenaEnd::Kept ? ArenaEnd::Work : ArenaEnd::Kept;
    empty_end(arena, arena->current);
}

void arena_begin_at(StageArena* arena, ArenaEnd end)
{
    arena->current = end;
    empty_end(arena, end);
}

void arena_reset(StageArena* arena)
{
    arena->work_used = 0;
    arena->kept_used = 0;
}

void fatal_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    item_fatal(nullptr, format, args);
}

void fatal_error_in(ItemText* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    item_fatal(text, format, args);
}

int64_t elapsed_ms()
{
    // A separate flag, since 0 may be a genuine tick count.
    static bool started = false;
    static uint64_t start_tick = 0;
    uint64_t now = platform_tick_ms();
    if (!started) {
        started = true;
        start_tick = now;
        return 0;
    }
    return int64_t(now - start_tick);
}
