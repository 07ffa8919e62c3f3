// The stage arena: one 256 MiB block that holds every intermediate buffer
// of one file. Each worker owns one and passes it explicitly; the run
// driver reserves the first at start-up. It is used from both ends: a stage
// allocates its output at the current end while its input lives at the other,
// then `arena_swap` turns the roles round. Emptying is a counter reset; the
// block is never cleared and never released. Every address it hands out is
// 32-byte aligned. A request that does not fit ends the run via fatal_error.
//
// fatal_error and elapsed_ms live here too: the arena is fatal_error's first
// user, and both are process-wide helpers below every subsystem.
#pragma once

#include <cstdarg>
#include <cstdint>

struct ItemText;

struct StageArena {
    uint8_t* raw;          // block as obtained from the heap
    uint8_t* base;         // raw rounded up to 32
    int32_t capacity;      // 0x10000000
    int32_t top_used;      // grows down from base + capacity
    int32_t bottom_used;   // grows up from base
    int32_t side;          // 0: bottom end, 1: top end
    ItemText* text;        // the owner's item lines: a fatal end prints after them
};

constexpr int32_t ARENA_CAPACITY = 0x10000000;

// Called once per arena before anything uses it (by the run driver for the
// first, by the pool for each further worker's). False when the block
// cannot be obtained.
bool arena_init(StageArena* arena);
// Byte counts are 64-bit so that a product of image sides cannot wrap.
void* arena_alloc(StageArena* arena, int64_t bytes);
void arena_swap(StageArena* arena);
void arena_reset(StageArena* arena);

// Prints "Fatal error: " and the formatted message to stderr, breaks into an
// attached debugger, and exits with code 666 through exit(), so stdout is
// flushed. Never returns.
[[noreturn]] void fatal_error(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
// The same from inside a work item: the message comes after the lines of
// every earlier item and of `text`'s own (console.h); null is fatal_error.
[[noreturn]] void fatal_error_in(ItemText* text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// First call latches the tick count and returns 0; later calls return the
// milliseconds since then.
int64_t elapsed_ms();
