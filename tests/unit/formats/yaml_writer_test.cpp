#include <gtest/gtest.h>

#include "formats/unique.hpp"
#include "formats/yaml_writer.hpp"

using namespace norvex::formats;
using nlohmann::json;

TEST(YamlWriter, BlockStyleWithSortedKeys) {
    const json doc = json::parse(R"({
        "model": {"provider": "norvex-x", "default": "m1"},
        "providers": {"b": {"models": ["m1", "m2"]}, "a": {}},
        "list": [{"id": "p", "config": {"k": 1}}, [1, 2], [], "s"],
        "n": null, "t": true, "f": 1.5, "i": -3
    })");
    const char* expected =
        "f: 1.5\n"
        "i: -3\n"
        "list:\n"
        "  - config:\n"
        "      k: 1\n"
        "    id: p\n"
        "  - - 1\n"
        "    - 2\n"
        "  - []\n"
        "  - s\n"
        "model:\n"
        "  default: m1\n"
        "  provider: norvex-x\n"
        "\"n\": null\n"
        "providers:\n"
        "  a: {}\n"
        "  b:\n"
        "    models:\n"
        "      - m1\n"
        "      - m2\n"
        "t: true\n";
    const auto text = write_yaml(doc);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, expected);
    EXPECT_EQ(*write_yaml(json::object()), "{}\n");
    EXPECT_EQ(*write_yaml(json::array()), "[]\n");
    EXPECT_EQ(*write_yaml(json("x")), "x\n");
}

TEST(YamlWriter, QuotesEveryLookalike) {
    // Strings that some YAML reader (1.1 or 1.2) would take for another type, or that need escapes.
    const char* lookalikes[] = {
        "yes", "No", "ON", "off", "y", "N", "true", "False", "null", "~", "", "NULL", "0123", "0x1F", "0o7", "0b1",
        "1_000", "12", "-1", "+1", "1.5", ".5", "1e3", ".inf", "-.Inf", ".NaN", "nan", "Infinity", "2001-12-14",
        "2001-12-14t21:59:43.10-05:00", "12:30:00", "1:20", "<<", "=", "- a", "? a", "a: b", "a #b", "#c", "&a",
        "*a", "!t", "|", ">", "%x", "@x", "`x", "'q'", "\"q\"", "[a]", "{a}", " lead", "trail ", "line\nbreak",
        "tab\there", "\x01\x7f", "\xc2\x85", "\xe2\x80\xa8", "\xef\xbb\xbf", "caf\xc3\xa9", "\xf0\x9f\x98\x80",
        "https://api.example.com/v1",
    };
    for (const char* s : lookalikes) {
        // `<<` is refused as a key by the reader, so it is tried as a value only.
        const json doc = std::string_view(s) == "<<" ? json{{"v", s}, {"list", {s}}} : json{{s, s}, {"list", {s}}};
        const auto text = write_yaml(doc);
        ASSERT_TRUE(text.has_value()) << s;
        const auto back = read_unique_yaml(*text);
        ASSERT_TRUE(back.has_value()) << s << "\n" << *text << back.error();
        EXPECT_EQ(*back, doc) << *text;
        if (*s) EXPECT_EQ(text->find(std::string(s) + ":"), std::string::npos) << "unquoted: " << *text;
    }
    EXPECT_EQ(*write_yaml(json{{"k", "plain-value_1.2/x"}}), "k: plain-value_1.2/x\n");
}

TEST(YamlWriter, NumbersReadBackWithTheirKind) {
    const json doc = {0, 18446744073709551615ULL, INT64_MIN, 1.0, -0.0, 1e100, 1.5e-7, 0.1};
    const auto text = write_yaml(doc);
    ASSERT_TRUE(text.has_value());
    const auto back = read_unique_yaml(*text);
    ASSERT_TRUE(back.has_value()) << *text;
    ASSERT_EQ(back->size(), doc.size());
    for (std::size_t i = 0; i < doc.size(); ++i) {
        EXPECT_EQ((*back)[i], doc[i]) << *text;
        EXPECT_EQ((*back)[i].is_number_float(), doc[i].is_number_float()) << *text;
    }
    EXPECT_NE(text->find("1.0e+100"), std::string::npos) << *text;
}

TEST(YamlWriter, LongKeysAndRefusals) {
    const std::string key(1500, 'k');
    // Escapes count: 600 backslashes are 1200 characters once written.
    const json doc{{key, {{"a", 1}}}, {"s", key}, {std::string(600, '\\'), 1}};
    const auto text = write_yaml(doc);
    ASSERT_TRUE(text.has_value());
    const auto back = read_unique_yaml(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, doc);

    EXPECT_FALSE(write_yaml(json{{"a", "\xff"}}).has_value());
    EXPECT_FALSE(write_yaml(json{{"\xff", 1}}).has_value());
    EXPECT_FALSE(write_yaml(json{{"a", std::numeric_limits<double>::infinity()}}).has_value());
    json deep = 1;
    for (std::size_t i = 0; i <= kMaxNestingDepth; ++i) deep = json::array({deep});
    EXPECT_FALSE(write_yaml(deep).has_value());
}
