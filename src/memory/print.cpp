/*
 * Makes names fit for one output line and hands formatted messages to the console. A name is
 * scanned first and rewritten into the caller's storage only if a control byte turns up; messages
 * travel as a va_list, so console_vprint does the formatting.
 */
#include "memory/print.h"

#include <cstdarg>
#include <cstdio>

#include "memory/console.h"

static bool is_control(unsigned char c)
{
    return (c >= 0x01 && c <= 0x1F) || c == 0x7F;
}

bool text_needs_escaping(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        if (is_control(*p))
            return true;
    return false;
}

const char* escaped_text(const char* text, PrintableText* storage)
{
    static const char HEX[] = "0123456789abcdef";
    char* out = storage->bytes;
    // Room for the longest escape and the "..." that marks a cut.
    char* limit = storage->bytes + PRINTABLE_TEXT_BYTES - 4 - 4;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        // Checked before each byte: 4095 four-byte escapes end at offset 16380, exactly the limit,
        // uncut. An escape begun at 16379 ends at 16383, leaving room for the dots and the NUL
        // within 16388.
        if (out >= limit) {
            *out++ = '.';
            *out++ = '.';
            *out++ = '.';
            break;
        }
        unsigned char c = *p;
        if (c == '\n') {
            *out++ = '\\';
            *out++ = 'n';
        } else if (c == '\t') {
            *out++ = '\\';
            *out++ = 't';
        } else if (c == '\\') {
            *out++ = '\\';
            *out++ = '\\';
        } else if (is_control(c)) {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = HEX[c >> 4];
            *out++ = HEX[c & 15];
        } else {
            *out++ = char(c);
        }
    }
    *out = '\0';
    return storage->bytes;
}

const char* printable_text(const char* text, PrintableText* storage)
{
    // The result may be `text` itself, so it lives no longer than either argument. Backslashes
    // alone trigger no escaping and stay single.
    return text_needs_escaping(text) ? escaped_text(text, storage) : text;
}

void print_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    console_vprint(ConsoleStream::Err, format, args);
    va_end(args);
}

void print_out(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    console_vprint(ConsoleStream::Out, format, args);
    va_end(args);
}
