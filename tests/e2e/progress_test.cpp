// The status line as a user sees it: a run on a pseudo-terminal draws it,
// and once the run is over the screen holds exactly what the same run
// redirected to a file writes. The screen is rebuilt from the bytes the
// terminal received by a small model of one (carriage return, line feed,
// escape sequences that draw nothing), written here and independent of the
// tool's own code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

#ifndef _WIN32
namespace {

class StatusLine : public TempTree {};

// The text left on a terminal that received `raw`: each row with its
// trailing blanks cut, the empty rows at the end dropped.
std::vector<std::string> screen_of(const std::string& raw)
{
    std::vector<std::string> rows(1);
    size_t row = 0, col = 0;
    for (size_t i = 0; i < raw.size(); i++) {
        char c = raw[i];
        if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e))
                i++;
        } else if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            row++;
            col = 0;
            if (rows.size() <= row)
                rows.resize(row + 1);
        } else {
            std::string& r = rows[row];
            if (r.size() <= col)
                r.resize(col + 1, ' ');
            r[col++] = c;
        }
    }
    for (std::string& r : rows)
        r.erase(r.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

// The rows with the run's duration left out, which differs between runs.
std::vector<std::string> without_duration(std::vector<std::string> rows)
{
    for (std::string& r : rows)
        if (r.rfind("Duration: ", 0) == 0)
            r = "Duration: (cut)";
    return rows;
}

TEST_F(StatusLine, DrawnOnATerminalAndGoneFromTheFinalScreen)
{
    if (tool_is_windows())
        GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
    std::string no_terminal = terminal_unavailable();
    if (!no_terminal.empty())
        GTEST_SKIP() << "no pseudo-terminal can be opened here (" << no_terminal << ")";
    // Findings on both streams, before the status line (the walk's) and
    // after it, beside a good file that prints nothing.
    for (int i = 0; i < 6; i++)
        put("bad" + std::to_string(i) + ".tga", tga_bytes(noise_pixels(30, 20, uint32_t(i)), 32));
    put("sub/good.tga", tga_bytes(noise_pixels(16, 16, 9), 24));
    put("sub/broken.jpg", std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
    put("picture.png", std::vector<uint8_t>{0x89, 'P', 'N', 'G'});
    const std::vector<std::string> args = {"--indir=" + in, "--outdir=" + out};

    struct Case {
        const char* name;
        const char* term;
        const char* no_color;
        bool shown, dim;
    };
    const Case cases[] = {
        {"a colour terminal", "xterm-256color", nullptr, true, true},
        {"NO_COLOR set", "xterm", "1", true, false},
        {"TERM=dumb", "dumb", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(out);
        ToolRun redirected = run_tool(args, "", true);
        ASSERT_EQ(redirected.exit_code, 0);
        remove_tree(out);
        ToolRun shown = run_tool_on_terminal(args, {{"TERM", c.term}, {"NO_COLOR", c.no_color}});
        ASSERT_EQ(shown.exit_code, 0);

        EXPECT_EQ(shown.out.find("files 0/") != std::string::npos, c.shown) << shown.out;
        EXPECT_EQ(shown.out.find("\x1b[2mfiles ") != std::string::npos, c.dim) << shown.out;
        if (!c.dim) {
            EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
        }
        EXPECT_EQ(without_duration(screen_of(shown.out)),
                  without_duration(screen_of(redirected.out)));
    }
}

} // namespace
#endif
