/*
 * Tests read_page_call, which turns the JSON a page posts into a PageCall holding a token, a
 * command name and an argument object, and tests how Arguments then reports each argument. A lone
 * UTF-16 surrogate, or nesting past formats::kMaxNestingDepth, spoils only the argument holding
 * it: that argument reads as unreadable and is refused by name, while the rest of the call still
 * reads. In the token or the name, a lone surrogate becomes U+FFFD instead. The helpers build
 * calls as strings, so depths and counts are exact.
 */
#include "platform/shell/page_call.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "commands/arguments.hpp"
#include "formats/json_reader.hpp"

namespace norvex::shell {
namespace {

// The error Arguments gives for any spoiled argument; both the surrogate tests and the nesting
// tests compare against it.
const std::string kUnreadable = "invalid type: an unreadable value, expected a string";

// On failure this records the text and returns an empty call, so the later expectations fail
// instead of the test crashing.
PageCall read(const std::string& text) {
    auto call = read_page_call(text);
    EXPECT_TRUE(call) << text;
    return call ? *call : PageCall{};
}

// What JSON.stringify writes for a lone surrogate is refused by strict JSON; the call is still read, and the
// argument that held it is refused by name, as any malformed argument is.
TEST(PageCall, ALoneSurrogateInAnArgumentIsAnArgumentErrorNamingTheCommand) {
    // Each value holds an unpaired surrogate: alone, trailing, before a plain letter, as a pair in
    // reverse order, or inside an array or object.
    for (std::string value : {R"("\ud800")", R"("a\udfff")", R"("x\uD83D")", R"("\ud83d\u0041")", R"("\ude00\ud83d")",
                              R"(["m1", "\ud800"])", R"({"deep": ["\udbff"]})"}) {
        SCOPED_TRACE(value);
        auto call = read(R"({"token":"t","cmd":"get_client","args":{"other":"ok","id":)" + value + "}}");
        EXPECT_EQ(call.token, "t");
        EXPECT_EQ(call.cmd, "get_client");
        EXPECT_EQ(call.args["other"], "ok");
        Arguments args(call.cmd, call.args);
        auto id = args.text("id");
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), invalid_argument_text("get_client", "id", kUnreadable));
        EXPECT_FALSE(args.text_list("id"));
        EXPECT_FALSE(args.optional_text("id"));
    }
}

TEST(PageCall, OnlyTheArgumentsHoldingALoneSurrogateAreRefused) {
    // owner is an escaped backslash followed by a real lone surrogate, so it is refused. version
    // is a literal backslash and "ud800" followed by a proper pair, so it reads as that text plus
    // one four-byte UTF-8 character.
    auto call = read(R"({"token":"t","cmd":"desktop_models","args":{"owner":"\\\ud800","version":"\\ud800 \ud83d\ude00"}})");
    EXPECT_TRUE(call.args["owner"].is_discarded());
    EXPECT_EQ(call.args["version"], "\\ud800 \xF0\x9F\x98\x80");
}

TEST(PageCall, ALoneSurrogateInTheNameReadsAsAReplacementCharacter) {
    // A name cannot be refused as one argument can, so the surrogate becomes U+FFFD (bytes EF BF
    // BD) and the call still reads.
    auto call = read(R"({"token":"t","cmd":"get_\ud800client","args":{}})");
    EXPECT_EQ(call.cmd, "get_\xEF\xBF\xBD" "client");
    EXPECT_TRUE(call.args.is_object());
}

TEST(PageCall, WellFormedTextIsReadAsItIs) {
    struct Case {
        std::string text;
        std::string id;
    };
    for (const Case& c : {Case{R"({"token":"t","cmd":"get_client","args":{"id":"\ud83d\ude00"}})", "\xF0\x9F\x98\x80"},
                          Case{R"({"token":"t","cmd":"get_client","args":{"id":"\\ud800"}})", "\\ud800"},
                          Case{R"({"token":"t","cmd":"get_client","args":{"id":"\"\\\ud83d\ude00"}})", "\"\\\xF0\x9F\x98\x80"}}) {
        SCOPED_TRACE(c.text);
        auto call = read(c.text);
        EXPECT_EQ(call.args["id"], c.id);
    }
    auto no_args = read(R"({"token":"t","cmd":"list_clients"})");
    // A call with no args reads as an empty object, not null.
    EXPECT_EQ(no_args.args, Json::object());
}

// An argument `levels` arrays deep, holding `inner`.
std::string nested(std::size_t levels, const std::string& inner) {
    // For example, nested(3, "1") is "[[[1]]]".
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// "other" is written before "id", so the tests can show that a spoiled id leaves the earlier
// argument readable.
std::string call_with_id(const std::string& id, const std::string& other = R"("ok")") {
    return R"({"token":"t","cmd":"get_client","args":{"other":)" + other + R"(,"id":)" + id + "}}";
}

// Past the nesting every reader stops at, an argument is refused by name like one holding a lone surrogate,
// and the rest of the call still reads, so the page gets its answer.
TEST(PageCall, AnArgumentNestedTooDeepIsAnArgumentErrorNamingTheCommand) {
    // The call is the first level and its arguments the second.
    const std::size_t most = formats::kMaxNestingDepth - 2;
    std::string objects;
    // 100,000 objects keyed "a", closed by as many braces, far past any limit.
    for (std::size_t i = 0; i < 100'000; ++i) objects += R"({"a":)";
    objects += "1" + std::string(100'000, '}');
    struct Case {
        std::string name, id, other;
    };
    // With the call and args counting as two levels, nested(most, "[]") reaches one level past
    // kMaxNestingDepth. So does the extra bracket around nested(most, "1"). The third case spoils
    // both arguments at once.
    for (const Case& c : {Case{"arrays", nested(100'000, "1"), R"("ok")"},
                          Case{"arrays round a lone surrogate", nested(100'000, R"("\ud800")"), R"("ok")"},
                          Case{"a lone surrogate elsewhere", nested(100'000, "1"), R"(["\udc00"])"},
                          Case{"objects", objects, R"("ok")"},
                          Case{"one level past", nested(most, "[]"), R"("ok")"},
                          Case{"beside a deep list", "[" + nested(most, "1") + R"(,"x"])", R"("ok")"}}) {
        SCOPED_TRACE(c.name);
        auto call = read(call_with_id(c.id, c.other));
        EXPECT_EQ(call.token, "t");
        EXPECT_EQ(call.cmd, "get_client");
        Arguments args(call.cmd, call.args);
        auto id = args.text("id");
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), invalid_argument_text("get_client", "id", kUnreadable));
        if (c.other == R"("ok")") EXPECT_EQ(args.text("other"), "ok");
    }

    // When args itself is too deep, the whole object is discarded, so id reports missing rather
    // than unreadable. A token nested too deep, or text missing its opening brace after substr(1),
    // is no call at all.
    auto deep_args = read(R"({"token":"t","cmd":"get_client","args":)" + nested(100'000, "1") + "}");
    EXPECT_TRUE(deep_args.args.is_discarded());
    EXPECT_EQ(Arguments("get_client", deep_args.args).text("id").error(), missing_key_text("get_client", "id"));
    EXPECT_FALSE(read_page_call(R"({"token":)" + nested(100'000, R"("t")") + R"(,"cmd":"get_client"})"));
    EXPECT_FALSE(read_page_call(call_with_id(nested(100'000, "1")).substr(1)));
}

TEST(PageCall, NestingUpToTheLimitIsRead) {
    const std::size_t levels = formats::kMaxNestingDepth - 2;  // below the call and its arguments
    for (const std::string other : {R"("ok")", R"("\ud800")"}) {
        SCOPED_TRACE(other);
        // At exactly the limit, id reads in full: the loop walks down one single-element array per
        // level, whether or not other holds a lone surrogate.
        auto call = read(call_with_id(nested(levels, R"("x")"), other));
        const Json* value = &call.args["id"];
        for (std::size_t i = 0; i < levels; ++i) {
            ASSERT_TRUE(value->is_array() && value->size() == 1) << i;
            value = &(*value)[0];
        }
        EXPECT_EQ(*value, "x");
    }
}

TEST(PageCall, ACallWithManyArgumentsIsRead) {
    constexpr std::size_t kKeys = 100'000;
    for (const std::string lone : {"", R"(\udfff)"}) {
        SCOPED_TRACE(lone);
        std::string text = R"({"token":"t)" + lone + R"(","cmd":"get_client","args":{)";
        // With 100,000 keys plus a repeated k7 and a new id there are kKeys + 1 entries. k7 keeps
        // its eighth place but takes "again". A lone surrogate in the token only turns it into "t"
        // followed by U+FFFD.
        for (std::size_t i = 0; i < kKeys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text += R"("k7":"again","id":"found"}})";
        auto call = read(text);
        EXPECT_EQ(call.token, lone.empty() ? "t" : "t\xEF\xBF\xBD");
        ASSERT_EQ(call.args.size(), kKeys + 1);
        EXPECT_EQ(call.args.begin().key(), "k0");
        EXPECT_EQ(std::next(call.args.begin(), 7).key(), "k7");
        Arguments args(call.cmd, call.args);
        EXPECT_EQ(args.text("id"), "found");
        EXPECT_EQ(args.text("k7"), "again");
        EXPECT_EQ(args.u32("k99999"), 99'999u);
    }
}

// As JSON text reads: a repeated key keeps its first place and takes its last value.
TEST(PageCall, RepeatedArgumentKeysKeepTheirFirstPlaceAndLastValue) {
    auto plain = read(R"({"token":"t","cmd":"get_client","args":{"id":"a","x":1,"id":"b"}})");
    EXPECT_EQ(plain.args.dump(), R"({"id":"b","x":1})");
    // Both surrogate keys become U+FFFD, so they form one repeated key whose value ends as 2. x's
    // spoiled first value is then replaced by 3, so nothing stays discarded.
    auto marked = read(R"({"token":"t","cmd":"get_client","args":{"\ud800":1,"x":"\udc00","\udbff":2,"x":3}})");
    EXPECT_EQ(marked.args.dump(), "{\"\xEF\xBF\xBD\":2,\"x\":3}");
}

TEST(PageCall, TextThatIsNoCallIsNotRead) {
    // Refused in turn: empty or non-JSON text, an array, a missing or non-numeric token, a missing
    // name, and text cut off after the name.
    for (std::string text : {"", "not json", R"(["t","cmd"])", R"({"cmd":"get_client"})", R"({"token":"t"})",
                             R"({"token":1,"cmd":"get_client"})", R"({"token":"t","cmd":"\ud800",)"}) {
        EXPECT_FALSE(read_page_call(text)) << text;
    }
}

}  // namespace
}  // namespace norvex::shell
