#include "memory/arena.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

StageArena g_arena;

static constexpr int64_t ARENA_BLOCK_BYTES = int64_t(ARENA_CAPACITY) + 31;

// A test hook's byte count, or `fallback` when unset or not a number.
static int64_t test_limit(const char* name, int64_t fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    return (*end || v < 0) ? fallback : int64_t(v);
}

void arena_init()
{
    g_arena.raw = static_cast<uint8_t*>(std::malloc(size_t(ARENA_BLOCK_BYTES)));
    if (!g_arena.raw)
        fatal_error("Couldn't reserve the %lld-byte stage arena!\n",
                    (long long)ARENA_BLOCK_BYTES);
    uintptr_t p = reinterpret_cast<uintptr_t>(g_arena.raw);
    g_arena.base = reinterpret_cast<uint8_t*>((p + 31) & ~uintptr_t(31));
    int64_t capacity = test_limit("KORVANTILE_TEST_ARENA_CAPACITY", ARENA_CAPACITY);
    g_arena.capacity = capacity < ARENA_CAPACITY ? int32_t(capacity & ~int64_t(31)) : ARENA_CAPACITY;
    g_arena.top_used = 0;
    g_arena.bottom_used = 0;
    g_arena.side = 0;
    g_arena.standard_raw = g_arena.raw;
    g_arena.standard_base = g_arena.base;
    g_arena.standard_capacity = g_arena.capacity;
    g_arena.item_block = false;
    g_arena.item_limit = test_limit("KORVANTILE_TEST_ITEM_LIMIT", INT64_MAX);
}

bool arena_reserve_item(int64_t bytes)
{
    if (bytes <= g_arena.standard_capacity)
        return true;
    // The counters are 32-bit; an item beyond them is one nobody can have.
    int64_t capacity = (bytes + 31) & ~int64_t(31);
    if (capacity > INT32_MAX - 31 || capacity > g_arena.item_limit)
        return false;
    auto* raw = static_cast<uint8_t*>(std::malloc(size_t(capacity + 31)));
    if (!raw)
        return false;
    arena_release_item();
    uintptr_t p = reinterpret_cast<uintptr_t>(raw);
    g_arena.raw = raw;
    g_arena.base = reinterpret_cast<uint8_t*>((p + 31) & ~uintptr_t(31));
    g_arena.capacity = int32_t(capacity);
    g_arena.item_block = true;
    arena_reset();
    return true;
}

void arena_release_item()
{
    if (g_arena.item_block)
        std::free(g_arena.raw);
    g_arena.raw = g_arena.standard_raw;
    g_arena.base = g_arena.standard_base;
    g_arena.capacity = g_arena.standard_capacity;
    g_arena.item_block = false;
    arena_reset();
}

void* arena_alloc(int64_t bytes)
{
    // Sized and compared in 64 bits: a request beyond the 32-bit range
    // reaches the fatal message, printed in full, instead of wrapping.
    int64_t m = bytes < 0 ? bytes : (bytes + 31) & ~int64_t(31);
    int64_t free_bytes = int64_t(g_arena.capacity) - g_arena.bottom_used - g_arena.top_used;
    if (m < 0 || m > free_bytes)
        fatal_error("Couldn't allocate %lld bytes, only %lld bytes free!",
                    (long long)m, (long long)free_bytes);
    if (g_arena.side == 0) {
        uint8_t* result = g_arena.base + g_arena.bottom_used;
        g_arena.bottom_used += int32_t(m);
        return result;
    }
    g_arena.top_used += int32_t(m);
    return g_arena.base + g_arena.capacity - g_arena.top_used;
}

void arena_swap()
{
    g_arena.side ^= 1;
    if (g_arena.side == 0)
        g_arena.bottom_used = 0;
    else
        g_arena.top_used = 0;
}

void arena_reset()
{
    g_arena.top_used = 0;
    g_arena.bottom_used = 0;
}

void fatal_error(const char* format, ...)
{
    // The lines printed so far come first, also when both streams share a file.
    std::fflush(stdout);
    std::fputs("Fatal error: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    if (platform_debugger_present())
        platform_debug_break();
    std::exit(666);
}

int64_t elapsed_ms()
{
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
