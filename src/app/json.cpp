/*
 * Turns a sequence of calls into indented JSON text in one growing buffer. Keys and values first
 * pass through before_value, which places commas and line breaks from the per-level has_items
 * flags, and then append through put. Failure sticks: once failed is set, put writes nothing more,
 * so a caller can check once, at json_finish. A zeroed JsonWriter is the starting state, and
 * json_release frees the buffer and returns to it.
 */
#include "app/json.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void put(JsonWriter* w, const char* text, int64_t n)
{
    if (w->failed)
        return;
    // Capacity doubles from 4096 until the text fits: 4000 bytes held plus 5000 more need 9000, so
    // it becomes 16384.
    if (w->size + n > w->capacity) {
        int64_t capacity = w->capacity ? w->capacity : 4096;
        while (capacity < w->size + n)
            capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(w->bytes, size_t(capacity)));
        // A failed realloc leaves the old block allocated, so w->bytes keeps it for json_release
        // to free.
        if (!grown) {
            w->failed = true;
            return;
        }
        w->bytes = grown;
        w->capacity = capacity;
    }
    std::memcpy(w->bytes + w->size, text, size_t(n));
    w->size += n;
}

static void put_text(JsonWriter* w, const char* text) { put(w, text, int64_t(std::strlen(text))); }

static void new_line(JsonWriter* w)
{
    put(w, "\n", 1);
    for (int32_t i = 0; i < w->depth; i++)
        put(w, "  ", 2);
}

// Before every value: the comma after the previous one, and its own line
// inside an array.
static void before_value(JsonWriter* w)
{
    // The key has already written the comma and the new line, so its value follows on the same
    // line.
    if (w->after_key) {
        w->after_key = false;
        return;
    }
    if (w->depth > 0) {
        if (w->has_items[w->depth - 1])
            put(w, ",", 1);
        w->has_items[w->depth - 1] = true;
        new_line(w);
    }
}

// The length of the well-formed UTF-8 sequence at `s`, 0 when there is
// none: no overlong forms, no surrogates, nothing above U+10FFFF.
static int32_t utf8_sequence(const unsigned char* s)
{
    unsigned char c = s[0];
    int32_t n;
    unsigned char low = 0x80, high = 0xBF;   // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // The narrower ranges refuse what the lead byte alone cannot: E0 80 80 is overlong, ED A0
        // 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000.
        if (c == 0xE0)
            low = 0xA0;
        if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The string's terminating zero is outside these ranges, so a sequence cut short is refused
    // before anything past the end is read.
    if (s[1] < low || s[1] > high)
        return 0;
    for (int32_t i = 2; i < n; i++)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return n;
}

static void put_string(JsonWriter* w, const char* bytes)
{
    put(w, "\"", 1);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    while (*s) {
        unsigned char c = *s;
        char escape[8];
        if (c == '"' || c == '\\') {
            escape[0] = '\\';
            escape[1] = char(c);
            put(w, escape, 2);
            s++;
        } else if (c < 0x20) {
            const char* named = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r"
                              : c == '\b' ? "\\b" : c == '\f' ? "\\f" : nullptr;
            if (named) {
                put_text(w, named);
            } else {
                std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
                put(w, escape, 6);
            }
            s++;
        } else if (c < 0x80) {
            put(w, reinterpret_cast<const char*>(s), 1);
            s++;
        } else if (int32_t n = utf8_sequence(s)) {
            put(w, reinterpret_cast<const char*>(s), n);
            s += n;
        } else {
            // A byte outside any well-formed sequence stands for itself.
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
            put(w, escape, 6);
            s++;
        }
    }
    put(w, "\"", 1);
}

void json_key(JsonWriter* w, const char* key)
{
    before_value(w);
    put_string(w, key);
    put(w, ": ", 2);
    w->after_key = true;
}

static void open_level(JsonWriter* w, const char* bracket)
{
    before_value(w);
    put_text(w, bracket);
    // Depth stays as it is on failure, which keeps later has_items indexes inside the array; a
    // 17th open level fails the document.
    if (w->depth >= JSON_MAX_DEPTH) {
        w->failed = true;
        return;
    }
    w->has_items[w->depth++] = false;
}

static void close_level(JsonWriter* w, const char* bracket)
{
    if (w->depth == 0) {
        w->failed = true;
        return;
    }
    // The level is left before the line break, so the bracket gets the parent's indentation; an
    // empty level closes at once, as {} or [].
    bool had_items = w->has_items[--w->depth];
    if (had_items)
        new_line(w);
    put_text(w, bracket);
}

void json_begin_object(JsonWriter* w) { open_level(w, "{"); }
void json_end_object(JsonWriter* w) { close_level(w, "}"); }
void json_begin_array(JsonWriter* w) { open_level(w, "["); }
void json_end_array(JsonWriter* w) { close_level(w, "]"); }

void json_string(JsonWriter* w, const char* bytes)
{
    // json_null calls before_value itself; calling it here too would write a second comma in an
    // array.
    if (!bytes) {
        json_null(w);
        return;
    }
    before_value(w);
    put_string(w, bytes);
}

void json_int(JsonWriter* w, int64_t value)
{
    before_value(w);
    // The longest value, -9223372036854775808, takes 20 characters plus the terminator.
    char text[24];
    int n = std::snprintf(text, sizeof text, "%lld", (long long)value);
    put(w, text, n);
}

void json_bool(JsonWriter* w, bool value)
{
    before_value(w);
    put_text(w, value ? "true" : "false");
}

void json_null(JsonWriter* w)
{
    before_value(w);
    put_text(w, "null");
}

bool json_finish(JsonWriter* w)
{
    put(w, "\n", 1);
    // A level still open also gives false, since its closing bracket was never written.
    return !w->failed && w->depth == 0;
}

void json_release(JsonWriter* w)
{
    std::free(w->bytes);
    *w = JsonWriter{};
}
