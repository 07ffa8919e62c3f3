// The report's JSON writer, read back by Python's json parser: every name
// a file system can hold must give valid JSON that decodes to the name's
// bytes (well-formed UTF-8 as it is, every other byte as the code point of
// that byte).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/json.h"
#include "support/support.h"

namespace {

// Writes two lower-case hex digits per byte. The loop reads unsigned char because a plain char may
// be signed: 0x80 would then widen to ffffff80 and be cut to ff by the three-byte buffer.
std::string hex_of(const std::string& bytes)
{
    std::string h;
    for (unsigned char c : bytes) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

TEST(Json, HostileTextsParseBackToTheirBytes)
{
#ifdef _WIN32
    GTEST_SKIP() << "Python is the host's";
#else
    if (!have_program("python3"))
        GTEST_SKIP() << "no python3";
    // The rows run from whole sequences up to U+10FFFF, through overlong forms, surrogates and
    // values past that limit, to sequences cut short. One literal is split before its A because A
    // is a hex digit and would otherwise join the escape.
    std::vector<std::string> texts = {
        "", "plain", "q\"uote", "back\\slash", "\x01\x02\x1f", "\b\f\n\r\t", "\x7f",
        "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf",
        "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf0\x80\x80\xaf",
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff\xfe", "\xe2\x82", "\xe2\x82" "A",
        "\xf0\x9f\x98", "\x80", "a\xbfz", "\xc3", "\xc3\xc3\xa9", "\\u0000", "</script>",
    };
    // Zero is left out because it would end the C string that json_string takes. The x keeps a
    // lead byte from meeting a continuation byte: 0xc3 must come back as U+00C3, then x.
    for (int b = 1; b < 256; b++)
        texts.push_back(std::string(1, char(b)) + "x");

    JsonWriter w = {};
    json_begin_object(&w);
    json_key(&w, "cases");
    json_begin_array(&w);
    for (const std::string& t : texts) {
        json_begin_array(&w);
        json_string(&w, hex_of(t).c_str());
        json_string(&w, t.c_str());
        json_end_array(&w);
    }
    json_end_array(&w);
    json_key(&w, "\xff key");
    json_begin_object(&w);
    json_end_object(&w);
    json_key(&w, "n");
    // This is -(2^53 + 1), which a double cannot hold; a detour through floating point would
    // change the last digit.
    json_int(&w, -9007199254740993);
    json_key(&w, "flags");
    json_begin_array(&w);
    json_bool(&w, true);
    json_bool(&w, false);
    json_null(&w);
    // A null pointer is written as null, hence the second None the script expects in flags.
    json_string(&w, nullptr);
    json_end_array(&w);
    json_end_object(&w);
    ASSERT_TRUE(json_finish(&w));

    std::string dir = make_temp_dir();
    std::string path = dir + "/doc.json";
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(w.bytes, w.bytes + w.size)));
    json_release(&w);
    // The expected text comes from Python's own UTF-8 decoder run on the hex. The handler turns
    // each byte of a rejected stretch into its code point and resumes after it, so e2 82 41
    // becomes U+00E2, U+0082, A.
    const char* script =
        "import codecs, json, sys\n"
        "codecs.register_error('bytes', lambda e: (''.join(chr(b) for b in e.object[e.start:e.end]), e.end))\n"
        "doc = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
        "bad = [h for h, s in doc['cases'] if s != bytes.fromhex(h).decode('utf-8', 'bytes')]\n"
        "assert doc['\\u00ff key'] == {} and doc['n'] == -9007199254740993\n"
        "assert doc['flags'] == [True, False, None, None]\n"
        "print('%d cases, wrong: %s' % (len(doc['cases']), ' '.join(bad) or 'none'))\n";
    CommandResult r = run_command({"python3", "-c", script, path});
    remove_tree(dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(texts.size()) + " cases, wrong: none\n") << r.err;
#endif
}

// The writer's own layout, for a reader who looks at a report.
TEST(Json, NestedValuesAreIndentedAndSeparated)
{
    JsonWriter w = {};
    json_begin_object(&w);
    json_key(&w, "a");
    json_int(&w, 1);
    json_key(&w, "b");
    json_begin_array(&w);
    json_string(&w, "x");
    json_begin_object(&w);
    json_end_object(&w);
    json_end_array(&w);
    json_key(&w, "c");
    json_begin_array(&w);
    json_end_array(&w);
    json_end_object(&w);
    ASSERT_TRUE(json_finish(&w));
    // Empty containers stay on one line, and the finished document ends with a newline.
    EXPECT_EQ(std::string(w.bytes, size_t(w.size)),
              "{\n  \"a\": 1,\n  \"b\": [\n    \"x\",\n    {}\n  ],\n  \"c\": []\n}\n");
    json_release(&w);
}

} // namespace
