#include "memory/arena.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "memory/console.h"
#include "platform/platform.h"

static constexpr int64_t ARENA_BLOCK_BYTES = int64_t(ARENA_CAPACITY) + 31;

bool arena_init(StageArena* arena)
{
    *arena = StageArena{};
    arena->raw = static_cast<uint8_t*>(std::malloc(size_t(ARENA_BLOCK_BYTES)));
    if (!arena->raw)
        return false;
    uintptr_t p = reinterpret_cast<uintptr_t>(arena->raw);
    arena->base = reinterpret_cast<uint8_t*>((p + 31) & ~uintptr_t(31));
    arena->capacity = ARENA_CAPACITY;
    return true;
}

void* arena_alloc(StageArena* arena, int64_t bytes)
{
    // Sized and compared in 64 bits: a request beyond the 32-bit range
    // reaches the fatal message, printed in full, instead of wrapping.
    int64_t m = bytes < 0 ? bytes : (bytes + 31) & ~int64_t(31);
    int64_t free_bytes = int64_t(arena->capacity) - arena->bottom_used - arena->top_used;
    if (m < 0 || m > free_bytes)
        fatal_error_in(arena->text, "Couldn't allocate %lld bytes, only %lld bytes free!",
                       (long long)m, (long long)free_bytes);
    if (arena->side == 0) {
        uint8_t* result = arena->base + arena->bottom_used;
        arena->bottom_used += int32_t(m);
        return result;
    }
    arena->top_used += int32_t(m);
    return arena->base + arena->capacity - arena->top_used;
}

void arena_swap(StageArena* arena)
{
    arena->side ^= 1;
    if (arena->side == 0)
        arena->bottom_used = 0;
    else
        arena->top_used = 0;
}

void arena_reset(StageArena* arena)
{
    arena->top_used = 0;
    arena->bottom_used = 0;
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
