// A small JSON writer for the run's report: objects, arrays, strings,
// integers, booleans and null, indented two spaces a level, into a growing
// buffer. Any byte sequence gives valid JSON: quotes, backslashes and
// control bytes are escaped, well-formed UTF-8 is written as it is, and
// every byte that is not part of a well-formed UTF-8 sequence is written
// as the escape \u00XX of that byte (so 0xFF reads back as U+00FF).
// Owns only its buffer; never prints.
#pragma once

#include <cstdint>

constexpr int32_t JSON_MAX_DEPTH = 16;

struct JsonWriter {
    char* bytes;
    int64_t size;
    int64_t capacity;
    bool failed;                          // memory ran out; the text is unusable
    int32_t depth;
    bool has_items[JSON_MAX_DEPTH];       // per open level: a value was written
    bool after_key;                       // the next value belongs to a key
};

// Each value goes after a json_key inside an object, or on its own in an
// array or at the top.
void json_key(JsonWriter* w, const char* key);
void json_begin_object(JsonWriter* w);
void json_end_object(JsonWriter* w);
void json_begin_array(JsonWriter* w);
void json_end_array(JsonWriter* w);
void json_string(JsonWriter* w, const char* bytes);   // null writes null
void json_int(JsonWriter* w, int64_t value);
void json_bool(JsonWriter* w, bool value);
void json_null(JsonWriter* w);
// Ends the document with a newline; false when memory ran out at any point.
bool json_finish(JsonWriter* w);
void json_release(JsonWriter* w);
