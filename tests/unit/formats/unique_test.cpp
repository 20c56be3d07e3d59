#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "formats/unique.hpp"

using namespace norvex::formats;
using nlohmann::json;

namespace {

enum class Fmt { Json, Json5, Yaml };

Parsed<json> read(Fmt fmt, std::string_view text) {
    switch (fmt) {
        case Fmt::Json: return read_unique_json(text);
        case Fmt::Json5: return read_unique_json5(text);
        case Fmt::Yaml: return read_unique_yaml(text);
    }
    return std::unexpected(std::string("unreachable"));
}

const char* name(Fmt fmt) { return fmt == Fmt::Json ? "json" : fmt == Fmt::Json5 ? "json5" : "yaml"; }

}  // namespace

TEST(Unique, RefusalsCarryTheFixedTexts) {
    struct Case {
        Fmt fmt;
        const char* text;
        std::string_view error;
    };
    const Case cases[] = {
        {Fmt::Json, R"({"a": 1, "a": 1})", kDuplicateOrMergeKey},
        {Fmt::Json, R"({"<<": {}})", kDuplicateOrMergeKey},
        {Fmt::Json, R"({"a\u0062": 1, "ab": 2})", kDuplicateOrMergeKey},
        {Fmt::Json, R"({"a": 1e999})", kNonFiniteNumber},
        {Fmt::Json5, "{a: 1, 'a': 2}", kDuplicateOrMergeKey},
        {Fmt::Json5, "{'<<': 1}", kDuplicateOrMergeKey},
        {Fmt::Json5, "{a: Infinity}", kNonFiniteNumber},
        {Fmt::Json5, "[-Infinity]", kNonFiniteNumber},
        {Fmt::Json5, "[+NaN]", kNonFiniteNumber},
        // The value is read before its key is tested.
        {Fmt::Json5, "{'<<': Infinity}", kNonFiniteNumber},
        {Fmt::Yaml, "1: a\n'1': b\n", kDuplicateOrMergeKey},
        {Fmt::Yaml, "true: a\n\"true\": b\n", kDuplicateOrMergeKey},
        {Fmt::Yaml, "base: &b {x: 1}\nother:\n  <<: *b\n", kDuplicateOrMergeKey},
        {Fmt::Yaml, "'<<': 1\n", kDuplicateOrMergeKey},
        {Fmt::Yaml, "a: .nan\n", kNonFiniteNumber},
        {Fmt::Yaml, "a: -.Inf\n", kNonFiniteNumber},
        {Fmt::Yaml, "a: 1e999\n", kNonFiniteNumber},
        {Fmt::Yaml, "a: !!float .inf\n", kNonFiniteNumber},
        {Fmt::Yaml, "&n .nan: 1\nb: *n\n", kNonFiniteNumber},
    };
    for (const auto& c : cases) {
        const auto result = read(c.fmt, c.text);
        ASSERT_FALSE(result.has_value()) << name(c.fmt) << ": " << c.text;
        EXPECT_EQ(result.error(), c.error) << name(c.fmt) << ": " << c.text;
    }
}

TEST(Unique, FormatErrorsAreRefused) {
    struct Case {
        Fmt fmt;
        const char* text;
        const char* contains;  // part of the reader's own message
    };
    const Case cases[] = {
        {Fmt::Json, "", "unexpected end"},
        {Fmt::Json, "{} {}", "trailing"},
        {Fmt::Json, "{a: 1}", "key"},
        {Fmt::Json, "[1,]", ""},
        {Fmt::Json, "// c\n{}", ""},
        {Fmt::Json, "\"\xff\"", "UTF-8"},
        {Fmt::Json, R"(["\ud800"])", "surrogate"},
        {Fmt::Json5, "{a: 01}", ""},
        {Fmt::Json5, "{} x", "trailing"},
        {Fmt::Json5, "{\\uD800: 1}", "surrogate"},
        {Fmt::Yaml, "", "no document"},
        {Fmt::Yaml, "# only a comment\n", "no document"},
        {Fmt::Yaml, "a: 1\n---\nb: 2\n", "more than one document"},
        {Fmt::Yaml, "a: !local x\n", "a configuration without duplicate keys"},
        {Fmt::Yaml, "!local {a: 1}\n", "a configuration without duplicate keys"},
        {Fmt::Yaml, "a: 18446744073709551616\n", "a configuration without duplicate keys"},
        {Fmt::Yaml, "a: -9223372036854775809\n", "a configuration without duplicate keys"},
        {Fmt::Yaml, "? [a]\n: 1\n", "a configuration without duplicate keys"},
        {Fmt::Yaml, "a: !!int abc\n", "a configuration without duplicate keys"},
        {Fmt::Yaml, "a: !!binary aGk=\n", "a configuration without duplicate keys"},
        {Fmt::Yaml, "a: *nowhere\n", "unknown YAML anchor"},
        {Fmt::Yaml, "a: [1, 2\n", "YAML syntax error"},
        {Fmt::Yaml, "\xEF\xBB\xBF" "a: \"v\"#c\n", "not supported"},
        {Fmt::Yaml, "key: &an:chor value\n", "not supported"},
        {Fmt::Yaml, "{ ?foo: bar }\n", "not supported"},
        // libyaml drops the last line break of a block scalar ending the text without one.
        {Fmt::Yaml, "- |+\n   ", "not supported"},
        // Written back whole, a document must not turn an integer beyond 64 bits into another number.
        {Fmt::Json, R"({"n": 123456789012345678901234567890})", "integer beyond 64 bits at line 1 column 7"},
        {Fmt::Json, "[18446744073709551616]", "beyond 64 bits"},
        {Fmt::Json, "[-9223372036854775809]", "beyond 64 bits"},
        {Fmt::Json5, "{n: 123456789012345678901234567890}", "beyond 64 bits"},
        {Fmt::Json5, "[-0x10000000000000000]", "beyond 64 bits"},
    };
    for (const auto& c : cases) {
        const auto result = read(c.fmt, c.text);
        ASSERT_FALSE(result.has_value()) << name(c.fmt) << ": " << c.text;
        EXPECT_NE(result.error().find(c.contains), std::string::npos) << result.error();
    }
    // A refused value may be a credential; the message must not carry it.
    const auto secret = read_unique_yaml("api_key: !!int sk-secret-123\n");
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error().find("sk-secret"), std::string::npos) << secret.error();
}

TEST(Unique, ReadsValues) {
    struct Case {
        Fmt fmt;
        const char* text;
        json expected;
    };
    const Case cases[] = {
        {Fmt::Json, R"({"b": 1, "a": {"b": 2}})", json::parse(R"({"a": {"b": 2}, "b": 1})")},
        {Fmt::Json, "[18446744073709551615, -9223372036854775808, 1e30]", json::array({UINT64_MAX, INT64_MIN, 1e30})},
        {Fmt::Json5, "// c\n{b: 'x', a: 0x1F, c: [1,], d: .5, e: +1, f: 5.,}",
         json{{"a", 31}, {"b", "x"}, {"c", {1}}, {"d", 0.5}, {"e", 1}, {"f", 5.0}}},
        {Fmt::Json5, R"({"a\x41": "l\
ine"})", json{{"aA", "line"}}},
        {Fmt::Yaml, "{}", json::object()},
        {Fmt::Yaml, "---\n", json(nullptr)},
        {Fmt::Yaml, "a: ~\nb: Null\nc:\nd: TRUE\ne: False\n",
         json{{"a", nullptr}, {"b", nullptr}, {"c", nullptr}, {"d", true}, {"e", false}}},
        {Fmt::Yaml, "a: 0123\nb: 0x1f\nc: -0o17\nd: 0b101\ne: +12\nf: -0\n",
         json{{"a", "0123"}, {"b", 31}, {"c", -15}, {"d", 5}, {"e", 12}, {"f", 0}}},
        {Fmt::Yaml, "a: 1.5\nb: .5\nc: 1e3\nd: -2.\n", json{{"a", 1.5}, {"b", 0.5}, {"c", 1000.0}, {"d", -2.0}}},
        {Fmt::Yaml, "a: inf\nb: yes\nc: on\nd: 2001-12-14\ne: '1'\nf: \"true\"\ng: |\n  x\n",
         json{{"a", "inf"}, {"b", "yes"}, {"c", "on"}, {"d", "2001-12-14"}, {"e", "1"}, {"f", "true"}, {"g", "x\n"}}},
        {Fmt::Yaml, "a: !!str 1\nb: !!int \"7\"\nc: !!float 1\nd: !!null ''\ne: ! 12\n",
         json{{"a", "1"}, {"b", 7}, {"c", 1.0}, {"d", nullptr}, {"e", "12"}}},
        {Fmt::Yaml, "x: &a [1, {k: v}]\ny: *a\n", json{{"x", {1, {{"k", "v"}}}}, {"y", {1, {{"k", "v"}}}}}},
        {Fmt::Yaml, "k: &k name\n*k : 1\n", json{{"k", "name"}, {"name", 1}}},
        {Fmt::Yaml, ".nan: 1\n1: 2\n", json{{".nan", 1}, {"1", 2}}},
        // An anchored plain key keeps its text as a key but resolves as a value.
        {Fmt::Yaml, "&a 1: x\nb: *a\n&t true: y\nc: [*t]\n",
         json{{"1", "x"}, {"b", 1}, {"c", {true}}, {"true", "y"}}},
        {Fmt::Yaml, "\xEF\xBB\xBF\xc3\xa9: &x 1\nb: *x\n", json{{"\xc3\xa9", 1}, {"b", 1}}},
        // Keep chomping: every final line break stays.
        {Fmt::Yaml, "prompt: |+\n  hello\n\n\nnext: >+\n  a\n  b\n\n", json{{"prompt", "hello\n\n\n"}, {"next", "a b\n\n"}}},
        {Fmt::Yaml, "- |2+\n   x\n\n", json::array({" x\n\n"})},
    };
    for (const auto& c : cases) {
        const auto result = read(c.fmt, c.text);
        ASSERT_TRUE(result.has_value()) << name(c.fmt) << ": " << c.text << ": " << result.error();
        EXPECT_EQ(*result, c.expected) << name(c.fmt) << ": " << c.text;
    }
}

TEST(Unique, NumbersKeepTheirKind) {
    const auto v = read_unique_yaml("a: 5\nb: -5\nc: 5.0\n");
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE((*v)["a"].is_number_unsigned());
    EXPECT_TRUE((*v)["b"].is_number_integer() && !(*v)["b"].is_number_unsigned());
    EXPECT_TRUE((*v)["c"].is_number_float());
    const auto w = read_unique_json5("[0x10, -0x10]");
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE((*w)[0].is_number_unsigned());
    EXPECT_EQ((*w)[1], -16);
}

TEST(Unique, ReadersNotWritingBackKeepBigIntegersAsDoubles) {
    for (const JsonSyntax syntax : {JsonSyntax::Json, JsonSyntax::Json5}) {
        const auto v = read_json("[123456789012345678901234567890]", syntax, DuplicateKeys::Reject);
        ASSERT_TRUE(v.has_value()) << v.error();
        EXPECT_EQ((*v)[0], 1.2345678901234568e+29);
    }
}

TEST(Unique, MinusZeroIsTheUnsignedZero) {
    const std::pair<Parsed<nlohmann::json> (*)(std::string_view), const char*> cases[] = {
        {read_unique_json, "[-0, -0.0]"},
        {read_unique_json5, "[-0, -0.0]"},
        {read_unique_json5, "[-0x0, -.0]"},
        {read_unique_yaml, "[-0, -0.0]"},
        {read_unique_yaml, "[-0o0, -0.0]"},
    };
    for (const auto& [reader, text] : cases) {
        const auto v = reader(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_TRUE((*v)[0].is_number_unsigned()) << text;
        EXPECT_EQ((*v)[0].get<std::uint64_t>(), 0u) << text;
        EXPECT_TRUE((*v)[1].is_number_float()) << text;
        EXPECT_TRUE(std::signbit((*v)[1].get<double>())) << text;
    }
}

TEST(Unique, MembersComeBackInByteOrder) {
    const auto v = read_unique_yaml("b: 1\na: 2\n\xc3\xa9: 3\nZ: 4\n");
    ASSERT_TRUE(v.has_value());
    std::vector<std::string> keys;
    for (const auto& [k, _] : v->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "\xc3\xa9"}));
}

TEST(Unique, NestingDepthIsBounded) {
    const std::string ok = std::string(kMaxNestingDepth, '[') + std::string(kMaxNestingDepth, ']');
    const std::string deep = "[" + ok + "]";
    for (const Fmt fmt : {Fmt::Json, Fmt::Json5, Fmt::Yaml}) {
        EXPECT_TRUE(read(fmt, ok).has_value()) << name(fmt);
        const auto refused = read(fmt, deep);
        ASSERT_FALSE(refused.has_value()) << name(fmt);
        EXPECT_NE(refused.error().find("deep"), std::string::npos) << refused.error();
    }
}

TEST(Unique, DeepNestingIsRefusedBeforeTheWholeScan) {
    // 200,000 levels: a whole scan of these costs minutes.
    const std::size_t depth = 200'000;
    const std::string texts[] = {
        "a: " + std::string(depth, '[') + std::string(depth, ']') + "\n",
        "a: " + std::string(depth, '{') + std::string(depth, '}') + "\n",
        [&] {
            std::string s;
            for (std::size_t i = 0; i < depth; ++i) s += "- ";
            return s + "x\n";
        }(),
    };
    for (const auto& text : texts) {
        const auto refused = read_unique_yaml(text);
        ASSERT_FALSE(refused.has_value()) << text.substr(0, 8);
        EXPECT_NE(refused.error().find("nesting too deep"), std::string::npos) << refused.error();
    }
}

TEST(Unique, LargeDocumentsWithoutAliasesAreRead) {
    // 100,000 plain keys (1.4 MB), one of them anchored and aliased: the document's own nodes are not limited.
    std::string text = "first: &f 1\nsecond: *f\nbig: &big\n";
    for (int i = 0; i < 100'000; ++i) text += "  key" + std::to_string(i) + ": value" + std::to_string(i) + "\n";
    const auto read = read_unique_yaml(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->at("big").size(), 100'000u);
    EXPECT_EQ(read->at("second"), 1);
}

TEST(Unique, OversizedTextsAreRefusedWithoutBlamingAliases) {
    // Far past any configuration file: 1.2 MB of flow sequence entries.
    std::string text = "[";
    for (int i = 0; i < 600'000; ++i) text += "a,";
    text += "a]\n";
    const auto refused = read_unique_yaml(text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("too large"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find("alias"), std::string::npos) << refused.error();
}

TEST(Unique, AliasExpansionIsBounded) {
    // Each level doubles ten times over: far past the bound once expanded, tiny as text.
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 8; ++i) {
        const std::string prev = "*a" + std::to_string(i - 1);
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
        for (int k = 0; k < 9; ++k) text += ", " + prev;
        text += "]\n";
    }
    const auto result = read_unique_yaml(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("aliases are expanded"), std::string::npos) << result.error();

    // Few aliases of one large node: the copies count, not the node itself.
    std::string large = "a: &a [";
    for (int i = 0; i < 80'000; ++i) large += "x, ";
    large += "x]\n";
    EXPECT_TRUE(read_unique_yaml(large + "b: *a\n").has_value());
    const auto copied = read_unique_yaml(large + "b: *a\nc: *a\n");
    ASSERT_FALSE(copied.has_value());
    EXPECT_NE(copied.error().find("aliases are expanded"), std::string::npos) << copied.error();
}

TEST(Unique, AliasCopiesOfLongTextsAreBounded) {
    // A few long strings and many aliases of them: few nodes, but every alias copies a whole string.
    const std::size_t length = 16 * 1024;
    std::string text;
    for (char c : {'a', 'b', 'c'}) text += std::string(1, c) + ": &" + c + " " + std::string(length, c) + "\n";
    std::string flat = text + "l: [";
    for (std::size_t i = 0; i * length <= kMaxYamlExpandedBytes; ++i) flat += std::string(i ? ", *" : "*") + "abc"[i % 3];
    flat += "]\n";
    // An alias of a mapping copies the strings its own aliases copied.
    std::string nested = text + "m: &m {";
    for (int i = 0; i < 20; ++i) nested += "k" + std::to_string(i) + ": *" + "abc"[i % 3] + ", ";
    nested += "}\nl: [";
    for (std::size_t i = 0; i * 20 * length <= kMaxYamlExpandedBytes; ++i) nested += i ? ", *m" : "*m";
    nested += "]\n";
    for (const auto* refused : {&flat, &nested}) {
        const auto result = read_unique_yaml(*refused);
        ASSERT_FALSE(result.has_value()) << refused->size();
        EXPECT_NE(result.error().find("YAML document too large once aliases are expanded"), std::string::npos)
            << result.error();
    }

    // Moderate use reads: each string aliased ten times, and the mapping of aliases aliased twice.
    std::string moderate = text + "m: &m {k0: *a, k1: *b, k2: *c}\nl: [*m, *m";
    for (int i = 0; i < 30; ++i) moderate += std::string(", *") + "abc"[i % 3];
    moderate += "]\n";
    const auto read = read_unique_yaml(moderate);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->at("l").size(), 32u);
    EXPECT_TRUE(read->at("l")[1].at("k1") == std::string(length, 'b'));
    EXPECT_TRUE(read->at("l")[31] == std::string(length, 'c'));
}

TEST(Unique, YamlBlockScalarHeaders) {
    // Indentation digit 1-9 and chomping sign, at most one of each, in either order, then white space or
    // the line break; the header ends the scan in one pass over its few bytes.
    struct Case {
        const char* text;
        std::optional<std::string> value;  // none: refused
    };
    const Case cases[] = {
        {"a: |\n  x\n\n", "x\n"},
        {"a: >\n  x\n  y\n", "x y\n"},
        {"a: |+\n  x\n\n", "x\n\n"},
        {"a: |-\n  x\n\n", "x"},
        {"a: |2\n   x\n", " x\n"},
        {"a: |+2\n  x\n", "x\n"},
        {"a: |2+\n   x\n\n", " x\n\n"},
        {"a: |-2\n   x\n", " x"},
        {"a: |2-\n   x\n", " x"},
        {"a: >-1\n x\n y\n", "x y"},
        {"a: |9\n          x\n", " x\n"},
        {"a: | # c\n  x\n", "x\n"},
        {"a: >\t# c\n  x\n", "x\n"},
        {"a: |+2 # c\n  x\n", "x\n"},
        {"a: |2+  #c\n   x\n\n", " x\n\n"},
        {"a: >-1 # c\n x\n", "x"},
        {"a: |9 #\n          x\n", " x\n"},
        {"a: |- \n  x\n", "x"},
        {"- |1\n  x\n", " x\n"},
        {"a: |0\n  x\n", std::nullopt},
        {"a: |10\n  x\n", std::nullopt},
        {"a: |22\n  x\n", std::nullopt},
        {"a: |2+2\n  x\n", std::nullopt},
        {"a: |++\n  x\n", std::nullopt},
        {"a: |+-\n  x\n", std::nullopt},
        {"a: |-+\n  x\n", std::nullopt},
        {"a: |+2+\n  x\n", std::nullopt},
        {"a: |-0\n  x\n", std::nullopt},
        {"a: |2 2\n  x\n", std::nullopt},
        {"a: |x\n  x\n", std::nullopt},
        {"a: | x\n  x\n", std::nullopt},
        {"a: |#c\n  x\n", std::nullopt},
        {"a: |+#c\n  x\n", std::nullopt},
        {"a: |2#c\n  x\n", std::nullopt},
        {"a: >-1#c\n x\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = read_unique_yaml(c.text);
        if (!c.value) {
            EXPECT_FALSE(result.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error();
        const json& node = result->is_array() ? (*result)[0] : result->at("a");
        EXPECT_EQ(node, *c.value) << c.text;
    }
}

TEST(Unique, TypeWrapperHoldsTheValue) {
    const auto u = Unique::from_json(R"({"k": [true]})");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->value, json({{"k", {true}}}));
    EXPECT_FALSE(Unique::from_json5("{a:1,a:2}").has_value());
    EXPECT_FALSE(Unique::from_yaml("").has_value());
}
