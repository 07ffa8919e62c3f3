#include "app/progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

static constexpr int32_t DEFAULT_COLUMNS = 80;
static constexpr int32_t LINE_BYTES = 256;

bool progress_wanted(bool is_terminal, bool escapes, const char* term, const char* no_color,
                     bool* dim)
{
    *dim = escapes && !(no_color && no_color[0]);
    return is_terminal && !(term && std::strcmp(term, "dumb") == 0);
}

// "m:ss", or "h:mm:ss" from an hour on.
static void format_duration(char* out, size_t size, uint64_t ms)
{
    uint64_t s = ms / 1000;
    if (s >= 3600)
        std::snprintf(out, size, "%llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                      (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
    else
        std::snprintf(out, size, "%llu:%02llu", (unsigned long long)(s / 60),
                      (unsigned long long)(s % 60));
}

int32_t progress_format(char* out, int32_t size, int32_t done, int32_t total, int32_t findings,
                        int64_t bytes, uint64_t elapsed_ms, int32_t columns)
{
    char elapsed[32];
    char left[32];
    format_duration(elapsed, sizeof elapsed, elapsed_ms);
    // The rate so far, applied to what is left; unknown before the first item.
    if (done > 0 && total >= done)
        format_duration(left, sizeof left,
                        uint64_t(double(elapsed_ms) * double(total - done) / double(done)));
    else
        std::snprintf(left, sizeof left, "-:--");
    double mb_per_s = elapsed_ms > 0 ? double(bytes) / 1e6 / (double(elapsed_ms) / 1000.0) : 0.0;
    int n = std::snprintf(out, size_t(size), "files %d/%d, findings %d, %.1f MB/s, elapsed %s, left %s",
                          done, total, findings, mb_per_s, elapsed, left);
    if (n < 0)
        n = 0;
    if (n >= size)
        n = size - 1;
    // One column short of the width: a full line would wrap on some
    // terminals, and a wrapped line cannot be erased with a carriage return.
    int32_t width = columns > 0 ? columns : DEFAULT_COLUMNS;
    if (n > width - 1)
        n = width > 1 ? width - 1 : 0;
    out[n] = '\0';
    return n;
}

// Both write with the screen held. Only a carriage return and spaces erase,
// which every terminal and console understands.
static void erase_line(Progress* p)
{
    if (p->drawn == 0)
        return;
    char blank[LINE_BYTES + 2];
    int32_t n = p->drawn < LINE_BYTES ? p->drawn : LINE_BYTES;
    blank[0] = '\r';
    std::memset(blank + 1, ' ', size_t(n));
    blank[n + 1] = '\r';
    std::fwrite(blank, 1, size_t(n) + 2, stderr);
    std::fflush(stderr);
    p->drawn = 0;
}

static void draw_line(Progress* p, uint64_t now)
{
    // A piece of a line still in standard output's buffer goes out first,
    // never after the status line on the same screen.
    std::fflush(stdout);
    char text[LINE_BYTES];
    int32_t n = progress_format(text, sizeof text, p->done.load(), p->total, p->findings.load(),
                                p->bytes.load(), now - p->start_ms, p->columns);
    char line[LINE_BYTES * 2 + 16];
    int32_t len = 0;
    line[len++] = '\r';
    if (p->dim) {
        std::memcpy(line + len, "\x1b[2m", 4);
        len += 4;
    }
    std::memcpy(line + len, text, size_t(n));
    len += n;
    if (p->dim) {
        std::memcpy(line + len, "\x1b[0m", 4);
        len += 4;
    }
    // Cover what is left of a longer line drawn before.
    for (int32_t i = n; i < p->drawn; i++)
        line[len++] = ' ';
    std::fwrite(line, 1, size_t(len), stderr);
    std::fflush(stderr);
    p->drawn = n > p->drawn ? n : p->drawn;
    p->last_draw_ms.store(now);
}

static void take_screen(Progress* p)
{
    bool expected = false;
    while (!p->screen.compare_exchange_weak(expected, true, std::memory_order_acquire))
        expected = false;
}

static void give_screen(Progress* p)
{
    p->screen.store(false, std::memory_order_release);
}

static bool redraw_due(const Progress* p, uint64_t now)
{
    return now - p->last_draw_ms.load() >= PROGRESS_REDRAW_MS;
}

void progress_begin(Progress* p, int32_t total, int32_t findings)
{
    p->total = total;
    p->done.store(0);
    p->findings.store(findings);
    p->bytes.store(0);
    p->drawn = 0;
    p->screen.store(false);
    p->active = false;
    TerminalInfo t = platform_stderr_terminal();
    if (total <= 0 ||
        !progress_wanted(t.is_terminal, t.escapes, std::getenv("TERM"), std::getenv("NO_COLOR"),
                         &p->dim))
        return;
    p->columns = t.columns;
    p->start_ms = platform_tick_ms();
    p->active = true;
    draw_line(p, p->start_ms);
}

void progress_item_done(Progress* p, int32_t findings, int64_t bytes)
{
    p->done.fetch_add(1);
    p->findings.fetch_add(findings);
    p->bytes.fetch_add(bytes);
    if (!p->active)
        return;
    uint64_t now = platform_tick_ms();
    if (!redraw_due(p, now))
        return;
    bool expected = false;
    if (!p->screen.compare_exchange_strong(expected, true, std::memory_order_acquire))
        return;   // a line or another draw is going out; never wait for it
    if (p->active && redraw_due(p, now))
        draw_line(p, now);
    give_screen(p);
}

void progress_before_write(void* context)
{
    Progress* p = static_cast<Progress*>(context);
    if (!p->active)
        return;
    take_screen(p);
    erase_line(p);
}

void progress_after_write(void* context)
{
    Progress* p = static_cast<Progress*>(context);
    if (!p->active)
        return;
    uint64_t now = platform_tick_ms();
    if (redraw_due(p, now))
        draw_line(p, now);
    give_screen(p);
}

void progress_end(Progress* p)
{
    if (!p->active)
        return;
    take_screen(p);
    erase_line(p);
    p->active = false;
    give_screen(p);
}
