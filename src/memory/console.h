// Console output: the one place where lines reach standard output and
// standard error (the terminal's status line, drawn and erased by the run
// driver's progress module through the hooks below, is the one exception),
// and the funnel that keeps a parallel run's lines in
// work-list order. A worker prints an item's lines into its ItemText; when
// the item is finished they go out, or are held until every earlier item's
// lines are out, so the streams read exactly as one thread would print
// them. A fatal end inside an item is held the same way: the earlier items'
// lines, then the item's own, then the fatal message, then nothing more.
// Owns the held texts of one run; never formats a name or decides a line.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "platform/platform.h"

enum class ConsoleStream : uint8_t { Out = 0, Err = 1 };

// Writes the bytes to their stream at once. Standard output is flushed
// before anything goes to standard error, so a log that takes both streams
// keeps each line where it was printed. Every line the tool prints passes
// through here; only the status line does not.
void console_write(ConsoleStream stream, const char* bytes, int64_t size);

// Called around every write of console_write, and before a fatal end: how
// a status line on the terminal (the run driver's) steps aside for an
// ordinary line and comes back. Set by the run driver before any worker
// starts; all null: none.
struct ConsoleHooks {
    void (*before_write)(void* context);
    void (*after_write)(void* context);
    void* context;
};
void console_set_hooks(ConsoleHooks hooks);
void console_print(ConsoleStream stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void console_vprint(ConsoleStream stream, const char* format, va_list args);

struct OutputOrder;

// The lines of the item a worker is on: records of (stream, bytes), in the
// order printed. With no `order` they are not held but written at once, as
// a single-threaded run does.
struct ItemText {
    uint8_t* bytes;
    int64_t size;
    int64_t capacity;
    OutputOrder* order;   // null: written straight through
    int32_t item;         // the work-list index the text belongs to
    // Called first by a fatal end (may be null): how a worker ends the
    // earlier item it still holds, whose lines the message waits for.
    void (*before_fatal)(void* context) = nullptr;
    void* before_fatal_context = nullptr;
};

// Appends one formatted piece to `text`; a null `text` prints at once.
void item_print(ItemText* text, ConsoleStream stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Ends the run from inside an item: "Fatal error: " and the message on
// standard error after every earlier item's lines and the item's own, then
// exit code 666. A null `text` is a fatal end outside any item.
[[noreturn]] void item_fatal(ItemText* text, const char* format, va_list args);

// The order of one parallel run over `count` items.
struct OutputOrder {
    PlatformMutex lock;
    PlatformCond never;         // where a worker whose item ended the run waits
    int32_t count;
    int32_t next;               // the first item whose lines are not out yet
    ItemText* held;             // per item: lines finished before their turn
    bool* finished;
    std::atomic<bool> ending;   // a fatal end is on its way out
    std::atomic<int32_t> ending_item;   // the item whose fatal end waits, or -1
    // Told once an item has ended the run, with the order's lock held (may
    // be null): how a pool whose workers wait for something else hears it.
    void (*woken)(void* context);
    void* woken_context;
};

// Called by the pool before the workers start; false when the per-item
// tables cannot be obtained.
bool output_order_init(OutputOrder* order, int32_t count);
void output_order_release(OutputOrder* order);

// Called by a worker when its item is done: its lines go out now if every
// earlier item's are out (and then every held item that follows), else
// they are held. `text` is empty afterwards, ready for the next item.
void output_order_finish(OutputOrder* order, ItemText* text);

// True once an item has ended the run; workers take no further items.
bool output_order_ending(const OutputOrder* order);
// The item that ended the run, or -1: a pool that hands items out in
// another order than the list's still runs every earlier one, whose lines
// come out before the message.
int32_t output_order_ending_item(const OutputOrder* order);

// Called by the pool once an interrupted batch's workers are done: the
// lines of finished items still held behind an item that never ran go out
// now, in list order, so every item that did its work is reported.
void output_order_write_held(OutputOrder* order);
