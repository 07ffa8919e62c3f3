// The stage arena: one 256 MiB block that holds every intermediate buffer
// of one file. Each worker owns one and passes it explicitly; the run
// driver reserves the first worker's at start-up, the pool each further
// worker's for a batch. Its two ends have roles: the kept end (the bottom)
// holds what lives for the whole item, the result B, and the work end (the
// top) every stage buffer and list (`arena_alloc_kept`, `arena_begin_work`,
// then `arena_alloc` at the current end). Only the whole-image reference
// stages let the ends take turns (`arena_begin_at`). A counting arena
// (`arena_counter`) takes the same requests without memory and sums them,
// rounded and at the same ends, into the peak an item needs: the stages
// are laid out once against it and once for real, so the need cannot drift
// from the allocations. Emptying is a counter reset; the
// block is never cleared, and is freed only with its worker. Every address
// it hands out is 32-byte aligned. A request that does not fit ends the run
// via fatal_error_in, after the lines of the items before it.
// An item whose buffers need more than the standard block gets a block of
// its own, obtained before its first stage and released when it is done,
// so no valid image ends the run; only that block can fail, and its caller
// reports it as the item's error.
//
// fatal_error and elapsed_ms are declared here too, as process-wide helpers
// below every subsystem; fatal_error's message goes out through the console.
#pragma once

#include <cstdarg>
#include <cstdint>

struct ItemText;

enum class ArenaEnd : int32_t {
    Kept,   // the bottom: what lives for the whole item
    Work,   // the top: the stage buffers and lists
};

struct StageArena {
    uint8_t* raw;          // block as obtained from the heap
    uint8_t* base;         // raw rounded up to 32
    int32_t capacity;      // 0x10000000
    int64_t work_used;     // grows down from base + capacity
    int64_t kept_used;     // grows up from base
    ArenaEnd current;      // where arena_alloc takes from
    bool counting;         // no memory: requests are only summed
    int64_t peak;          // largest kept_used + work_used so far
    // The standard block, kept here while an item's own block stands in
    // for it (raw, base and capacity then describe the item's block).
    uint8_t* standard_raw;
    uint8_t* standard_base;
    int32_t standard_capacity;
    bool item_block;       // raw is the current item's own block
    int64_t item_limit;    // largest item block granted (test hook; else no limit)
    ItemText* text;        // the owner's item lines: a fatal end prints after them
};

constexpr int32_t ARENA_CAPACITY = 0x10000000;

// Called once per arena before anything uses it (by the run driver for the
// first, by the pool for each further worker's). False when the block
// cannot be obtained. Two test-only environment variables bend it so that small images can
// reach the large-item path: KORVANTILE_TEST_ARENA_CAPACITY lowers the
// standard block's capacity (bytes), KORVANTILE_TEST_ITEM_LIMIT refuses
// item blocks above that many bytes as if the memory could not be had.
bool arena_init(StageArena* arena);
// A counting arena: no block, no limit, every request summed as the real
// arena would take it; its `peak` is then what those requests need. Every
// address it hands out is null, so code run against it allocates and
// stops before it writes (`arena->counting`).
StageArena arena_counter();
// At the current end. Byte counts are 64-bit so that a product of image
// sides cannot wrap.
void* arena_alloc(StageArena* arena, int64_t bytes);
// At the kept end, whichever end is current.
void* arena_alloc_kept(StageArena* arena, int64_t bytes);
// Empties the work end and makes it current: the stages' buffers and
// lists go there while B stays at the kept end.
void arena_begin_work(StageArena* arena);
// What a request of `bytes` takes of the block: rounded up to the 32-byte
// alignment every allocation keeps. Sizes computed ahead of a stage use it,
// so they count exactly what arena_alloc will take.
constexpr int64_t arena_rounded(int64_t bytes) { return (bytes + 31) & ~int64_t(31); }
// The whole-image reference only: the other end becomes current and is
// emptied, so the ends take the roles in turn.
void arena_swap(StageArena* arena);
// Empties `end` and makes it current. The whole-image reference names its
// ends by what they hold (a stage's input, its output) and begins each
// stage's output at the end its input does not hold.
void arena_begin_at(StageArena* arena, ArenaEnd end);
// Empties both ends.
void arena_reset(StageArena* arena);

// Makes room for an item that needs `bytes` in all: nothing when the
// standard block holds it, else a block of its own, empty, current end unchanged.
// False when that memory cannot be had; the arena is then as before.
bool arena_reserve_item(StageArena* arena, int64_t bytes);
// Releases the item's own block, if any; the arena is back on the empty
// standard block.
void arena_release_item(StageArena* arena);

// Flushes stdout, prints "Fatal error: " and the formatted message to
// stderr, breaks into an attached debugger, and exits with code 666 through
// exit(). Never returns.
[[noreturn]] void fatal_error(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
// The same from inside a work item: the message comes after the lines of
// every earlier item and of `text`'s own (console.h); null is fatal_error.
[[noreturn]] void fatal_error_in(ItemText* text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// First call latches the tick count and returns 0; later calls return the
// milliseconds since then.
int64_t elapsed_ms();
