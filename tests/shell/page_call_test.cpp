#include "platform/shell/page_call.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/arguments.hpp"

namespace norvex::shell {
namespace {

const std::string kUnreadable = "invalid type: an unreadable value, expected a string";

PageCall read(const std::string& text) {
    auto call = read_page_call(text);
    EXPECT_TRUE(call) << text;
    return call ? *call : PageCall{};
}

// What JSON.stringify writes for a lone surrogate is refused by strict JSON; the call is still read, and the
// argument that held it is refused by name, as any malformed argument is.
TEST(PageCall, ALoneSurrogateInAnArgumentIsAnArgumentErrorNamingTheCommand) {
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
    auto call = read(R"({"token":"t","cmd":"desktop_models","args":{"owner":"\\\ud800","version":"\\ud800 \ud83d\ude00"}})");
    EXPECT_TRUE(call.args["owner"].is_discarded());
    EXPECT_EQ(call.args["version"], "\\ud800 \xF0\x9F\x98\x80");
}

TEST(PageCall, ALoneSurrogateInTheNameReadsAsAReplacementCharacter) {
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
    EXPECT_EQ(no_args.args, Json::object());
}

TEST(PageCall, TextThatIsNoCallIsNotRead) {
    for (std::string text : {"", "not json", R"(["t","cmd"])", R"({"cmd":"get_client"})", R"({"token":"t"})",
                             R"({"token":1,"cmd":"get_client"})", R"({"token":"t","cmd":"\ud800",)"}) {
        EXPECT_FALSE(read_page_call(text)) << text;
    }
}

}  // namespace
}  // namespace norvex::shell
