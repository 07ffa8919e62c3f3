/*
 * Checks how names with control bytes are turned into printable text. A table pairs names with
 * their expected text, and a second test covers cutting and the uncut path for names that need no
 * escaping.
 */
#include <gtest/gtest.h>

#include <string>

#include "memory/print.h"

TEST(PrintableText, ControlBytesAreEscapedAndOtherNamesPrintAsTheyAre)
{
    struct Case { std::string name; std::string printed; };
    const Case cases[] = {
        {"plain/wall.tga", "plain/wall.tga"},
        {"C:\\in\\wall.tga", "C:\\in\\wall.tga"},      // no control byte: backslashes stay
        {"caf\xC3\xA9 \x80\xFF.tga", "caf\xC3\xA9 \x80\xFF.tga"},  // bytes above 0x7F stay
        {"a\nb.tga", "a\\nb.tga"},
        {"a\tb", "a\\tb"},
        {"\x01\x1F\x7F\r\x1b[2J", "\\x01\\x1f\\x7f\\x0d\\x1b[2J"},
        {"in\\x\n", "in\\\\x\\n"},                    // a backslash in a name that needed escaping
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        PrintableText t;
        const char* p = printable_text(c.name.c_str(), &t);
        EXPECT_EQ(std::string(p), c.printed);
        // Escaping is needed exactly when the expected text differs from the name, so the table
        // needs no separate flag.
        EXPECT_EQ(text_needs_escaping(c.name.c_str()), c.name != c.printed);
        // A name that needs nothing is handed back itself, whatever its length.
        if (c.name == c.printed) {
            EXPECT_EQ(p, c.name.c_str());
        }
    }
    PrintableText t;
    // Unlike printable_text, which left the backslashes of C:\in\wall.tga alone, this call doubles
    // one although no control byte is present.
    EXPECT_STREQ(escaped_text("a\\b", &t), "a\\\\b");
}

TEST(PrintableText, ALongNameIsCutNeverOverrun)
{
    // Each byte becomes four characters, so the full text would take 20000.
    std::string name(5000, '\x01');
    PrintableText t;
    std::string p = printable_text(name.c_str(), &t);
    EXPECT_LT(p.size(), size_t(PRINTABLE_TEXT_BYTES));
    EXPECT_EQ(p.substr(0, 8), "\\x01\\x01");
    EXPECT_EQ(p.substr(p.size() - 3), "...");
    std::string plain(100000, 'x');
    EXPECT_EQ(printable_text(plain.c_str(), &t), plain.c_str());
}
