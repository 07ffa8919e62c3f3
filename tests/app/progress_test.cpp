#include <gtest/gtest.h>

#include <string>

#include "app/progress.h"

TEST(Progress, LineText)
{
    struct Case {
        int32_t done, total, findings;
        int64_t bytes;
        uint64_t elapsed_ms;
        int32_t columns;
        const char* text;
    };
    const Case cases[] = {
        // Nothing done yet: no rate, no estimate.
        {0, 120, 3, 0, 0, 100, "files 0/120, findings 3, 0.0 MB/s, elapsed 0:00, left -:--"},
        // 30 of 120 in 10 s: 90 left at the same pace take 30 s.
        {30, 120, 7, 25'000'000, 10'000, 100, "files 30/120, findings 7, 2.5 MB/s, elapsed 0:10, left 0:30"},
        // Minutes, then hours.
        {1, 3, 0, 1'500'000, 754'000, 100, "files 1/3, findings 0, 0.0 MB/s, elapsed 12:34, left 25:08"},
        {1000, 2000, 5, 0, 3'725'000, 100, "files 1000/2000, findings 5, 0.0 MB/s, elapsed 1:02:05, left 1:02:05"},
        {5, 5, 1, 3'000'000, 1'000, 100, "files 5/5, findings 1, 3.0 MB/s, elapsed 0:01, left 0:00"},
        // Cut one column short of the terminal's width.
        {30, 120, 7, 25'000'000, 10'000, 21, "files 30/120, findin"},
        // A width the terminal does not report counts as 80.
        {0, 1, 0, 0, 0, 0, "files 0/1, findings 0, 0.0 MB/s, elapsed 0:00, left -:--"},
    };
    for (const Case& c : cases) {
        char out[256];
        int32_t n = progress_format(out, sizeof out, c.done, c.total, c.findings, c.bytes,
                                    c.elapsed_ms, c.columns);
        EXPECT_EQ(std::string(out), c.text);
        EXPECT_EQ(n, int32_t(std::string(c.text).size()));
    }
    char wide[256];
    EXPECT_EQ(progress_format(wide, sizeof wide, 999999999, 999999999, 999999999,
                              int64_t(1) << 60, 1, 0), 79);
}

TEST(Progress, ShownOnlyOnATerminalThatIsNotDumb)
{
    struct Case {
        bool is_terminal, escapes;
        const char* term;
        const char* no_color;
        bool shown, dim;
    };
    const Case cases[] = {
        {true, true, "xterm-256color", nullptr, true, true},
        {true, true, nullptr, nullptr, true, true},          // a Windows console has no TERM
        {true, true, "xterm", "1", true, false},             // NO_COLOR: plain text
        {true, true, "xterm", "", true, true},               // an empty NO_COLOR is unset
        {true, false, "xterm", nullptr, true, false},        // a console without escapes
        {true, true, "dumb", nullptr, false, true},
        {false, false, "xterm", nullptr, false, false},      // a pipe or a file
    };
    for (const Case& c : cases) {
        bool dim = !c.dim;
        EXPECT_EQ(progress_wanted(c.is_terminal, c.escapes, c.term, c.no_color, &dim), c.shown)
            << (c.term ? c.term : "(no TERM)");
        EXPECT_EQ(dim, c.dim) << (c.term ? c.term : "(no TERM)");
    }
}
