/*
 * Tests the JSONC helpers. clean_jsonc_options blanks comments and trailing commas, parse_jsonc
 * reads the cleaned text, and set_jsonc edits one member in place. pretty, object and text serve
 * plain JSON configuration. Each edit is checked against the exact expected text, so every byte
 * outside the edited member must survive. Refusals are checked by their exact messages.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "formats/jsonc.hpp"

using namespace norvex::formats;
using nlohmann::json;

// Comments become spaces of the same length, except newlines inside a block comment, so offsets
// and lines in the cleaned text match the original. With commas on, a comma before ] or } also
// becomes a space, but one before the end of the text stays.
TEST(Jsonc, CleaningKeepsLengthAndStrings) {
    struct Case {
        const char* text;
        bool commas;
        const char* cleaned;
    };
    const Case cases[] = {
        {"{\"a\":1 /* x\ny */}", false, "{\"a\":1     \n    }"},
        {"{\"a\":\"/* no // comment\"}", true, "{\"a\":\"/* no // comment\"}"},
        {"[1,2,] // end", true, "[1,2 ]       "},
        {"[1,2,]", false, "[1,2,]"},
        {"{\"a\":\"\\\"\",}", true, "{\"a\":\"\\\"\" }"},
        {"/**/1", false, "    1"},
        {"[1,\f]", true, "[1 \f]"},
        {"1,  ", true, "1,  "},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        const auto cleaned = clean_jsonc_options(c.text, c.commas);
        ASSERT_TRUE(cleaned.has_value()) << c.text;
        EXPECT_EQ(*cleaned, c.cleaned) << c.text;
    }
    // "\"\\\"" is a quote, a backslash and a quote; the escaped quote leaves the string open.
    const std::pair<const char*, const char*> failures[] = {
        {"/*/", "Unterminated JSONC comment"},
        {"{} /* open", "Unterminated JSONC comment"},
        {"{\"a", "Unterminated JSON string"},
        {"\"\\\"", "Unterminated JSON string"},
    };
    for (const auto& [text, error] : failures) {
        const auto cleaned = clean_jsonc_options(text, true);
        ASSERT_FALSE(cleaned.has_value()) << text;
        EXPECT_EQ(cleaned.error(), error) << text;
    }
}

TEST(Jsonc, ParseReadsCommentsAndTrailingCommas) {
    const auto v = parse_jsonc("{\"a\": [1, 2,], /* block */ \"b\": true // line\n}");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(*v, json::parse(R"({"a": [1, 2], "b": true})"));
    // Repeated keys are read with the last value winning; set_jsonc below refuses them instead.
    EXPECT_EQ(*parse_jsonc(R"({"a": 1, "a": 2})"), json({{"a", 2}}));
    EXPECT_EQ(*parse_jsonc("3"), json(3));
    // Empty text, an unclosed object, a number out of double range and a doubled comma all give
    // the same message.
    for (const char* bad : {"", "{", "{\"a\": 1e999}", "[1,,]"}) {
        const auto r = parse_jsonc(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error(), "Invalid JSON/JSONC; original preserved") << bad;
    }
}

TEST(Jsonc, SetKeepsEveryOtherByte) {
    struct Case {
        const char* text;
        std::vector<std::string> path;
        json value;
        const char* expected;
    };
    // A replaced member keeps its surrounding bytes and comments. A new member goes after the last
    // one on its own line, reusing a trailing comma or adding one before any comment. Missing
    // objects on the path are created compactly, and values are written compactly with sorted
    // keys. An escaped key matches its plain form, and a duplicate in an object off the path does
    // not block the edit.
    const Case cases[] = {
        {"{\n  \"model\": \"old\", // pick\n  \"x\": 1\n}", {"model"}, "new",
         "{\n  \"model\": \"new\", // pick\n  \"x\": 1\n}"},
        {"{\"a\": {}}", {"a", "b"}, 1, "{\"a\": {\n\"b\":1\n}}"},
        {"{\n  \"a\": 1\n}", {"b"}, true, "{\n  \"a\": 1,\n\n\"b\":true\n}"},
        {"{\n  \"a\": 1,\n}", {"b"}, nullptr, "{\n  \"a\": 1,\n\n\"b\":null\n}"},
        {"{}", {"a", "b", "c"}, "v", "{\n\"a\":{\"b\":{\"c\":\"v\"}}\n}"},
        {"{\"o\": 1}", {"o"}, json{{"z", 1}, {"a", 2}}, "{\"o\": {\"a\":2,\"z\":1}}"},
        {"// head\n{\"p\": {/* keep */ \"q\": [1, {\"r\": 2}] }}", {"p", "q"}, 3,
         "// head\n{\"p\": {/* keep */ \"q\": 3 }}"},
        {"{\"\\u0061\": 1}", {"a"}, 2, "{\"\\u0061\": 2}"},
        {"{\"a\": 1 /* c */}", {"b"}, 2, "{\"a\": 1, /* c */\n\"b\":2\n}"},
        {"{\"d\": {\"x\": 1, \"x\": 2}, \"m\": 0}", {"m"}, 1, "{\"d\": {\"x\": 1, \"x\": 2}, \"m\": 1}"},
    };
    for (const auto& c : cases) {
        const auto result = set_jsonc(c.text, c.path, c.value);
        ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error();
        EXPECT_EQ(*result, c.expected) << c.text;
    }
}

TEST(Jsonc, SetRefusals) {
    struct Case {
        const char* text;
        std::vector<std::string> path;
        const char* error;
    };
    const Case cases[] = {
        {"{\"a\": \"s\"}", {"a", "b"}, "JSONC config member must be an object"},
        {"[1]", {"a"}, "JSONC config member must be an object"},
        {"{\"a\": 1, \"a\": 2}", {"b"}, "Duplicate JSONC keys cannot be safely edited"},
        {"{\"a\": 1, \"\\u0061\": 2}", {"a"}, "Duplicate JSONC keys cannot be safely edited"},
        {"", {"a"}, "Invalid JSON/JSONC; original preserved"},
        {"{\"a\": 1", {"a"}, "Invalid JSON/JSONC; original preserved"},
    };
    for (const auto& c : cases) {
        const auto result = set_jsonc(c.text, c.path, 1);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
    // A string that is not valid UTF-8 cannot be encoded.
    const auto bad = set_jsonc("{\"a\": 1}", {"a"}, json("\xff"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "Cannot encode JSON");
    EXPECT_EQ(set_jsonc("{}", {"a"}, json("\xff")).error(), "Cannot encode value");
    // JSON holds no infinity or NaN: they are refused, not written as null.
    EXPECT_EQ(set_jsonc("{\"a\": 1}", {"a"}, json(NAN)).error(), "Cannot encode JSON");
    EXPECT_EQ(set_jsonc("{}", {"a", "b"}, json::array({INFINITY})).error(), "Cannot encode value");
}

TEST(Jsonc, PrettyObjectAndText) {
    // pretty indents by two and sorts keys.
    EXPECT_EQ(*pretty(json::object()), "{}");
    EXPECT_EQ(*pretty(json{{"b", json::array()}, {"a", {1}}}), "{\n  \"a\": [\n    1\n  ],\n  \"b\": []\n}");
    EXPECT_EQ(pretty(json("\xff")).error(), "Cannot encode configuration");
    EXPECT_EQ(pretty(json{{"x", {{"y", -INFINITY}}}}).error(), "Cannot encode configuration");

    // object reads strict JSON. No text gives an empty object, a comment is refused, and a
    // repeated key keeps its last value.
    EXPECT_EQ(*object(std::nullopt), json::object());
    EXPECT_EQ(object("[1]").error(), "Configuration must be a JSON object");
    EXPECT_EQ(object("{} // c").error(), "Invalid JSON configuration; original preserved");
    EXPECT_EQ(*object(R"({"a": 1, "a": 2})"), json({{"a", 2}}));

    // text returns a string value only when it holds more than white space, here spaces and
    // U+3000, and returns it untrimmed. Non-strings, missing keys and non-objects give nullopt.
    const json v{{"blank", "  \u3000 "}, {"word", " w "}, {"n", 5}};
    EXPECT_EQ(text(v, "blank"), std::nullopt);
    EXPECT_EQ(text(v, "word"), " w ");
    EXPECT_EQ(text(v, "n"), std::nullopt);
    EXPECT_EQ(text(v, "missing"), std::nullopt);
    EXPECT_EQ(text(json::array(), "word"), std::nullopt);
}
