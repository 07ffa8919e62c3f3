// Printing shared by every layer. Error lines go to standard error only
// after standard output is flushed, so a log that takes both streams keeps
// each failure after the progress line it belongs to. Names are printed
// through printable_text: a name with a control character (0x01..0x1F,
// 0x7F) is escaped, so a report line stays one line and a file name cannot
// print a line that passes for one of the tool's own; any other name
// prints exactly as it is. Owns no state and never allocates.
#pragma once

#include <cstdint>

// Room for the escapes of a 4095-byte name (four bytes each at most); a
// longer name that needs escaping is cut and ends in "...".
constexpr int32_t PRINTABLE_TEXT_BYTES = 4 * 4096 + 4;

// Caller-owned storage for one escaped name, so threads never share one.
struct PrintableText {
    char bytes[PRINTABLE_TEXT_BYTES];
};

// True when `text` holds a byte in 0x01..0x1F or 0x7F.
bool text_needs_escaping(const char* text);

// `text` itself when it needs no escaping, else its escaped form in
// `storage`: \n, \t, \xNN for the other control bytes, and \\ for a
// backslash, so the printed form reads back to exactly one name.
const char* printable_text(const char* text, PrintableText* storage);

// The escaped form whether or not `text` needs it: for the parts of one
// name printed in pieces, when any piece needs escaping.
const char* escaped_text(const char* text, PrintableText* storage);

// Flushes standard output, then prints the formatted line to standard error.
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints the formatted line to standard output. Both go through the console
// (console.h), the one place text reaches the streams; lines of a work item
// go through its item text instead.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
