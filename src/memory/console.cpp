#include "memory/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A record is one kind byte, a 32-bit length and the bytes. A fatal record
// goes to standard error and ends the run once it is out.
static constexpr uint8_t RECORD_FATAL = 2;
static constexpr int64_t RECORD_HEADER = 5;
static constexpr int64_t ITEM_TEXT_MIN_BYTES = 1024;
static constexpr int FATAL_EXIT_CODE = 666;

static ConsoleHooks g_hooks;

void console_set_hooks(ConsoleHooks hooks)
{
    g_hooks = hooks;
}

void console_write(ConsoleStream stream, const char* bytes, int64_t size)
{
    if (size <= 0)
        return;
    if (g_hooks.before_write)
        g_hooks.before_write(g_hooks.context);
    if (stream == ConsoleStream::Err) {
        // Flushed on both sides: the Windows C runtime buffers standard
        // error too when it is not a console.
        std::fflush(stdout);
        std::fwrite(bytes, 1, size_t(size), stderr);
        std::fflush(stderr);
    } else {
        std::fwrite(bytes, 1, size_t(size), stdout);
    }
    if (g_hooks.after_write)
        g_hooks.after_write(g_hooks.context);
}

// Formats into `small`, or into a heap block when it does not fit; returns
// the length (negative on a format error) and sets *out.
static int format_text(char* small, size_t small_size, char** out, const char* format,
                       va_list args)
{
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, small_size, format, args);
    *out = small;
    if (n >= 0 && size_t(n) >= small_size) {
        char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
        if (big) {
            std::vsnprintf(big, size_t(n) + 1, format, again);
            *out = big;
        } else {
            n = int(small_size) - 1;   // print what fitted rather than nothing
        }
    }
    va_end(again);
    return n;
}

void console_vprint(ConsoleStream stream, const char* format, va_list args)
{
    char small[1024];
    char* text;
    int n = format_text(small, sizeof small, &text, format, args);
    if (n > 0)
        console_write(stream, text, n);
    if (text != small)
        std::free(text);
}

void console_print(ConsoleStream stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    console_vprint(stream, format, args);
    va_end(args);
}

// Appends one record; false when the text cannot grow.
static bool append_record(ItemText* text, uint8_t kind, const char* bytes, int64_t size)
{
    int64_t need = text->size + RECORD_HEADER + size;
    if (need > text->capacity) {
        int64_t cap = text->capacity * 2;
        if (cap < ITEM_TEXT_MIN_BYTES)
            cap = ITEM_TEXT_MIN_BYTES;
        if (cap < need)
            cap = need;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(text->bytes, size_t(cap)));
        if (!grown)
            return false;
        text->bytes = grown;
        text->capacity = cap;
    }
    uint8_t* at = text->bytes + text->size;
    uint32_t length = uint32_t(size);
    at[0] = kind;
    std::memcpy(at + 1, &length, 4);
    std::memcpy(at + RECORD_HEADER, bytes, size_t(size));
    text->size = need;
    return true;
}

[[noreturn]] static void end_run()
{
    // The status line goes for good: the fatal message is the last text.
    if (g_hooks.before_write)
        g_hooks.before_write(g_hooks.context);
    std::fflush(stderr);
    if (platform_debugger_present())
        platform_debug_break();
    std::exit(FATAL_EXIT_CODE);
}

// Writes every record of `text` and empties it; a fatal record ends the run
// right after it is out. Called with the order's lock held.
static void write_records(ItemText* text)
{
    int64_t at = 0;
    while (at < text->size) {
        uint8_t kind = text->bytes[at];
        uint32_t length;
        std::memcpy(&length, text->bytes + at + 1, 4);
        const char* bytes = reinterpret_cast<const char*>(text->bytes + at + RECORD_HEADER);
        console_write(kind == uint8_t(ConsoleStream::Out) ? ConsoleStream::Out : ConsoleStream::Err,
                      bytes, length);
        if (kind == RECORD_FATAL)
            end_run();
        at += RECORD_HEADER + length;
    }
    text->size = 0;
}

void item_print(ItemText* text, ConsoleStream stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (!text || !text->order) {
        console_vprint(stream, format, args);
        va_end(args);
        return;
    }
    char small[1024];
    char* formatted;
    int n = format_text(small, sizeof small, &formatted, format, args);
    va_end(args);
    // Out of memory for a line: it goes out now, early rather than lost.
    if (n > 0 && !append_record(text, uint8_t(stream), formatted, n))
        console_write(stream, formatted, n);
    if (formatted != small)
        std::free(formatted);
}

static void finish_locked(OutputOrder* order, ItemText* text)
{
    int32_t item = text->item;
    if (item != order->next) {
        // Held: the record takes the text's block; the worker starts afresh.
        order->held[item] = *text;
        order->finished[item] = true;
        text->bytes = nullptr;
        text->size = 0;
        text->capacity = 0;
        return;
    }
    write_records(text);
    order->next++;
    while (order->next < order->count && order->finished[order->next]) {
        ItemText* h = &order->held[order->next];
        write_records(h);
        std::free(h->bytes);
        *h = ItemText{};
        order->next++;
    }
}

void item_fatal(ItemText* text, const char* format, va_list args)
{
    if (text && text->before_fatal) {
        void (*before)(void*) = text->before_fatal;
        text->before_fatal = nullptr;   // once, whatever it meets
        before(text->before_fatal_context);
    }
    char small[1024];
    char* formatted;
    static const char PREFIX[] = "Fatal error: ";
    memcpy(small, PREFIX, sizeof PREFIX - 1);
    int n = format_text(small + sizeof PREFIX - 1, sizeof small - sizeof PREFIX + 1, &formatted,
                        format, args);
    if (n < 0)
        n = 0;
    // The message is one piece: the prefix and the text, in one block.
    char* message = small;
    int64_t size = int64_t(sizeof PREFIX - 1) + n;
    if (formatted != small + sizeof PREFIX - 1) {
        message = static_cast<char*>(std::malloc(size_t(size)));
        if (message) {
            std::memcpy(message, PREFIX, sizeof PREFIX - 1);
            std::memcpy(message + sizeof PREFIX - 1, formatted, size_t(n));
        } else {
            message = small;
            size = int64_t(sizeof small) - 1;
        }
    }
    if (!text || !text->order) {
        console_write(ConsoleStream::Err, message, size);
        end_run();
    }
    OutputOrder* order = text->order;
    bool kept = append_record(text, RECORD_FATAL, message, size);
    platform_mutex_lock(&order->lock);
    if (!kept) {
        // No room to hold the message: it cannot wait for the earlier lines.
        console_write(ConsoleStream::Err, message, size);
        end_run();
    }
    finish_locked(order, text);
    // Raised only once the message is held, so whoever sees it and then
    // finishes the last earlier item is the one that lets the message out.
    order->ending_item.store(text->item, std::memory_order_relaxed);
    order->ending.store(true, std::memory_order_release);
    if (order->woken)
        order->woken(order->woken_context);
    // Held: the worker that finishes the last earlier item writes the
    // message and ends the process; this one waits for that.
    for (;;)
        platform_cond_wait(&order->never, &order->lock);
}

bool output_order_init(OutputOrder* order, int32_t count)
{
    platform_mutex_init(&order->lock);
    platform_cond_init(&order->never);
    order->count = count;
    order->next = 0;
    order->ending.store(false, std::memory_order_relaxed);
    order->ending_item.store(-1, std::memory_order_relaxed);
    order->woken = nullptr;
    order->woken_context = nullptr;
    size_t n = count > 0 ? size_t(count) : 1;
    order->held = static_cast<ItemText*>(std::calloc(n, sizeof(ItemText)));
    order->finished = static_cast<bool*>(std::calloc(n, sizeof(bool)));
    return order->held && order->finished;
}

void output_order_release(OutputOrder* order)
{
    std::free(order->held);
    std::free(order->finished);
    order->held = nullptr;
    order->finished = nullptr;
}

void output_order_finish(OutputOrder* order, ItemText* text)
{
    platform_mutex_lock(&order->lock);
    finish_locked(order, text);
    platform_mutex_unlock(&order->lock);
}

bool output_order_ending(const OutputOrder* order)
{
    return order->ending.load(std::memory_order_acquire);
}

int32_t output_order_ending_item(const OutputOrder* order)
{
    return order->ending.load(std::memory_order_acquire) ? order->ending_item.load(std::memory_order_relaxed) : -1;
}

void output_order_write_held(OutputOrder* order)
{
    platform_mutex_lock(&order->lock);
    for (int32_t i = order->next; i < order->count; i++)
        if (order->finished[i]) {
            write_records(&order->held[i]);
            std::free(order->held[i].bytes);
            order->held[i] = ItemText{};
            order->finished[i] = false;
        }
    order->next = order->count;
    platform_mutex_unlock(&order->lock);
}
